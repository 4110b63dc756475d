"""zarn --script headless, against a shell on an exec line: send and expect,
the command language, ZMODEM both ways with the shell's rz and sz, exit
codes and error lines, a question nobody can answer, and a script ended by
SIGTERM; with a terminal (a tmux pane), the escape trigger stopping a
script that waits, the session going on online."""

import os
import select
import signal
import subprocess
import unittest

from zarnlib import ZARN, TmuxPane, Workdir

MENU_PROMPT = "Enter option (? for help):"  # as the pane shows it
ESCAPE_TRIGGER = "C-]"  # the built-in default, ^], as tmux names the key

PROMPT = "sh$ "


class HeadlessScript(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.env = dict(os.environ, ZARN_LOCK_DIR=self.work.lockdir, XDG_CONFIG_HOME=self.work.path, PS1=PROMPT)
        self.env.pop("ZARN_INSTALL", None)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.tearDownStreams()
        self.work.cleanup()

    def write_script(self, text, name="test.lua"):
        with open(self.work.file(name), "w") as f:
            f.write(text)
        return name

    def start(self, script, *extra):
        p = subprocess.Popen([ZARN, "--script", script, *extra, "--line", "exec:/bin/sh -i"], cwd=self.work.path,
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def run_script(self, text, *extra, timeout=60):
        p = self.start(self.write_script(text), *extra)
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out, err.decode()

    def tearDownStreams(self):
        for p in self.procs:
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()

    def test_send_and_expect_one_pattern_and_a_table(self):
        status, out, err = self.run_script(
            'zarn.expect("sh%$ ")\n'
            'zarn.send("echo one-$((40+2))\\r")\n'
            'assert(zarn.expect("one%-42") == "one-42")\n'
            'assert(zarn.before():find("echo one"), "before holds the echoed line")\n'
            'zarn.send("echo two-$((1+1))\\r")\n'
            'local i, m = zarn.expect({"nothing", "two%-(%d)"}, 10)\n'
            'assert(i == 2 and m == "two-2", tostring(i) .. " " .. tostring(m))\n'
            'assert(zarn.expect("never", 0.3) == nil)\n')
        self.assertEqual((status, err), (0, ""))
        self.assertIn(b"one-42", out)

    def test_command_returns_what_it_printed(self):
        status, _, err = self.run_script(
            'local out = zarn.command("BUFF")\n'
            'assert(out:find("Number of bytes captured =%s+0 out of"), out)\n'
            'assert(zarn.command("BAUD 12") == "Illegal Value\\n")\n'
            'assert(zarn.command("PROT KERMIT") == "")\n'
            'assert(zarn.command("PROT NONE") == "Illegal Value\\n")\n'
            'assert(zarn.command("SYSTEM-WORD"):find("System Command Error"))\n'
            'zarn.exit(0)\n')
        self.assertEqual((status, err), (0, ""))

    def test_exit_codes_and_error_lines(self):
        cases = [
            ("zarn.exit(7)\n", 7, ""),
            ("local x = 1\n", 0, ""),
            ('\nerror("boom")\n', 1, "test.lua:2: boom\n"),
            ('zarn.send("true\\r")\nassert(zarn.expect("never", 0.2), "no answer")\n', 1, "test.lua:2: no answer\n"),
            ('pcall(zarn.exit, 5)\nzarn.exit(6)\n', 5, ""),
        ]
        for text, want_status, want_err in cases:
            with self.subTest(script=text):
                status, _, err = self.run_script(text)
                self.assertEqual((status, err), (want_status, want_err))

    def test_a_question_with_stdin_at_its_end_fails_the_call(self):
        # PROT alone asks for a code; stdin is /dev/null, so nobody can answer.
        status, _, err = self.run_script(
            'local ok, e = pcall(zarn.command, "PROT")\n'
            'assert(not ok and e:find("asked for input"), e)\n'
            'zarn.command("PROT")\n', timeout=10)
        self.assertEqual(status, 1)
        self.assertRegex(err, r"^test\.lua:3: the command asked for input: Enter new protocol code")

    def test_a_syntax_error_stops_before_the_line_is_opened(self):
        name = self.write_script("local x = = 1\n")
        p = subprocess.run([ZARN, "--script", name, "--line", "exec:touch touched"], cwd=self.work.path,
                           env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode(), r"^test\.lua:1: .*near '='")
        self.assertFalse(os.path.exists(self.work.file("touched")))

    def test_quiet_sends_received_text_nowhere(self):
        status, out, _ = self.run_script('zarn.send("echo loud-$((1+2))\\r")\nzarn.expect("loud%-3")\n', "--quiet")
        self.assertEqual(status, 0)
        self.assertNotIn(b"loud", out)

    def test_zmodem_upload_to_rz_and_download_from_sz(self):
        peer = self.work.file("peer")
        os.mkdir(peer)
        sent = os.urandom(50000) + bytes(range(256)) * 40
        with open(self.work.file("UP.BIN"), "wb") as f:
            f.write(sent)
        back = os.urandom(30000)
        with open(os.path.join(peer, "down.bin"), "wb") as f:
            f.write(back)
        status, _, err = self.run_script(
            'zarn.expect("sh%$ ")\n'
            'zarn.send("cd peer && rz\\r")\n'
            'local ok, why = zarn.send_files("UP.BIN", "ZMODEM")\n'
            'assert(ok, why)\n'
            'zarn.expect("sh%$ ")\n'
            'zarn.send("sz down.bin\\r")\n'
            'local names, why2 = zarn.receive_files("ZMODEM")\n'
            'assert(names, why2)\n'
            'assert(#names == 1 and names[1]:upper():find("DOWN"), table.concat(names, ","))\n'
            'zarn.expect("sh%$ ")\n'
            'zarn.send("exit\\r")\n', timeout=120)
        self.assertEqual((status, err), (0, ""))
        with open(os.path.join(peer, "UP.BIN"), "rb") as f:
            self.assertEqual(f.read(), sent)
        got = [n for n in os.listdir(self.work.path) if n.lower() == "down.bin"]
        self.assertEqual(len(got), 1)
        with open(self.work.file(got[0]), "rb") as f:
            self.assertEqual(f.read(), back)

    def read_until(self, p, text, timeout=30):
        seen = b""
        while text not in seen:
            ready, _, _ = select.select([p.stdout], [], [], timeout)
            self.assertTrue(ready, "no %r in %r" % (text, seen))
            chunk = os.read(p.stdout.fileno(), 4096)
            self.assertTrue(chunk, "ended before %r: %r" % (text, seen))
            seen += chunk
        return seen

    def test_sigterm_ends_the_script_and_writes_the_capture(self):
        p = self.start(self.write_script(
            'zarn.command("FILE CAP.TXT")\n'
            'zarn.command("CAPT ON")\n'
            'zarn.send("echo mark-$((6*7))\\r")\n'
            'zarn.expect("mark%-42")\n'
            'print("ready")\n'
            'while true do pcall(zarn.expect, "never", 60) end\n'))
        self.read_until(p, b"ready\n")
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=30), 128 + signal.SIGTERM)
        with open(self.work.file("CAP.TXT"), "rb") as f:
            self.assertIn(b"mark-42", f.read())

    def test_sigterm_ends_a_script_busy_in_lua(self):
        p = self.start(self.write_script('print("busy")\nlocal n = 0\nwhile true do n = n + 1 end\n'))
        self.read_until(p, b"busy\n")
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=30), 128 + signal.SIGTERM)


class ScriptOnATerminal(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pane = None

    def tearDown(self):
        if self.pane:
            self.pane.close()
        self.work.cleanup()

    def test_the_escape_trigger_stops_a_waiting_script_and_leaves_the_user_online(self):
        with open(self.work.file("wait.lua"), "w") as f:
            f.write('zarn.send("echo marker-$((0+1))\\r")\n'
                    'while true do zarn.expect("never", 60) end\n')
        # No record: the escape trigger is the built-in default.
        self.pane = TmuxPane(self.work, ["--script", "wait.lua", "--line", "exec:/bin/sh -i"],
                             {"XDG_CONFIG_HOME": self.work.path, "PS1": PROMPT})
        self.pane.wait_for("marker-1")
        self.pane.keys(ESCAPE_TRIGGER)
        self.pane.wait_for("Script Stopped")
        self.assertNotIn(MENU_PROMPT, self.pane.screen())
        # Online: what is typed reaches the shell, and the trigger now goes
        # to the main menu.
        self.pane.type("echo typed-$((2+3))\r")
        self.pane.wait_for("typed-5")
        self.pane.keys(ESCAPE_TRIGGER)
        self.pane.wait_for(MENU_PROMPT)
        self.assertEqual(self.pane.tmux("display-message", "-p", "-t", "zarn", "#{pane_dead}").strip(), "0")


if __name__ == "__main__":
    unittest.main()
