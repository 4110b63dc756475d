"""XMODEM/B between two copies of ZARN over a socat pty pair: several files
with their names, the end mark, and the BACKUP rule on the receiving side."""

import os
import time
import unittest

from zarnlib import PtyPair, Workdir, open_transfer_menu, padded, start_peer, start_zarn, strip_ansi


class BatchBetweenTwoCopies(unittest.TestCase):
    def setUp(self):
        self.sender_dir = Workdir()
        self.receiver_dir = Workdir()
        self.procs = []
        self.pair = PtyPair(self.sender_dir.path)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.pair.close()
        self.sender_dir.cleanup()
        self.receiver_dir.cleanup()

    def test_several_files_arrive_under_their_names(self):
        files = {"ONE.TXT": b"first file\r\n" * 30, "TWO.BIN": os.urandom(5000), "THREE.DAT": bytes(range(256))}
        for name, data in files.items():
            with open(self.sender_dir.file(name), "wb") as f:
                f.write(data)
        with open(self.receiver_dir.file("ONE.TXT"), "wb") as f:
            f.write(b"the old one")
        sender = start_zarn(self.sender_dir, self.pair.a, self.procs)
        receiver = start_zarn(self.receiver_dir, self.pair.b, self.procs)

        # The receiver: batch, CRC, BACKUP for names that exist.
        open_transfer_menu(receiver, "pbco")
        receiver.send("r")
        open_transfer_menu(sender, "pb")
        sender.send("s")
        sender.expect(b"Enter Filename: ")
        sender.send("one.txt+*.BIN+three.dat\r")

        receiver.expect(b"\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=40)
        sender.expect(b"\x07All Files Sent\r\n\x07Resuming Link\r\n", timeout=10)
        for name, data in files.items():
            with open(self.receiver_dir.file(name), "rb") as f:
                self.assertEqual(f.read(), padded(data), name)
        with open(self.receiver_dir.file("ONE.BAK"), "rb") as f:
            self.assertEqual(f.read(), b"the old one")
        shown = strip_ansi(receiver.output)
        self.assertIn(b"Warning... File A:ONE     .TXT already exists, renamed to A:ONE     .BAK\r\n", shown)
        for name in (b"ONE     .TXT", b"TWO     .BIN", b"THREE   .DAT"):
            self.assertIn(b"Now Receiving A:" + name + b" - using CRC\r\n", shown)
        self.assertEqual(strip_ansi(sender.output).count(b"\r\nFile Sent\r\n"), 3, sender.output)

    def test_esc_on_the_sender_ends_the_batch_at_once_on_both_sides(self):
        with open(self.sender_dir.file("BIG.BIN"), "wb") as f:
            f.write(os.urandom(4 << 20))
        with open(self.sender_dir.file("NEXT.BIN"), "wb") as f:
            f.write(b"second")
        sender = start_zarn(self.sender_dir, self.pair.a, self.procs)
        receiver = start_zarn(self.receiver_dir, self.pair.b, self.procs)
        open_transfer_menu(receiver, "pb")
        receiver.send("r")
        open_transfer_menu(sender, "pb")
        sender.step("s", b"Enter Filename: ")
        sender.step("big.bin+next.bin\r", b"Now Sending A:BIG     .BIN\r\n")
        sender.expect(b"....", since=sender.mark)
        sender.send("\x1b")

        started = time.time()
        sender.wait_for(b"\x07Resuming Link\r\n", timeout=10)
        receiver.expect(b"\x07Resuming Link\r\n", timeout=10)
        self.assertLess(time.time() - started, 8)
        # Text typed on each side online now shows on the other after all
        # that went before it.
        mark = len(receiver.output)
        sender.send("ok1")
        receiver.expect(b"ok1", since=mark)
        mark = len(sender.output)
        receiver.send("ok2")
        sender.expect(b"ok2", since=mark)
        sent = strip_ansi(sender.output[:sender.output.index(b"ok2", mark)])
        got = strip_ansi(receiver.output[:receiver.output.index(b"ok1")])
        self.assertEqual(sent.count(b"Send Aborted"), 1, sent[-500:])
        self.assertNotIn(b"All Files", sent)
        self.assertEqual(got.count(b"Send Aborted"), 1, got[-500:])
        self.assertNotIn(b"All Files", got)
        # Nothing of the protocol reaches the receiver's online screen.
        after = got[got.index(b"Resuming Link\r\n") + len(b"Resuming Link\r\n"):]
        self.assertEqual(after.strip(b"\r\n"), b"", after)
        self.assertFalse(os.path.exists(self.receiver_dir.file("NEXT.BIN")))

    def test_a_sender_of_another_protocol_is_not_reported_as_success(self):
        with open(self.sender_dir.file("y.txt"), "wb") as f:
            f.write(b"ymodem data\n" * 50)
        receiver = start_zarn(self.receiver_dir, self.pair.b, self.procs)
        open_transfer_menu(receiver, "pbc")
        receiver.send("r")
        sb = start_peer(["sb", "-q", "y.txt"], self.pair.a, self.sender_dir.path)
        self.procs.append(sb)
        receiver.expect(b"\x07Resuming Link\r\n", timeout=30)
        # sb gives up on the cancel; what it sent before then shows before
        # text that comes after.
        sb.wait(timeout=60)
        mark = len(receiver.output)
        with open(self.pair.a, "wb", buffering=0) as line:
            line.write(b"after sb")
        receiver.expect(b"after sb", since=mark)
        got = strip_ansi(receiver.output[:receiver.output.index(b"after sb", mark)])
        self.assertIn(b"Receive Aborted\r\n\x07Resuming Link\r\n", got)
        self.assertNotIn(b"All Files Received", got)
        # The sender's blocks stop: none is shown online afterwards.
        self.assertTrue(got.endswith(b"Resuming Link\r\n"), got[-300:])


if __name__ == "__main__":
    unittest.main()
