"""Online mode as a terminal user sees it, in a tmux pane (the host
terminal) with programs on exec: lines:
- the cursor and editing keys and F1-F12 reach `cat -v` as an xterm sends
  them, and ESC typed alone reaches it at once; typed 8-bit text reaches it
  in the line's character set; the program has the window's size, and the
  host terminal's answers to what it asks;
- back online after a menu, the online screen is as it was: on the host
  terminal's normal screen with the built-in console, redrawn by a module;
- a TERM=ansi full-screen program (vi) draws through the ANSI module;
- with direct connection on, a program that ends is reported once and the
  next G starts it again."""

import os
import shutil
import subprocess
import time
import unittest

from zarnlib import BUILD, ZARN, TmuxPane, Workdir

MENU_PROMPT = "Enter option (? for help):"
ESCAPE_TRIGGER = "C-]"  # the installed default, ^]


class OnlineTerminal(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pane = None

    def tearDown(self):
        if self.pane:
            self.pane.close()
        self.work.cleanup()

    def start(self, line, emulation="", direct=False, args=()):
        if emulation:
            shutil.copy(os.path.join(BUILD, "modules", emulation + ".TIO"), self.work.path)
        options = ["--connect-type", "3"] if direct else []
        record = self.work.install("--port", "COM1", "--line", line, "--emulation", emulation, *options)
        self.pane = TmuxPane(self.work, ["--install", record, *args], {})
        self.pane.wait_for(MENU_PROMPT)
        return self.pane

    def test_keys_reach_cat_as_an_xterm_sends_them_and_esc_at_once(self):
        pane = self.start("exec:stty -echo; exec cat -v")
        pane.type("G")
        pane.wait_for("Escape Trigger Character")
        # The online loop takes keys once cat shows one of its lines.
        pane.type("ready\r")
        pane.wait_for("ready")
        pane.keys("Up", "Down", "Right", "Left", "Home", "End", "IC", "DC", "PPage", "NPage",
                  "F1", "F4", "F5", "F12", "C-Left")
        pane.keys("Enter")
        pane.wait_for("^[[A^[[B^[[C^[[D^[[H^[[F^[[2~^[[3~^[[5~^[[6~^[OP^[OS^[[15~^[[24~^[[1;5D")
        # ESC alone: cat shows it once the line ends; nothing holds it back
        # waiting for a sequence to go on.
        pane.keys("Escape")
        time.sleep(0.5)
        pane.type("x")
        pane.keys("Enter")
        pane.wait_for("^[x")

    def test_typed_text_reaches_the_line_in_its_character_set(self):
        # The host terminal types UTF-8: passed on as UTF-8, made the PC's
        # codes for CP437 (e acute is 82h, the box corner C9h), stripped on
        # a 7-bit line.
        cases = [("utf8", "8N1", "M-CM-)M-bM-^UM-^T"), ("cp437", "8N1", "M-^BM-I"), ("utf8", "7E1", "C)b^U^T")]
        for charset, bits, shown in cases:
            with self.subTest(charset=charset, bits=bits):
                if self.pane:
                    self.pane.close()
                pane = self.start("exec:stty -echo raw; exec cat -v", args=["--charset", charset, "--bits", bits])
                pane.type("G")
                pane.wait_for("Escape Trigger Character")
                pane.type("ready")
                pane.wait_for("ready")
                pane.type("<\u00e9\u2554>")
                pane.wait_for("<%s>" % shown)

    def test_an_exec_line_has_the_window_size_and_follows_it(self):
        pane = self.start("exec:PS1='sh> ' exec sh -i")
        pane.type("G")
        pane.wait_for("sh>")
        pane.type("stty size\r")
        pane.wait_for("25 80")
        pane.tmux("resize-window", "-t", "zarn", "-x", "100", "-y", "30")
        # The new size reaches the line in its own time: ask until it has.
        end = time.time() + 15
        while "30 100" not in pane.screen() and time.time() < end:
            pane.type("stty size\r")
            pane.wait_until(lambda shown: "30 100" in shown, timeout=1)
        pane.wait_for("30 100")

    def test_the_host_terminal_answers_what_the_remote_program_asks(self):
        # A program asks the terminal for the cursor's place and for its
        # attributes, as bulletin boards and shells do, and reads the answers.
        script = self.work.file("ask")
        with open(script, "w") as f:
            f.write("#!/bin/bash\nstty raw -echo\n"
                    "IFS= read -rsd R -t 5 -p $'\\e[6n' pos\n"
                    "IFS= read -rsd c -t 5 -p $'\\e[c' attributes\n"
                    "stty sane\necho \"POS=${pos#*[}. DA=${attributes#*[}.\"\nsleep 30\n")
        os.chmod(script, 0o755)
        pane = self.start("exec:" + script)
        pane.type("G")
        shown = pane.wait_for("DA=")
        self.assertRegex(shown, r"POS=\d+;\d+\. DA=\?[\d;]+\.")

    def online_screen_after_a_menu(self, emulation):
        # (Direct connection: the resumed call is not announced over the screen.)
        pane = self.start("exec:for i in 1 2 3; do echo line-$i-of-the-session; done; exec cat", emulation,
                          direct=True)
        pane.type("G")
        pane.wait_for("line-3-of-the-session")
        pane.type("typed before")
        pane.wait_for("typed before")
        before = pane.screen()
        pane.keys(ESCAPE_TRIGGER)
        pane.wait_for(MENU_PROMPT)
        self.assertNotIn("line-1-of-the-session", pane.screen())
        pane.type("G")
        pane.wait_for("line-1-of-the-session")
        # Redrawn as it was, however long the redraw takes.
        shown = pane.wait_until(lambda shown: shown.rstrip() == before.rstrip())
        self.assertEqual(shown.rstrip(), before.rstrip())
        pane.type(" and after")
        pane.wait_for("typed before and after")

    def test_the_online_screen_comes_back_after_a_menu(self):
        self.online_screen_after_a_menu("")

    def test_a_modules_online_screen_comes_back_after_a_menu(self):
        self.online_screen_after_a_menu("ANSI")

    def test_text_with_the_escape_trigger_pasted_online_never_drives_the_menu(self):
        # A shell line pasted (bracketed, as tmux pastes for a program that
        # asked) or typed by a program in one go: what precedes ^] reaches
        # the line, the rest would open the parameter menu and the command
        # processor if it were taken as menu keys.
        pane = self.start("exec:stty -echo; exec cat -v", direct=True)
        pane.type("G")
        pane.wait_for("Escape Trigger Character  = 1DH = ^]")
        pane.type("ready\r")
        pane.wait_for("ready")
        for way, text in (("bracketed paste", "pasted one\r\x1dPBe\rCL\r"),
                          ("one burst", "typed one\r\x1dPBe\rCL\r")):
            with self.subTest(way=way):
                if way == "bracketed paste":
                    pane.tmux("set-buffer", "-b", "shell", text)
                    pane.tmux("paste-buffer", "-p", "-b", "shell", "-t", "zarn")
                else:
                    pane.keys(text, literal=True)
                shown = pane.wait_for(MENU_PROMPT)
                self.assertIn("MAIN MENU", shown)
                # A key pressed at the menu acts as ever, and is the first
                # the menu took: no sub-menu opened before it. (A person's
                # key comes a moment after the menu, not within the few
                # milliseconds that make keys one burst.)
                time.sleep(0.1)
                pane.type("I")
                shown = pane.wait_for("Enter Site ID:")
                self.assertIn("MAIN MENU", shown)
                self.assertNotIn("PARAMETER", shown)
                pane.keys("Enter")
                pane.wait_for(MENU_PROMPT)
                pane.type("G")
                pane.wait_for(text.split("\r")[0])

    def test_vi_draws_through_the_ansi_module(self):
        with open(self.work.file("notes.txt"), "w") as f:
            f.write("".join("line %d\n" % i for i in range(1, 41)))
        pane = self.start("exec:TERM=ansi exec vi -u NONE -N notes.txt", "ANSI")
        pane.type("G")
        pane.wait_for("line 20")
        # Insert lines, delete lines and scroll: what vi draws with IL, DL
        # and the other additions.
        pane.type("3GOinserted above three")
        pane.keys("Escape")
        pane.wait_for("inserted above three")
        pane.type("6Gdd")
        time.sleep(0.5)
        pane.type("\x06")  # a page forward
        pane.wait_for("line 3")
        pane.type("gg")
        shown = pane.wait_for("inserted above three")
        rows = shown.splitlines()
        self.assertEqual(rows[0].rstrip(), "line 1")
        self.assertEqual(rows[2].rstrip(), "inserted above three")
        self.assertEqual(rows[3].rstrip(), "line 3")
        self.assertEqual(rows[5].rstrip(), "line 6", "line 5 deleted")
        pane.type(":q!\r")

    def test_top_draws_through_the_ansi_module(self):
        pane = self.start("exec:TERM=ansi exec top -d 0.5", "ANSI")
        pane.type("G")
        pane.wait_for("PID")
        time.sleep(2)  # a few refreshes, drawn over the last
        rows = pane.screen().splitlines()
        self.assertTrue(rows[0].startswith("top - "), "\n".join(rows))
        header = [i for i, r in enumerate(rows) if r.split()[:2] == ["PID", "USER"]]
        self.assertEqual(len(header), 1, "\n".join(rows))
        self.assertLess(header[0], 10)
        self.assertEqual(len(rows), 25)
        pane.type("q")

    def test_a_direct_line_whose_program_ends_is_reported_once_and_g_starts_it_again(self):
        marker = self.work.file("runs")
        pane = self.start("exec:echo run >> %s; echo started-$(wc -l < %s); read answer; echo bye" % (marker, marker),
                          direct=True)
        pane.type("G")
        pane.wait_for("started-1")
        pane.type("q\r")
        shown = pane.wait_for("Type <CR> to continue")
        time.sleep(0.5)
        shown = pane.screen()
        self.assertEqual(shown.count("Carrier Lost"), 1)
        pane.type("\r")
        pane.wait_for(MENU_PROMPT)
        pane.type("G")
        pane.wait_for("started-2")


if __name__ == "__main__":
    unittest.main()
