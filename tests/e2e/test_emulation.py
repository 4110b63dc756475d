"""An emulation module in the real binary: ADM3A.TIO loaded at start-up draws
the main menu on its 80x25 screen, which the renderer mirrors on the pty."""

import os
import shutil
import unittest

from zarnlib import BUILD, PtyPair, Workdir, Zarn, strip_ansi


class EmulationModule(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pair = PtyPair(self.work.path)
        self.z = None

    def tearDown(self):
        if self.z:
            self.z.kill()
        self.pair.close()
        self.work.cleanup()

    def test_the_default_module_draws_the_menu_and_the_exit_restores_the_screen(self):
        shutil.copy(os.path.join(BUILD, "modules", "ADM3A.TIO"), self.work.file("ADM3A.TIO"))
        record = self.work.install("--port", "COM1", "--line", "tty:" + self.pair.a, "--emulation", "ADM3A")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.z.expect(b"Enter option", timeout=10)
        screen = strip_ansi(self.z.output)
        self.assertNotIn(b"Emulation Module Load Error", screen)
        self.assertIn(b"MAIN MENU", screen)
        self.assertIn(b"= ADM3A", screen)
        self.z.send("x")
        self.z.expect(b"Are you sure (Y/N)?")
        self.z.send("y")
        self.z.expect(b"Hangup (Y/N)?")
        self.z.send("n")
        self.assertEqual(self.z.wait(), 0)


if __name__ == "__main__":
    unittest.main()
