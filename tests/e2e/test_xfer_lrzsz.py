"""XMODEM against lrzsz over a socat pty pair: sx and rx in both directions,
checksum and CRC, 1K blocks into our receiver; and cutting the link in the
middle of a transfer."""

import os
import time
import unittest

from zarnlib import (CuttingRelay, PtyPair, Workdir, ZarnAndPeerOnAPtyPair, padded, start_peer, start_transfer,
                     start_zarn, strip_ansi)


class LrzszTransfers(ZarnAndPeerOnAPtyPair, unittest.TestCase):
    def send_to_rx(self, data, crc):
        with open(self.work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "s", "data.bin")
        rx = start_peer(["rx", "-b", "-q"] + (["-c"] if crc else []) + ["got.bin"], self.pair.b, self.peerdir)
        self.assertEqual(rx.wait(timeout=60), 0)
        # Hang up once rx is done, so a last ACK that rx flushed away as it
        # exited does not keep our side in its EOT retries.
        time.sleep(0.5)
        self.pair.close()
        with open(os.path.join(self.peerdir, "got.bin"), "rb") as f:
            self.assertEqual(f.read(), padded(data))
        # rx may flush away its last ACK as it exits; then the bounded EOT
        # retry ends our side (the link is gone with rx, so at once), and
        # unconfirmed, the send is not reported as done.
        self.z.expect(b"\x07Resuming Link\r\n", timeout=10)
        screen = strip_ansi(self.z.output)
        self.assertIn(b"Now Sending A:DATA    .BIN" + (b" - using CRC" if crc else b"") + b"\r\n", screen)
        self.assertRegex(screen, rb"\r\n(File Sent\r\n\x07All Files Sent|\r\nSend Aborted)\r\n\x07Resuming Link")

    def receive_from_sx(self, data, crc, one_k=False):
        with open(os.path.join(self.peerdir, "out.bin"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "r", "in.bin", "c" if crc else "")
        sx = start_peer(["sx", "-b", "-q"] + (["-k"] if one_k else []) + ["out.bin"], self.pair.b, self.peerdir)
        self.assertEqual(sx.wait(timeout=60), 0)
        self.z.expect(b"File Received\r\n\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=10)
        with open(self.work.file("IN.BIN"), "rb") as f:
            got = f.read()
        # sx fills out the last block with ^Z.
        self.assertEqual(got[:len(data)], data)
        self.assertEqual(got[len(data):], b"\x1a" * (len(got) - len(data)))
        self.assertEqual(len(got) % 128, 0)
        return strip_ansi(self.z.output)

    def test_send_to_rx_in_checksum_mode(self):
        self.send_to_rx(os.urandom(20000), crc=False)

    def test_send_to_rx_in_crc_mode_gets_crc_blocks(self):
        self.send_to_rx(bytes(range(256)) * 40 + b"tail", crc=True)

    def test_receive_from_sx_in_checksum_mode(self):
        screen = self.receive_from_sx(os.urandom(20000), crc=False)
        self.assertIn(b"Now Receiving A:IN      .BIN\r\n", screen)

    def test_receive_from_sx_in_crc_mode(self):
        screen = self.receive_from_sx(os.urandom(20000), crc=True)
        self.assertIn(b"Now Receiving A:IN      .BIN - using CRC\r\n", screen)

    def test_receive_one_k_blocks_from_sx_in_crc_mode(self):
        screen = self.receive_from_sx(os.urandom(30000), crc=True, one_k=True)
        self.assertIn(b"Now Receiving A:IN      .BIN - using CRC\r\n", screen)
        self.assertIn(b"*", screen)


class LrzszCutLink(unittest.TestCase):
    """sx sending to us through a relay that cuts the link after a fixed
    number of bytes, wherever the transfer is by then."""

    CUT_AFTER = 100000

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        os.mkdir(self.work.file("near"))
        os.mkdir(self.work.file("far"))
        self.near = PtyPair(self.work.file("near"))  # ZARN <-> relay
        self.far = PtyPair(self.work.file("far"))    # relay <-> sx
        self.relay = CuttingRelay(self.near.b, self.far.a, cut_after=self.CUT_AFTER)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.near.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.hang_up()
        self.work.cleanup()

    def hang_up(self):
        if self.relay is not None:
            self.relay.close()
            self.relay = None
            self.near.close()
            self.far.close()

    def test_cutting_the_link_mid_transfer_ends_cleanly(self):
        data = os.urandom(400000)
        with open(os.path.join(self.peerdir, "out.bin"), "wb") as f:
            f.write(data)
        start_transfer(self.z, "r", "part.bin", "c")
        sx = start_peer(["sx", "-b", "-q", "out.bin"], self.far.b, self.peerdir)
        self.procs.append(sx)
        self.assertTrue(self.relay.cut.wait(timeout=60))
        sx.kill()
        sx.wait()
        self.hang_up()  # the line goes away
        self.z.expect(b"Resuming Link\r\n", timeout=30)
        with open(self.work.file("PART.BIN"), "rb") as f:
            part = f.read()
        self.assertGreater(len(part), 0)
        self.assertLess(len(part), self.CUT_AFTER)
        self.assertEqual(part, data[:len(part)])
        self.assertNotIn(b"File Received", strip_ansi(self.z.output))
        # Still running: back in the online loop after the transfer.
        self.assertEqual(os.waitpid(self.z.pid, os.WNOHANG), (0, 0))


if __name__ == "__main__":
    unittest.main()
