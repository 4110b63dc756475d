"""ZMODEM and YMODEM/B through the relay that drops, corrupts and duplicates
bytes (0.1% each, both ways) between ZARN and lrzsz: ZMODEM delivers an
identical file of 1 MiB in every run, sending and receiving, by going back
to where the damage was (ZARN_RELAY_KIB sets another size); YMODEM/B
delivers an identical file or ends with an abort message, never a damaged
file reported as received or sent. ZMODEM between two copies of ZARN too."""

import math
import os
import subprocess
import unittest

from zarnlib import FAULT_RATE, FaultyRelay, RelayedLine, Workdir, open_transfer_menu, start_peer, start_zarn, strip_ansi

SIZE = int(os.environ.get("ZARN_RELAY_KIB", "1024")) * 1024


class QuickFaultyRelay(FaultyRelay):
    """The same faults at the same rate, one random draw per fault rather
    than per byte: a streaming sender that goes back after damage sends
    many times the file, and the relay must not be what sets the pace."""

    gap = None  # clean bytes before the next faulty one

    def next_gap(self):
        return int(math.log(1.0 - self.random.random()) / math.log(1.0 - 3 * FAULT_RATE))

    def damage(self, data):
        if self.gap is None:
            self.gap = self.next_gap()
        out = bytearray()
        at = 0
        while self.gap < len(data) - at:
            i = at + self.gap
            out += data[at:i]
            b = data[i]
            self.faults += 1
            kind = self.random.randrange(3)
            if kind == 1:
                out.append(b ^ self.random.randrange(1, 256))  # corrupted
            elif kind == 2:
                out += bytes((b, b))  # duplicated
            at = i + 1  # (kind 0: dropped)
            self.gap = self.next_gap()
        self.gap -= len(data) - at
        out += data[at:]
        return bytes(out)


class StreamingThroughAFaultyRelay(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.line = RelayedLine(self.work, seed=11, seconds=400, relay=QuickFaultyRelay)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.line.near.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.line.hang_up()
        self.work.cleanup()

    def peer(self, args):
        proc = start_peer(args, self.line.far.b, self.peerdir)
        self.procs.append(proc)
        return proc

    def zarn_sends(self, key, data):
        """ZARN starts sending NOISY.BIN (holding data) under protocol key."""
        with open(self.work.file("NOISY.BIN"), "wb") as f:
            f.write(data)
        open_transfer_menu(self.z, "p" + key)
        self.z.step("s", b"Enter Filename: ")
        self.z.send("noisy.bin\r")

    def zarn_receives(self, key, data):
        """The peer's folder holds noisy.bin (data); ZARN starts receiving."""
        with open(os.path.join(self.peerdir, "noisy.bin"), "wb") as f:
            f.write(data)
        open_transfer_menu(self.z, "p" + key)
        self.z.send("r")

    def test_zmodem_receive_is_identical(self):
        data = os.urandom(SIZE)
        self.zarn_receives("z", data)
        self.peer(["sz", "-q", "noisy.bin"])
        self.z.expect(b"\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=200)
        with open(self.work.file("NOISY.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)
        print("\nZMODEM receive through the relay: %d faults" % self.line.relay.faults)

    def test_zmodem_send_is_identical(self):
        data = os.urandom(SIZE)
        self.zarn_sends("z", data)
        rz = self.peer(["rz", "-q"])
        self.z.expect(b"\x07All Files Sent\r\n\x07Resuming Link\r\n", timeout=200)
        try:
            rz.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass  # its "OO" may be lost on the way; the file is what counts
        with open(os.path.join(self.peerdir, "NOISY.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)
        print("\nZMODEM send through the relay: %d faults" % self.line.relay.faults)

    def test_zmodem_between_two_copies_is_identical(self):
        # A second ZARN in lrzsz's place: both ends are ours, with their
        # own answers to every ZRPOS and lost ZACK.
        far_work = Workdir()
        try:
            far_z = start_zarn(far_work, self.line.far.b, self.procs)
            data = os.urandom(SIZE)
            open_transfer_menu(far_z, "pz")
            far_z.send("r")
            self.zarn_sends("z", data)
            self.z.expect(b"\x07All Files Sent\r\n\x07Resuming Link\r\n", timeout=200)
            far_z.expect(b"\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=30)
            with open(far_work.file("NOISY.BIN"), "rb") as f:
                self.assertEqual(f.read(), data)
        finally:
            far_work.cleanup()
        print("\nZMODEM between two copies through the relay: %d faults" % self.line.relay.faults)

    def test_ymodem_batch_receive_is_identical_or_aborted(self):
        data = os.urandom(64 * 1024)
        self.zarn_receives("g", data)
        sb = self.peer(["sb", "-q", "noisy.bin"])
        try:
            sb.wait(timeout=60)
        except subprocess.TimeoutExpired:
            sb.kill()
        self.line.hang_up()  # a run still going ends with the line
        self.z.expect(b"Resuming Link\r\n", timeout=120)
        shown = strip_ansi(self.z.output).split(b"Enter option: R")[-1]
        if b"File Received" in shown:
            with open(self.work.file("NOISY.BIN"), "rb") as f:
                self.assertEqual(f.read(), data)
        else:
            self.assertIn(b"Aborted", shown)

    def test_ymodem_batch_send_is_identical_or_aborted(self):
        # Small enough to get through on 128-byte blocks (the sender's answer
        # to a line that spoils 1K ones) in the time given.
        data = os.urandom(8 * 1024)
        self.zarn_sends("g", data)
        rb = self.peer(["rb", "-q"])
        try:
            rb.wait(timeout=150)
        except subprocess.TimeoutExpired:
            rb.kill()
        self.line.hang_up()
        self.z.expect(b"Resuming Link\r\n", timeout=120)
        shown = strip_ansi(self.z.output).split(b"Enter Filename: ")[-1]
        if b"File Sent" in shown:
            with open(os.path.join(self.peerdir, "noisy.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
        else:
            self.assertIn(b"Aborted", shown)


if __name__ == "__main__":
    unittest.main()
