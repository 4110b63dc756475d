"""A text upload on a real pty against an echoing host, with wait-for-echo
and the CR/LF handshake: the host receives exactly the paced text, and the
compare-error count is 0; with a host that corrupts one character, 1.

Run with --peer LOGFILE CORRUPT, this file is the host: it echoes every byte
(the CORRUPT-th, counted from 0, as "#"; -1 for none), sends an LF after each
CR, and logs what it receives."""

import os
import sys
import tty
import unittest

from zarnlib import Workdir, Zarn

MENU_PROMPT = b"Enter option (? for help): "
SUBMENU_PROMPT = b"Enter Option (? for help): "
# Host line ends, a tab (stripped by default), an empty line, a CR LF line.
FILE_TEXT = b"first line\nsecond\tline\n\nlast line\r\n"
PACED = b"first line\rsecondline\r \rlast line\r"


def run_peer(logfile, corrupt):
    tty.setraw(0)
    seen = 0
    with open(logfile, "ab", buffering=0) as log:
        while True:
            data = os.read(0, 1024)
            if not data:
                break
            log.write(data)
            reply = bytearray()
            for b in data:
                reply.append(ord("#") if seen == corrupt else b)
                if b == 0x0D:
                    reply.append(0x0A)
                seen += 1
            os.write(1, bytes(reply))


class UploadAgainstAnEchoingHost(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.zarn = None

    def tearDown(self):
        if self.zarn:
            self.zarn.kill()
        self.work.cleanup()

    def upload(self, corrupt):
        log = self.work.file("host%d.log" % corrupt)
        peer = "exec:%s %s --peer %s %d" % (sys.executable, os.path.abspath(__file__), log, corrupt)
        record = self.work.install("--port", "COM1", "--line", peer, "--emulation", "")
        with open(self.work.file("UP.TXT"), "wb") as f:
            f.write(FILE_TEXT)
        self.zarn = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        s = self.zarn
        self.zarn.expect(MENU_PROMPT)
        s.step("U", SUBMENU_PROMPT)
        s.step("E", b"Await Char. Echo    = ON ")
        s.step("U", b"Enter Filename: ")
        s.step("up.txt\r", b"Transmission Complete\r\n")
        screen = self.zarn.output
        s.step("\x1d", MENU_PROMPT)  # from the online loop, by the installed escape trigger ^]
        s.step("X", b"Are you sure (Y/N)? ")
        s.step("Y", b"Hangup (Y/N)? ")
        self.zarn.send("Y")
        self.assertEqual(self.zarn.wait(), 0)
        self.zarn = None
        with open(log, "rb") as f:
            received = f.read()
        return received, screen

    def test_a_correct_echo_counts_no_error(self):
        received, screen = self.upload(-1)
        self.assertEqual(received, PACED)
        self.assertIn(b"\r\n    0 Compare Errors\r\n\r\n\x07Transmission Complete\r\n", screen)
        # What the host echoed is what is shown, its LFs included.
        self.assertIn(b"first line\r\nsecondline\r\n \r\nlast line\r\n", screen)

    def test_one_corrupted_echo_counts_one_error(self):
        received, screen = self.upload(3)
        self.assertEqual(received, PACED)
        self.assertIn(b"\r\n    1 Compare Errors\r\n", screen)
        self.assertIn(b"fir#t line", screen)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        run_peer(sys.argv[2], int(sys.argv[3]))
    else:
        unittest.main()
