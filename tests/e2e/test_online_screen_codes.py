"""Received bytes F0h-F4h and 89h are text in the real binary, never the
console's screen commands or a tab: on an 8N1 socat pty (first run, no
installation record) the built-in console shows them as CP437 glyphs, and
passes a four-byte UTF-8 character (lead byte F0h) through whole; the
screen is not cleared meanwhile."""

import os
import unittest

from zarnlib import MENU_PROMPT, PtyPair, Workdir, Zarn

CLEAR = b"\x1b[2J"


class ScreenCodesOnline(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pair = PtyPair(self.work.path)
        self.peer = os.open(self.pair.b, os.O_RDWR | os.O_NOCTTY)
        self.procs = []

    def tearDown(self):
        for z in self.procs:
            z.kill()
        os.close(self.peer)
        self.pair.close()
        self.work.cleanup()

    def online(self, charset):
        env = {"ZARN_INSTALL": self.work.file("no-record"), "ZARN_LOCK_DIR": self.work.lockdir}
        z = Zarn(["--charset", charset, self.pair.a], self.work.path, env=env)
        self.procs.append(z)
        z.expect(MENU_PROMPT)
        z.step("g", b"Escape Trigger Character")
        z.read(0.3)
        z.mark = len(z.output)
        return z

    def test_received_screen_codes_are_characters(self):
        cases = (
            ("cp437", b"A\xf0B\xf1\xf2\xf3\xf4C\x89D|\r\n", "A≡B±≥≤⌠CëD|".encode()),
            ("utf8", b"x\xf0\x9f\x98\x80y \xe2\x89\xa1|\r\n", "x\U0001F600y ≡|".encode()),
        )
        for charset, sent, shown in cases:
            with self.subTest(charset=charset):
                z = self.online(charset)
                since = z.mark
                os.write(self.peer, sent)
                z.wait_for(shown)
                self.assertNotIn(CLEAR, z.output[since:], "received text cleared the screen")
                z.kill()


if __name__ == "__main__":
    unittest.main()
