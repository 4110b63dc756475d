"""The foundation on a real pty: the refusal without a record, the main menu,
the line programmed at 300 baud, the exit questions."""

import subprocess
import unittest

from zarnlib import PtyPair, Workdir, Zarn, ZARN, strip_ansi

MENU_TAIL = b"X - Exit to Operating System\r\n\r\nEnter option (? for help): "


class Foundation(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.work.cleanup()

    def start(self, args, env=None):
        z = Zarn(args, self.work.path, env=env)
        self.procs.append(z)
        return z

    def test_refuses_to_run_without_an_installed_port(self):
        record = self.work.file("none.install")
        with open(record, "w") as f:
            f.write("# no port\n")
        z = self.start(["--install", record])
        self.assertNotEqual(z.wait(), 0)
        self.assertIn(b"This copy of ZARN is not yet installed.\r\nPlease run the INSTALL program provided\r\n"
                      b"with the package to select I/O port, etc.\r\n", z.output)

    def test_bad_options_and_records_are_refused_before_raw_mode(self):
        bad = subprocess.run([ZARN, "--bogus"], capture_output=True, text=True)
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("unknown option", bad.stderr)
        record = self.work.file("bad.install")
        with open(record, "w") as f:
            f.write("port = COM1\nspeed = fast\n")
        bad = subprocess.run([ZARN, "--install", record], capture_output=True, text=True)
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("bad.install:2", bad.stderr)
        bad = subprocess.run([ZARN, "--install", self.work.install("--port", "COM1"), "--line", "nonsense:x"],
                             capture_output=True, text=True)
        self.assertNotEqual(bad.returncode, 0)

    def test_main_menu_line_settings_and_exit(self):
        pair = PtyPair(self.work.path)
        try:
            record = self.work.install("--port", "COM1", "--line", "tty:" + pair.a, "--emulation", "")
            z = self.start(["--install", record], env={"ZARN_LOCK_DIR": self.work.lockdir})
            z.expect(MENU_TAIL)
            screen = strip_ansi(z.output)
            # A pty with its other end open counts as carrier present.
            self.assertIn(b"ONLINE . Bytes Captured =     0/65520. Capture = OFF.  \r\nSite ID = \r\n\r\n", screen)
            self.assertIn(b"Z - Emulated terminal      = DEFAULT \r\n", screen)
            stty = subprocess.run(["stty", "-F", pair.a, "speed"], capture_output=True, text=True)
            self.assertEqual(stty.stdout.strip(), "300")
            z.send("x")
            z.expect(b"Are you sure (Y/N)? ")
            z.send("y")
            z.expect(b"\x07Warning... Carrier still present. Hangup (Y/N)? ")
            z.send("n")
            self.assertEqual(z.wait(), 0)
        finally:
            pair.close()


if __name__ == "__main__":
    unittest.main()
