"""A relay that drops, corrupts and duplicates bytes (0.1% each) between ZARN
and lrzsz: in CRC mode a transfer either delivers an identical file or ends
with an abort message, never a damaged file reported as received or sent."""

import os
import random
import select
import subprocess
import threading
import time
import unittest

from test_xfer_lrzsz import padded, start_peer, start_transfer, start_zarn
from zarnlib import PtyPair, Workdir, strip_ansi

FAULT_RATE = 0.001


class FaultyRelay:
    """Copies bytes between two ptys, damaging some on the way."""

    def __init__(self, left, right, seed, seconds=120):
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (left, right)]
        self.seconds = seconds
        self.random = random.Random(seed)
        self.faults = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def damage(self, data):
        out = bytearray()
        for b in data:
            r = self.random.random()
            if r < FAULT_RATE:
                self.faults += 1
                continue  # dropped
            if r < 2 * FAULT_RATE:
                self.faults += 1
                out.append(b ^ self.random.randrange(1, 256))  # corrupted
                continue
            out.append(b)
            if r < 3 * FAULT_RATE:
                self.faults += 1
                out.append(b)  # duplicated
        return bytes(out)

    def run(self):
        end = time.time() + self.seconds  # bounded, whatever happens
        while self.running and time.time() < end:
            ready, _, _ = select.select(self.fds, [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return
                other = self.fds[1] if fd == self.fds[0] else self.fds[0]
                try:
                    os.write(other, self.damage(data))
                except OSError:
                    return

    def close(self):
        self.running = False
        self.thread.join()
        for fd in self.fds:
            os.close(fd)


class ReliabilityThroughAFaultyRelay(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        os.mkdir(self.work.file("near"))
        os.mkdir(self.work.file("far"))
        self.near = PtyPair(self.work.file("near"))  # ZARN <-> relay
        self.far = PtyPair(self.work.file("far"))    # relay <-> lrzsz
        self.relay = FaultyRelay(self.near.b, self.far.a, seed=4)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.near.a, self.procs)

    def hang_up(self):
        """Ends the link at ZARN's end too, so that its retries see the carrier go."""
        if self.relay is not None:
            self.relay.close()
            self.relay = None
            self.near.close()
            self.far.close()

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.hang_up()
        self.work.cleanup()

    def test_receiving_in_crc_mode_never_keeps_a_damaged_file_as_received(self):
        data = os.urandom(4000)
        with open(os.path.join(self.peerdir, "out.bin"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "r", "in.bin", "c")
        sx = start_peer(["sx", "-b", "-q", "out.bin"], self.far.b, self.peerdir)
        try:
            sx.wait(timeout=100)
        except subprocess.TimeoutExpired:
            # A lost answer can leave sx in its own long time-outs; what
            # matters is what our side reports once the link is gone.
            sx.kill()
            sx.wait()
        faults = self.relay.faults
        self.hang_up()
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
        rx = start_peer(["rx", "-b", "-q", "-c", "got.bin"], self.far.b, self.peerdir)
        status = rx.wait(timeout=100)
        time.sleep(0.5)
        faults = self.relay.faults
        self.hang_up()  # rx may have flushed its last ACK away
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
