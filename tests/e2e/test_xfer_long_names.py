"""Long file names end to end: sz of two long names that share an 8.3 name
keeps both whole, ZARN sends a long name to rz, rb and C-Kermit and takes
one from sb and C-Kermit, and the system command line lists, types and
erases a long-named file by its quoted name."""

import os
import time
import unittest

from zarnlib import (ALL_RECEIVED, ALL_SENT, COMMAND_PROMPT, COMMAND_TRIGGER, ZarnAndPeerOnAPtyPair, ckermit,
                     open_transfer_menu, start_peer, strip_ansi)

DONE_RECEIVING = b"\x07All Files Received\r\n\x07Resuming Link\r\n"
DONE_SENDING = b"\x07All Files Sent\r\n\x07Resuming Link\r\n"
LONG_NAMES = ["my-report-2026.final.tar.gz", "my-report-2027.final.tar.gz"]
READ_ME = "Read Me first.txt"


class LongNames(ZarnAndPeerOnAPtyPair, unittest.TestCase):
    def put(self, directory, name, data):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)

    def content(self, directory, name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    def peer(self, args):
        proc = start_peer(args, self.pair.b, self.peerdir)
        self.procs.append(proc)
        return proc

    def send(self, keys, names, peer_args):
        open_transfer_menu(self.z, keys)
        self.z.step("s", b"Enter Filename: ")
        self.z.send(names + "\r")
        return self.peer(peer_args)

    def test_sz_of_two_long_names_sharing_an_83_name_keeps_both_whole(self):
        files = {name: os.urandom(5000 + i) for i, name in enumerate(LONG_NAMES)}
        for name, data in files.items():
            self.put(self.peerdir, name, data)
        open_transfer_menu(self.z, "pz")
        self.z.send("r")
        sz = self.peer(["sz", "-q", *LONG_NAMES])
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        for name, data in files.items():
            self.assertEqual(self.content(self.work.path, name), data, name)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Receiving A:my-report-2027.final.tar.gz\r\n", shown)
        self.assertNotIn(b"already exists", shown)

    def send_read_me(self, keys, peer_args):
        self.put(self.work.path, READ_ME, b"read me\r\n" * 100)
        peer = self.send(keys, '"read me first.txt"', peer_args)
        self.z.expect(DONE_SENDING, timeout=60)
        self.assertEqual(peer.wait(timeout=20), 0)
        self.assertEqual(self.content(self.peerdir, READ_ME), b"read me\r\n" * 100)

    def test_a_long_name_goes_whole_to_rz(self):
        self.send_read_me("pz", ["rz", "-q"])

    def test_a_long_name_goes_whole_to_rb(self):
        self.send_read_me("pg", ["rb", "-q", "-u"])

    def test_sb_sends_a_long_name_that_is_kept(self):
        self.put(self.peerdir, READ_ME, b"from sb")
        open_transfer_menu(self.z, "pg")
        self.z.send("r")
        sb = self.peer(["sb", "-q", READ_ME])
        self.assertEqual(sb.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        self.assertEqual(self.content(self.work.path, READ_ME), b"from sb")

    def test_long_names_both_ways_with_ckermit(self):
        self.z.step("g", b"Now resuming previous call\r\n")
        literal = "set file names literal, "
        self.put(self.work.path, READ_ME, b"to kermit\n")
        peer = ckermit(self.pair.b, self.peerdir, literal + "receive")
        self.procs.append(peer)
        time.sleep(0.5)
        self.command("PROT KERMIT/I")
        self.command('SEND "Read Me first.txt"', b"Current Protocol = ")
        self.z.wait_for(ALL_SENT, timeout=60)
        peer.communicate(timeout=30)
        self.assertEqual(peer.returncode, 0)
        self.assertEqual(self.content(self.peerdir, READ_ME), b"to kermit\n")

        self.put(self.peerdir, "Back From Kermit.dat", b"from kermit")
        self.command("RECV", b"Current Protocol = ")
        peer = ckermit(self.pair.b, self.peerdir, literal + "send {Back From Kermit.dat}")
        self.procs.append(peer)
        self.z.wait_for(ALL_RECEIVED, timeout=60)
        peer.communicate(timeout=30)
        self.assertEqual(self.content(self.work.path, "Back From Kermit.dat"), b"from kermit")

    def command(self, line, shown=b"\r\n"):
        self.z.local_command(line, shown)

    def test_dir_type_and_era_reach_a_long_name(self):
        self.put(self.work.path, READ_ME, b"typed from a long name\r\n")
        self.put(self.work.path, "NOTES.TXT", b"n")
        self.z.step("g", b"Now resuming previous call\r\n")
        mark = len(self.z.output)
        self.command("DIR")
        self.z.expect(b"README~1.TXT", since=mark)
        self.z.expect(b"Read Me first.txt", since=mark)
        mark = len(self.z.output)
        self.command('TYPE "read me first.txt"')
        self.z.expect(b"typed from a long name", since=mark)
        self.command('ERA "Read Me first.txt"')
        deadline = time.time() + 10
        while os.path.exists(self.work.file(READ_ME)) and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(self.work.file(READ_ME)))
        self.assertTrue(os.path.exists(self.work.file("NOTES.TXT")))


if __name__ == "__main__":
    unittest.main()
