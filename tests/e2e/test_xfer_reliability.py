"""A relay that drops, corrupts and duplicates bytes (0.1% each) between ZARN
and lrzsz: in CRC mode a transfer either delivers an identical file or ends
with an abort message, never a damaged file reported as received or sent."""

import os
import subprocess
import time
import unittest

from zarnlib import RelayedLine, Workdir, padded, start_peer, start_transfer, start_zarn, strip_ansi


class ReliabilityThroughAFaultyRelay(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.line = RelayedLine(self.work, seed=4)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.line.near.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.line.hang_up()
        self.work.cleanup()

    def test_receiving_in_crc_mode_never_keeps_a_damaged_file_as_received(self):
        data = os.urandom(4000)
        with open(os.path.join(self.peerdir, "out.bin"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "r", "in.bin", "c")
        sx = start_peer(["sx", "-b", "-q", "out.bin"], self.line.far.b, self.peerdir)
        try:
            sx.wait(timeout=100)
        except subprocess.TimeoutExpired:
            # A lost answer can leave sx in its own long time-outs; what
            # matters is what our side reports once the link is gone.
            sx.kill()
            sx.wait()
        faults = self.line.relay.faults
        self.line.hang_up()
        self.z.expect(b"Resuming Link\r\n", timeout=60)
        shown = strip_ansi(self.z.output).split(b"Enter option: R")[-1]
        aborted = b"Aborted" in shown
        if not aborted:
            self.assertIn(b"File Received\r\n", shown)
            with open(self.work.file("IN.BIN"), "rb") as f:
                got = f.read()
            self.assertEqual(got[:len(data)], data)
            self.assertEqual(got[len(data):], b"\x1a" * (len(got) - len(data)))
        print("\nreceive through the relay: %d faults, %s" % (faults, "aborted" if aborted else "identical"))

    def test_sending_in_crc_mode_never_reports_a_damaged_file_as_sent(self):
        data = os.urandom(4000)
        with open(self.work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "s", "data.bin")
        rx = start_peer(["rx", "-b", "-q", "-c", "got.bin"], self.line.far.b, self.peerdir)
        status = rx.wait(timeout=100)
        time.sleep(0.5)
        faults = self.line.relay.faults
        self.line.hang_up()  # rx may have flushed its last ACK away
        self.z.expect(b"Resuming Link\r\n", timeout=60)
        shown = strip_ansi(self.z.output).split(b"Enter option: S")[-1]
        if b"\r\nFile Sent\r\n" in shown:
            self.assertEqual(status, 0)
            with open(os.path.join(self.peerdir, "got.bin"), "rb") as f:
                self.assertEqual(f.read(), padded(data))
        print("\nsend through the relay: %d faults, rx status %d, %s" %
              (faults, status, "File Sent" if b"\r\nFile Sent\r\n" in shown else "not reported sent"))


if __name__ == "__main__":
    unittest.main()
