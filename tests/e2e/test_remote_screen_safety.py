"""What the remote side sends cannot reach past the screen or outlast the
session, on the real binary in a tmux pane (the host terminal):
- online, a clipboard write (OSC 52, BEL and ST forms) never reaches the
  clipboard, and a short printable title passes;
- the modes the remote side set (mouse reporting, bracketed paste, keypad and
  cursor keys, insert and origin mode, a scroll region, autowrap off, the
  cursor hidden, line drawing) are put back when a menu takes the screen
  and again when the program ends;
- a caller's SITE text shows on the status screen as text (^[), never as
  the sequences it holds."""

import os
import subprocess
import time
import unittest

from zarnlib import MENU_PROMPT, AnswerRole, TmuxPane, Workdir, ZARN

MENU_TEXT = "Enter option (? for help):"
ESCAPE_TRIGGER = "C-]"  # the installed default, ^]
HOSTILE = (
    r"\033]52;c;Q0xJUEJPQVJELUJFTA==\007"   # the clipboard, BEL form
    r"\033]52;c;Q0xJUEJPQVJELVNU\033\\"     # and ST form
    r"\033]2;REMOTE TITLE\007"
    r"\033[?1000h\033[?1002h\033[?1006h\033[?2004h\033[?1h\033=\033[4h"
    r"\033[2;20r\033[?6h\033[?7l\033[?25l\033(0"
)
# Pane flags as tmux reports them, and what a fresh terminal has.
FLAGS = ["mouse_any_flag", "mouse_sgr_flag", "keypad_flag", "keypad_cursor_flag", "insert_flag", "origin_flag",
         "wrap_flag", "cursor_flag", "scroll_region_upper", "scroll_region_lower"]
FRESH = {"mouse_any_flag": "0", "mouse_sgr_flag": "0", "keypad_flag": "0", "keypad_cursor_flag": "0",
         "insert_flag": "0", "origin_flag": "0", "wrap_flag": "1", "cursor_flag": "1",
         "scroll_region_upper": "0", "scroll_region_lower": "24"}


ENDED = "ZARN HAS ENDED"


class RemoteScreenSafety(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pane = None

    def tearDown(self):
        if self.pane:
            self.pane.close()
        self.work.cleanup()

    def test_the_remote_side_reaches_neither_the_clipboard_nor_past_the_session(self):
        script = self.work.file("hostile")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%s'\nprintf 'HOSTILE DONE'\nexec cat\n" % HOSTILE)
        os.chmod(script, 0o755)
        record = self.work.install("--port", "COM1", "--line", "exec:" + script, "--emulation", "")
        pane = self.pane = TmuxPane(self.work, ["--install", record], after="echo %s; exec sleep 600" % ENDED,
                                     clipboard=True)
        pane.wait_for(MENU_TEXT)
        pane.keys("G", literal=True)
        pane.wait_for("HOSTILE DONE")

        self.assertNotEqual(pane.run("show-buffer", check=False).returncode, 0, "the clipboard was written")
        self.assertEqual(pane.tmux("display", "-p", "-t", "zarn", "#{pane_title}").strip(),
                         "REMOTE TITLE")
        online = pane.show(FLAGS)
        # The remote side's modes are in force online: the session is its own.
        self.assertEqual(online["mouse_any_flag"], "1", online)
        self.assertEqual(online["origin_flag"], "1", online)

        pane.keys(ESCAPE_TRIGGER)
        pane.wait_for(MENU_TEXT)
        self.assertEqual(pane.show(FLAGS + ["alternate_on"]), dict(FRESH, alternate_on="1"))

        pane.keys("X", literal=True)
        pane.wait_for("Are you sure (Y/N)?")
        pane.keys("Y", literal=True)
        pane.wait_for("Hangup (Y/N)?")
        pane.keys("Y", literal=True)
        pane.wait_for(ENDED)
        self.assertEqual(pane.show(FLAGS + ["alternate_on"]), dict(FRESH, alternate_on="0"))
        self.assertNotEqual(pane.run("show-buffer", check=False).returncode, 0)


class CallersSiteId(AnswerRole, unittest.TestCase):
    def test_a_callers_site_id_shows_as_text_on_the_status_screen(self):
        z = self.online_in_answer_role()
        self.caller.command("SITE \x1b]52;c;eA==\x07\x1b[?1000hX")
        start = z.mark = len(z.output)
        z.send("\x19")  # the escape trigger AnswerRole installs
        z.wait_for(MENU_PROMPT)
        shown = z.output[start:]
        self.assertIn(b"Site ID = ^[]52;c;eA==^G^[[?1000hX", shown)
        self.assertNotIn(b"\x1b[?1000h", shown)
        self.assertNotIn(b"\x1b]52", z.output)
        self.leave(z)


if __name__ == "__main__":
    unittest.main()
