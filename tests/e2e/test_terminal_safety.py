"""The host terminal and the line survive every way ZARN ends: SIGTERM, SIGHUP
and SIGINT at the main menu, online and during a transfer; a job-control stop
gives the terminal back for its length; a full disk ends only the job that
was writing. Each time the terminal's settings (`stty -g`) are exactly as
before the start and the line's lock file is gone.

ZARN runs on a pty of its own (its controlling terminal, as a user's
terminal would be) whose settings are recorded before it starts; its line is
one end of a socat pty pair, opened as a tty line, so it takes a UUCP lock
in ZARN_LOCK_DIR.

The full disk is real: the process runs with a file size limit (RLIMIT_FSIZE)
of a few records, with SIGXFSZ ignored, so the kernel refuses the write that
would pass it (EFBIG), exactly as a nearly full drive refuses one. Saving a
parameter file (1,024 bytes) then cannot finish."""

import fcntl
import os
import resource
import select
import signal
import subprocess
import termios
import time
import unittest

from zarnlib import PtyPair, PtySession, Workdir, ZARN, strip_ansi

MENU_TAIL = b"Enter option (? for help): "
TRANSFER_MENU_TAIL = b"Enter option: "
RESUMING = b"Now resuming previous call\r\n"
DISK_FULL = b"Disk Full - Job Aborted"
NAK = 0x15
# Three 128-byte records fit; the parameter file needs eight.
FILE_SIZE_LIMIT = 384


def stty_settings(fd):
    """`stty -g` of the terminal open on fd."""
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True, text=True, check=True).stdout.strip()


class ZarnOnTerminal(PtySession):
    """zarn with a pty of ours as its controlling terminal."""

    def __init__(self, args, cwd, env, file_size_limit=None):
        self.master, slave = os.openpty()
        self.fd = self.master
        # A cooked terminal, as a shell leaves it, so that raw mode differs.
        attrs = termios.tcgetattr(slave)
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.slave_path = os.ttyname(slave)
        self.before = stty_settings(slave)
        self.output = b""
        full_env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", **env)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for target in (0, 1, 2):
                    os.dup2(slave, target)
                os.close(self.master)
                if file_size_limit is not None:
                    # An ignored signal stays ignored across exec: the write
                    # fails with EFBIG instead of ending the process.
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
                os.chdir(cwd)
                os.execve(ZARN, [ZARN, *args], full_env)
            finally:
                os._exit(127)
        # Our copy of the slave stays open, so the terminal outlives zarn and
        # its settings can be read afterwards.
        self.slave = slave

    def close(self):
        self.stop()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class ZarnAsAJob(ZarnOnTerminal):
    """zarn as a shell's foreground job: a process of its own group, on the
    terminal of a small stand-in shell (so job-control stops really stop it,
    which they do not in an orphaned group)."""

    def __init__(self, args, cwd, env):
        self.master, slave = os.openpty()
        self.fd = self.master
        attrs = termios.tcgetattr(slave)
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.before = stty_settings(slave)
        self.output = b""
        full_env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", **env)
        report_r, report_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                    os.tcsetpgrp(slave, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    for target in (0, 1, 2):
                        os.dup2(slave, target)
                    os.chdir(cwd)
                    os.execve(ZARN, [ZARN, *args], full_env)
                os.write(report_w, b"%d\n" % job)
                _, status = os.waitpid(job, 0)
                os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
            finally:
                os._exit(127)
        os.close(report_w)
        self.job = int(os.read(report_r, 64))
        os.close(report_r)
        self.slave = slave

    def job_state(self):
        with open("/proc/%d/stat" % self.job) as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def wait_job_state(self, states, timeout=5):
        end = time.time() + timeout
        while self.job_state() not in states:
            if time.time() > end:
                raise AssertionError("zarn is in state %s" % self.job_state())
            self.read(0.05)


class TerminalSafety(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pair = PtyPair(self.work.path)
        self.zarn = None
        self.far_end = None

    def tearDown(self):
        if self.zarn:
            self.zarn.close()
        self.close_far_end()
        self.pair.close()
        self.work.cleanup()

    def close_far_end(self):
        if self.far_end is not None:
            os.close(self.far_end)
            self.far_end = None

    def lock_files(self):
        return sorted(name for name in os.listdir(self.work.lockdir) if name.startswith("LCK.."))

    def start(self, file_size_limit=None):
        record = self.work.install("--port", "COM1", "--line", "tty:" + self.pair.a, "--emulation", "")
        self.zarn = ZarnOnTerminal(["--install", record], self.work.path, {"ZARN_LOCK_DIR": self.work.lockdir},
                                   file_size_limit)
        self.zarn.expect(MENU_TAIL)
        self.assertNotEqual(stty_settings(self.zarn.slave), self.zarn.before, "zarn did not take the terminal raw")
        self.assertEqual(len(self.lock_files()), 1, "zarn holds no lock on its line")
        return self.zarn

    def assert_restored(self, zarn):
        self.assertFalse(os.WIFSIGNALED(zarn.status) and os.WTERMSIG(zarn.status) == signal.SIGKILL)
        self.assertEqual(stty_settings(zarn.slave), zarn.before)
        self.assertEqual(self.lock_files(), [])

    def kill_and_check(self, signal_number):
        z = self.zarn
        os.kill(z.pid, signal_number)
        z.wait()
        self.assert_restored(z)
        z.close()
        self.zarn = None
        self.close_far_end()

    def each_signal(self, get_there):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal.Signals(signal_number).name):
                z = self.start()
                get_there(z)
                self.kill_and_check(signal_number)

    def test_signals_at_the_main_menu(self):
        self.each_signal(lambda z: None)

    def test_signals_while_online(self):
        # The other end of the pty pair is open: carrier present, so G resumes the call.
        self.each_signal(lambda z: z.step("G", RESUMING))

    def test_signals_while_a_transfer_runs(self):
        def receiving(z):
            z.step("B", TRANSFER_MENU_TAIL)
            z.step("R", b"Enter Filename: ")
            z.step("in.bin\r", b"Now Receiving")
            # The receiver asks the far end to start: its NAK is on the line.
            # The far end stays open until the kill, so the carrier stays.
            self.far_end = os.open(self.pair.b, os.O_RDWR | os.O_NOCTTY)
            end = time.time() + 10
            got = b""
            while NAK not in got and time.time() < end:
                ready, _, _ = select.select([self.far_end], [], [], 0.2)
                if ready:
                    got += os.read(self.far_end, 1024)
                z.read(0.01)
            self.assertIn(NAK, got)
        self.each_signal(receiving)

    def test_a_signal_writes_the_held_capture_text_as_exit_does(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal.Signals(signal_number).name):
                capture = self.work.file("CAP.TXT")
                if os.path.exists(capture):
                    os.remove(capture)
                z = self.start()
                z.step("D", b"Enter Option (? for help): ")
                z.step("C", b"Enter Filename: ")
                z.step("cap.txt\r", b"Enter Option (? for help): ")
                z.step("X", MENU_TAIL)
                self.far_end = os.open(self.pair.b, os.O_RDWR | os.O_NOCTTY)
                z.step("G", RESUMING)
                os.write(self.far_end, b"held in the buffer\r\n")
                z.wait_for(b"held in the buffer")
                self.kill_and_check(signal_number)
                with open(capture, "rb") as f:
                    self.assertIn(b"held in the buffer\r\n", f.read())

    def test_a_stop_gives_the_shell_its_terminal_and_going_on_takes_it_raw_again(self):
        record = self.work.install("--port", "COM1", "--line", "tty:" + self.pair.a, "--emulation", "")
        z = self.zarn = ZarnAsAJob(["--install", record], self.work.path, {"ZARN_LOCK_DIR": self.work.lockdir})
        z.expect(MENU_TAIL)
        raw = stty_settings(z.slave)
        self.assertNotEqual(raw, z.before)
        os.kill(z.job, signal.SIGTSTP)
        z.wait_job_state("T")
        self.assertEqual(stty_settings(z.slave), z.before)
        os.kill(z.job, signal.SIGCONT)
        z.wait_job_state("SR")
        end = time.time() + 5
        while stty_settings(z.slave) != raw and time.time() < end:
            time.sleep(0.05)
        self.assertEqual(stty_settings(z.slave), raw)
        # Keys come one at a time again: H is taken without a line end.
        z.mark = len(z.output)
        z.step("H", MENU_TAIL, timeout=5)
        os.kill(z.job, signal.SIGTERM)
        z.wait()
        self.assertEqual(stty_settings(z.slave), z.before)
        self.assertEqual(self.lock_files(), [])

    def test_a_full_disk_or_a_failed_create_ends_only_the_save(self):
        z = self.start(file_size_limit=FILE_SIZE_LIMIT)
        z.step("S", b"Enter Filename:")
        z.step("big.par\r", b"Enter Access Password")
        z.step("\r", DISK_FULL)
        z.wait_for(MENU_TAIL, timeout=10)
        # No drive Q: the save cannot make its file, and says so.
        z.step("S", b"Enter Filename:")
        z.step("q:myset\r", b"No Directory Space")
        z.wait_for(MENU_TAIL, timeout=10)
        self.assertIsNone(z.status, "the program ended")
        self.kill_and_check(signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
