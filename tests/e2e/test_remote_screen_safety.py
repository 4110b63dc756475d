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

from zarnlib import MENU_PROMPT, AnswerRole, Workdir, ZARN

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


class Pane:
    """zarn in a detached tmux session of its own, 80x25, with the clipboard
    on; when it ends, the pane's shell says so and waits, so the modes it left
    can be read (a dead pane's are tmux's own)."""

    def __init__(self, work, args):
        self.socket = os.path.join(work.path, "tmux.sock")
        self.env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", ZARN_LOCK_DIR=work.lockdir)
        self.env.pop("TMUX", None)
        command = " ".join("'%s'" % a for a in [ZARN, *args]) + "; echo %s; exec sleep 600" % ENDED
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "zarn", "-c", work.path, command)
        self.tmux("set-option", "-g", "set-clipboard", "on")
        self.tmux("set-option", "-t", "zarn", "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def keys(self, *keys, literal=False):
        for key in keys:
            self.tmux("send-keys", "-t", "zarn", *(["-l"] if literal else []), key)
            time.sleep(0.05)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "zarn").stdout.decode(errors="replace")

    def show(self, formats):
        out = self.tmux("display", "-p", "-t", "zarn", " ".join("#{%s}" % f for f in formats)).stdout.decode()
        return dict(zip(formats, out.split()))

    def wait_for(self, text, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.screen():
                return
            time.sleep(0.05)
        raise AssertionError("did not see %r; the pane shows:\n%s" % (text, self.screen()))

    def close(self):
        self.tmux("kill-server", check=False)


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
        pane = self.pane = Pane(self.work, ["--install", record])
        pane.wait_for(MENU_TEXT)
        pane.keys("G", literal=True)
        pane.wait_for("HOSTILE DONE")

        self.assertNotEqual(pane.tmux("show-buffer", check=False).returncode, 0, "the clipboard was written")
        self.assertEqual(pane.tmux("display", "-p", "-t", "zarn", "#{pane_title}").stdout.decode().strip(),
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
        self.assertNotEqual(pane.tmux("show-buffer", check=False).returncode, 0)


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
