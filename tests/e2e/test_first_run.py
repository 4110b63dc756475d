"""Starting without a set-up step, and refusing bad input: zarn with a bad
option value or a device that is not there ends with a message and status 2
before it touches the terminal; a first run reaches the main menu without an
error about the parameter file it was not given, and a file it was given but
cannot find is named; without a record (or with one that names no port) and
without a line it refuses as ever and says which and how to go on;
zarn-install refuses a missing or impossible port, an unknown line form and a
bad value, naming itself."""

import os
import subprocess
import unittest

from zarnlib import ZARN, ZARN_INSTALL, Workdir, Zarn


def run(program, *args, env=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=20, env=full,
                          stdin=subprocess.DEVNULL)


class FirstRun(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.env = {"ZARN_INSTALL": self.work.file("none"), "ZARN_LOCK_DIR": self.work.lockdir}

    def tearDown(self):
        self.work.cleanup()

    def test_bad_line_options_end_before_the_terminal_is_touched(self):
        cases = [
            (["--speed", "12345x", "--line", "loopback"], "--speed wants a line speed"),
            (["--speed", "76800", "--line", "loopback"], "--speed wants a line speed"),
            (["--speed", "921600", "--line", "loopback"], "loopback cannot run at 921600 baud"),
            (["--bits", "9N1", "--line", "loopback"], "--bits wants"),
            (["--charset", "latin1", "--line", "loopback"], "--charset wants"),
            (["/dev/zarn-no-such-device"], "zarn: /dev/zarn-no-such-device: no such device (No such file or directory)"),
            (["./ttyUSB9"], "zarn: ./ttyUSB9: no such device (No such file or directory)"),
            (["--line", "tty:/dev/zarn-gone"], "zarn: /dev/zarn-gone: no such device"),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                r = run(ZARN, *args, env=self.env)
                self.assertEqual(r.returncode, 2)
                self.assertIn(says, r.stderr)
                self.assertEqual(r.stdout, "", "nothing reached the terminal")

    def test_no_record_and_no_line_refuses_and_names_zarn_install(self):
        r = run(ZARN, env=self.env)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("This copy of ZARN is not yet installed.", r.stdout)
        self.assertIn("zarn: no installation record: run zarn-install --port COM1", r.stderr)
        self.assertIn("zarn /dev/ttyUSB0", r.stderr)

    def test_a_record_without_a_port_is_named_as_such(self):
        record = self.work.file("port0")
        with open(record, "w") as f:
            f.write("port = 0\nline = loopback\n")
        r = run(ZARN, env={**self.env, "ZARN_INSTALL": record})
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("This copy of ZARN is not yet installed.", r.stdout)
        self.assertNotIn("no installation record", r.stderr)
        self.assertIn("the installation record %s names no port" % record, r.stderr)
        self.assertIn("zarn-install --file %s --port COM1" % record, r.stderr)

    def test_a_first_run_greets_without_an_error_and_a_named_file_is_missed(self):
        for args, says, never in (([], None, b"Unable to find"),
                                  (["MISSING"], b"Unable to find file A:MISSING .PAR", None)):
            with self.subTest(args=args):
                z = Zarn(["--line", "loopback", *args], self.work.path, env=self.env)
                try:
                    z.expect("Enter option (? for help):")
                    if says:
                        self.assertIn(says, z.output)
                    if never:
                        self.assertNotIn(never, z.output)
                    z.step("x", b"Are you sure")
                    z.send("y")
                    self.assertEqual(z.wait(), 0)
                finally:
                    z.kill()

    def test_a_first_run_transfers_with_zmodem(self):
        z = Zarn(["--line", "loopback"], self.work.path, env=self.env)
        try:
            z.expect("Enter option (? for help):")
            z.step("b", b"Protocol               = ZMODEM")
            self.assertIn(b"CRC option (XMODEM)    = ON", z.output)
        finally:
            z.kill()

    def test_zarn_install_refuses_bad_records_naming_itself(self):
        record = self.work.file("rec")
        cases = [
            (["--line", "modem"], "no port"),
            (["--port", "COM9"], "bad port"),
            (["--port", "0x3F9"], "bad port"),
            (["--port", "COM1", "--line", "serial:/dev/ttyS0"], "unknown line"),
            (["--port", "COM1", "--line", "tcp:nohost"], "expected tcp:HOST:PORT"),
            (["--port", "COM1", "--escape", "^^^"], "bad character"),
            (["--port", "COM1", "--charset", "latin1"], "bad charset"),
            (["--port"], "needs a value"),
            (["--colour", "blue"], "unknown option"),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                r = run(ZARN_INSTALL, "--file", record, *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(says, r.stderr)
                self.assertIn("zarn-install --help", r.stderr)
                self.assertFalse(os.path.exists(record), "nothing written")
        r = run(ZARN_INSTALL, "--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("zarn-install "))

    def test_a_new_record_chooses_the_built_in_console(self):
        record = self.work.file("rec")
        self.assertEqual(run(ZARN_INSTALL, "--file", record, "--port", "COM1").returncode, 0)
        with open(record) as f:
            self.assertIn("emulation = \n", f.read())

    def test_new_records_get_the_new_triggers_and_an_old_record_keeps_its_own(self):
        record = self.work.file("rec")
        self.assertEqual(run(ZARN_INSTALL, "--file", record, "--port", "COM1").returncode, 0)
        with open(record) as f:
            self.assertIn("escape = ^]\ncommand = ^\\\nbreak = ^^\n", f.read())
        old = self.work.file("old")
        with open(old, "w") as f:
            f.write("port = 0x3F8\nescape = ^J\ncommand = ^K\nbreak = ^B\nline = loopback\n")
        self.assertEqual(run(ZARN_INSTALL, "--file", old, "--charset", "cp437").returncode, 0)
        with open(old) as f:
            self.assertIn("escape = ^J\ncommand = ^K\nbreak = ^B\n", f.read())

    def test_the_quick_start_lists_the_new_triggers_on_going_online(self):
        z = Zarn(["--line", "loopback"], self.work.path, env=self.env)
        try:
            z.expect("Enter option (? for help):")
            z.step("g", b"Escape Trigger Character  = 1DH = ^]\r\n"
                        b"Command Trigger Character = 1CH = ^\\\r\n"
                        b"Break Trigger Character   = 1EH = ^^\r\n")
            z.step("\x1d", b"Enter option (? for help):")
        finally:
            z.kill()


if __name__ == "__main__":
    unittest.main()
