"""Kermit through the fault relay (0.1% of bytes dropped, 0.1% corrupted and
0.1% duplicated, each way) between ZARN and C-Kermit with sliding windows:
a file either arrives identical or the transfer ends with an abort message,
never a damaged file reported good; a link cut in the middle ends the run
with the part received closed and kept."""

import os
import subprocess
import time
import unittest

from zarnlib import (ALL_RECEIVED, ALL_SENT, COMMAND_PROMPT, COMMAND_TRIGGER, RESUMING, SANITIZED, STOP_AND_WAIT,
                     CuttingRelay, RelayedLine, Workdir, ckermit, start_zarn, strip_ansi)

SIZE = 1024 * 1024
# Enough packets for hundreds of faults each way, in well under a minute a
# run (a quarter of that in the slower sanitizer build).
FAULTY_SIZE = 32 * 1024 if SANITIZED else 128 * 1024
# Short packets: at 0.3% faults a byte, most long packets would be hit.
WINDOWS = "set window 31, set receive packet-length 200, set send packet-length 200, set streaming off, "


class KermitThroughAFaultyRelay(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.peers = []
        self.line = RelayedLine(self.work, seed=7, seconds=60)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.line.near.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("PROT KERMIT/I\r", b"\r\n")

    def tearDown(self):
        for p in self.procs + self.peers:
            p.kill()
        self.line.hang_up()
        self.work.cleanup()

    def outcome(self, peer, ending):
        """What ZARN showed for the run, once it or the peer has ended."""
        start = self.z.mark
        try:
            self.z.wait_for(ending, timeout=30)
        except AssertionError:
            pass
        try:
            peer.wait(timeout=20)
        except subprocess.TimeoutExpired:
            peer.kill()
        faults = self.line.relay.faults
        self.line.hang_up()
        self.z.expect(RESUMING, timeout=60, since=start)
        return strip_ansi(self.z.output[start:]), faults

    def test_sending_never_reports_a_damaged_file_as_sent(self):
        data = os.urandom(FAULTY_SIZE)
        with open(self.work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        peer = ckermit(self.line.far.b, self.peerdir, WINDOWS + "receive")
        self.peers.append(peer)
        time.sleep(0.5)
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("SEND DATA.BIN\r", b"Current Protocol = ")
        shown, faults = self.outcome(peer, ALL_SENT)
        sent = b"\r\nFile Sent\r\n" in shown
        if sent:
            with open(os.path.join(self.peerdir, "DATA.BIN"), "rb") as f:
                self.assertEqual(f.read(), data)
        else:
            self.assertIn(b"Send Aborted", shown)
        print("\nKermit send through the relay: %d faults, %s" % (faults, "identical" if sent else "aborted"))

    def test_receiving_never_keeps_a_damaged_file_as_received(self):
        data = os.urandom(FAULTY_SIZE)
        with open(os.path.join(self.peerdir, "DATA.BIN"), "wb") as f:
            f.write(data)
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("RECV\r", b"Current Protocol = ")
        peer = ckermit(self.line.far.b, self.peerdir, WINDOWS + "send DATA.BIN")
        self.peers.append(peer)
        shown, faults = self.outcome(peer, ALL_RECEIVED)
        received = b"\r\nFile Received\r\n" in shown
        with open(self.work.file("DATA.BIN"), "rb") as f:
            got = f.read()
        if received:
            self.assertEqual(got, data)
        else:
            self.assertIn(b"Receive Aborted", shown)
            self.assertEqual(got, data[:len(got)])  # what was kept is what was sent
        print("\nKermit receive through the relay: %d faults, %s" % (faults, "identical" if received else "aborted"))

    def test_a_cut_link_ends_the_receive_with_the_part_kept(self):
        self.line.relay.close()  # a clean link this time, cut after 200,000 bytes
        self.line.relay = CuttingRelay(self.line.near.b, self.line.far.a, cut_after=200000)
        data = os.urandom(8 * SIZE)
        with open(os.path.join(self.peerdir, "DATA.BIN"), "wb") as f:
            f.write(data)
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("RECV\r", b"Current Protocol = ")
        start = self.z.mark
        peer = ckermit(self.line.far.b, self.peerdir, STOP_AND_WAIT + "send DATA.BIN")
        self.peers.append(peer)
        self.z.wait_for(b"of    8388608 bytes", timeout=30)
        self.assertTrue(self.line.relay.cut.wait(timeout=120))
        self.line.hang_up()
        self.z.expect(RESUMING, timeout=60, since=start)
        shown = strip_ansi(self.z.output[start:])
        self.assertIn(b"Receive Aborted Carrier lost\r\n", shown)
        self.assertNotIn(b"File Received", shown)
        with open(self.work.file("DATA.BIN"), "rb") as f:
            got = f.read()
        self.assertGreater(len(got), 0)
        self.assertLess(len(got), 200000)
        self.assertEqual(got, data[:len(got)])


if __name__ == "__main__":
    unittest.main()
