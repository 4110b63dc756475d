"""Every decision sees the line's present carrier: with ZARN's line a pty of
its own (`--line pty`), a program opening and closing its other end is a
call coming and going, and the status screen, G, X and the online loop must
each see it at once."""

import os
import re
import time
import unittest

from zarnlib import Workdir, Zarn, strip_ansi

MENU_PROMPT = b"Enter option (? for help): "
ESCAPE_TRIGGER = "\x1d"  # the installed default, ^]
RESUMING = b"Now resuming previous call\r\n"


class CarrierOnAPtyLine(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        record = self.work.install("--port", "COM1", "--line", "pty", "--emulation", "")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.z.expect(MENU_PROMPT)
        found = re.search(rb"the line is the pty (/dev/pts/\d+)", self.z.output)
        self.assertIsNotNone(found, self.z.output)
        self.peer_path = found.group(1).decode()
        self.peer = None

    def tearDown(self):
        self.close_peer()
        self.z.kill()
        self.work.cleanup()

    def open_peer(self):
        """Opens the other end, and waits until the status screen (H redraws
        it) shows the call: the program sees it when it next looks."""
        self.peer = os.open(self.peer_path, os.O_RDWR | os.O_NOCTTY)
        end = time.time() + 10
        while self.status_after("H") != b"ONLINE " and time.time() < end:
            pass

    def close_peer(self):
        if self.peer is not None:
            os.close(self.peer)
            self.peer = None

    def status_after(self, keys):
        start = len(self.z.output)
        self.z.step(keys, MENU_PROMPT)
        return re.findall(rb"(ONLINE |OFFLINE)\. Bytes Captured", strip_ansi(self.z.output[start:]))[-1]

    def test_the_call_coming_and_going_is_seen_by_each_decision(self):
        self.assertEqual(self.status_after("H"), b"OFFLINE")
        self.open_peer()
        self.assertEqual(self.status_after("H"), b"ONLINE ")
        # G resumes the call rather than dialling into it.
        self.z.step("G", RESUMING)
        self.assertNotIn(b"Now Dialing", self.z.output)
        self.z.step(ESCAPE_TRIGGER, MENU_PROMPT)
        # X with the call up asks whether to hang up.
        self.z.step("X", b"Are you sure (Y/N)? ")
        self.z.step("Y", b"Carrier still present. Hangup (Y/N)? ")
        self.z.send("N")
        self.assertEqual(self.z.wait(), 0)

    def test_the_far_end_closing_online_is_carrier_lost(self):
        self.open_peer()
        self.z.step("G", RESUMING)
        self.z.mark = len(self.z.output)
        self.close_peer()
        self.z.wait_for(b"Carrier Lost\r\n", timeout=10)
        self.z.step("\r", MENU_PROMPT)
        start = len(self.z.output)
        self.z.step("G", b"Awaiting Carrier (ESC to abort)")
        self.assertNotIn(RESUMING, self.z.output[start:])
        self.z.step("\x1b", MENU_PROMPT)


if __name__ == "__main__":
    unittest.main()
