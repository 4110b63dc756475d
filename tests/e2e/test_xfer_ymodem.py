"""YMODEM against lrzsz over a socat pty pair: rb and sb for YMODEM/B (several
files, names, exact lengths, the end of the batch), rx and sx -k for YMODEM
single (1K blocks)."""

import os
import time
import unittest

from zarnlib import ZarnAndPeerOnAPtyPair, open_transfer_menu, padded, start_peer, strip_ansi

DONE_RECEIVING = b"\x07All Files Received\r\n\x07Resuming Link\r\n"
DONE_SENDING = b"\x07All Files Sent\r\n\x07Resuming Link\r\n"


class YmodemWithLrzsz(ZarnAndPeerOnAPtyPair, unittest.TestCase):
    def peer(self, args):
        proc = start_peer(args, self.pair.b, self.peerdir)
        self.procs.append(proc)
        return proc

    def test_batch_from_sb_keeps_names_and_exact_lengths(self):
        files = {"one.txt": b"first\r\n" * 500, "two.bin": os.urandom(70001), "three.dat": b"x",
                 "empty.bin": b""}
        # The times block 0 carries: taken, but 1970 is no DOS date and is
        # left alone (the file keeps the time it was written).
        times = {"one.txt": 1000000000, "two.bin": 1700000002, "three.dat": 0, "empty.bin": 1234567890}
        for name, data in files.items():
            with open(os.path.join(self.peerdir, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(self.peerdir, name), (times[name], times[name]))
        started = time.time()
        open_transfer_menu(self.z, "pg")
        self.z.send("r")
        sb = self.peer(["sb", "-q", *files])
        self.assertEqual(sb.wait(timeout=90), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        for name, data in files.items():
            with open(self.work.file(name.upper()), "rb") as f:
                self.assertEqual(f.read(), data, name)
            modified = os.stat(self.work.file(name.upper())).st_mtime
            if times[name]:
                # DOS keeps local time; the sender's UTC is taken as it.
                self.assertEqual(modified, time.mktime(time.gmtime(times[name])), name)
            else:
                self.assertGreater(modified, started - 5, name)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Receiving A:TWO     .BIN - using CRC\r\n", shown)
        self.assertIn(b"TWO.BIN           70001 of      70001 bytes 100%", shown)
        self.assertEqual(shown.count(b"File Received\r\n"), 4)

    def test_batch_to_rb(self):
        files = {"A.TXT": b"alpha\r\n" * 700, "B.BIN": os.urandom(50000), "C.DAT": b"c" * 1025}
        for name, data in files.items():
            with open(self.work.file(name), "wb") as f:
                f.write(data)
        open_transfer_menu(self.z, "pg")
        self.z.step("s", b"Enter Filename: ")
        self.z.send("a.txt+*.bin+c.dat\r")
        rb = self.peer(["rb", "-q", "-u"])
        self.z.expect(DONE_SENDING, timeout=90)
        self.assertEqual(rb.wait(timeout=20), 0)
        for name, data in files.items():
            with open(os.path.join(self.peerdir, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(strip_ansi(self.z.output).count(b"File Sent\r\n"), 3)

    def test_single_receive_takes_1k_blocks(self):
        data = os.urandom(40000)
        with open(os.path.join(self.peerdir, "out.bin"), "wb") as f:
            f.write(data)
        open_transfer_menu(self.z, "py")
        self.z.step("r", b"Enter Filename: ")
        self.z.send("in.bin\r")
        sx = self.peer(["sx", "-k", "-q", "out.bin"])
        self.assertEqual(sx.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        with open(self.work.file("IN.BIN"), "rb") as f:
            got = f.read()
        self.assertEqual(got[:len(data)], data)  # sx fills the last block with ^Z
        self.assertIn(b"Now Receiving A:IN      .BIN - using CRC\r\n", strip_ansi(self.z.output))

    def test_single_send_goes_in_1k_blocks_then_128(self):
        data = os.urandom(40000)
        with open(self.work.file("OUT.BIN"), "wb") as f:
            f.write(data)
        open_transfer_menu(self.z, "py")
        self.z.step("s", b"Enter Filename: ")
        self.z.send("out.bin\r")
        rx = self.peer(["rx", "-c", "-q", "back.bin"])
        self.assertEqual(rx.wait(timeout=60), 0)
        with open(os.path.join(self.peerdir, "back.bin"), "rb") as f:
            self.assertEqual(f.read(), padded(data))


if __name__ == "__main__":
    unittest.main()
