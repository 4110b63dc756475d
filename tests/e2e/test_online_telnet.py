"""A login through a real telnet server (inetutils telnetd, started by socat
for each call as inetd would): ZARN on a telnet: line lets the server echo,
so what is typed shows once; the shell's TERM is the terminal ZARN stands
for (the host terminal's, or the module's name); `stty size` is the host
window's, and follows it when it is resized; with a module it stays the
module's 80x25; with direct connection, the server closing the call is
reported once and the next G calls again."""

import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import termios
import time
import unittest

from zarnlib import BUILD, Workdir, Zarn, strip_ansi

TELNETD = "/usr/sbin/telnetd"
MENU_PROMPT = b"Enter option (? for help):"  # a module's screen leaves out trailing blanks
SHELL_PROMPT = b"zarn-shell>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resize(z, rows, cols):
    """The window of ZARN's terminal changes, as a terminal emulator's does."""
    fcntl.ioctl(z.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    os.kill(z.pid, signal.SIGWINCH)


class RealTelnetServer:
    """telnetd on a local port; each call runs a shell whose prompt is known."""

    def __init__(self, directory):
        self.port = free_port()
        shell = os.path.join(directory, "login-shell")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\nPS1='%s ' exec /bin/sh -i\n" % SHELL_PROMPT.decode())
        os.chmod(shell, 0o755)
        self.proc = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % self.port,
             "EXEC:%s -h -E %s,nofork" % (TELNETD, shell)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 5
        while time.time() < end:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise AssertionError("telnetd did not start listening")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


@unittest.skipUnless(os.path.exists(TELNETD), "inetutils-telnetd is not installed")
class LoginThroughARealTelnetServer(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.server = RealTelnetServer(self.work.path)
        self.zarn = None

    def tearDown(self):
        if self.zarn:
            self.zarn.kill()
        self.server.close()
        self.work.cleanup()

    def login(self, emulation="", direct=False):
        if emulation:
            shutil.copy(os.path.join(BUILD, "modules", emulation + ".TIO"), self.work.path)
        options = ["--connect-type", "3"] if direct else []
        record = self.work.install("--port", "COM1", "--line", "telnet:127.0.0.1:%d" % self.server.port,
                                   "--emulation", emulation, *options)
        z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir,
                                                              "TERM": "xterm-256color"})
        self.zarn = z
        resize(z, 25, 80)
        z.expect(MENU_PROMPT)
        z.mark = len(z.output)
        z.send("G")
        z.wait_for(SHELL_PROMPT)
        return z

    def shell(self, z, command, shown):
        """Runs a command; answers what the screen showed from the command
        line on, without escape sequences."""
        start = len(z.output)
        z.mark = start
        z.send(command + "\r")
        z.wait_for(shown)
        z.wait_for(SHELL_PROMPT)
        return strip_ansi(z.output[start:])

    def shell_until(self, z, command, shown, timeout=15):
        """Runs a command again until its output holds shown: what it
        reports (the window size) reaches the far end in its own time."""
        end = time.time() + timeout
        while True:
            start = len(z.output)
            z.mark = start
            z.send(command + "\r")
            z.wait_for(SHELL_PROMPT)
            if shown in strip_ansi(z.output[start:]) or time.time() > end:
                return strip_ansi(z.output[start:])

    def test_typing_shows_once_and_the_shell_knows_the_terminal_and_its_window(self):
        z = self.login()
        out = self.shell(z, "echo AB$((6*7))CD", b"AB42CD")
        self.assertEqual(out.count(b"echo AB$((6*7))CD"), 1, out)
        self.assertEqual(out.count(b"AB42CD"), 1, out)
        self.assertIn(b"xterm-256color\r\n", self.shell(z, "echo $TERM", b"xterm-256color\r\n"))
        self.shell(z, "stty size", b"25 80\r\n")
        resize(z, 30, 100)
        self.assertIn(b"30 100\r\n", self.shell_until(z, "stty size", b"30 100\r\n"))

    def test_with_a_module_the_shell_sees_the_module_and_its_screen(self):
        z = self.login("ANSI")
        resize(z, 40, 120)
        time.sleep(0.3)
        out = self.shell(z, "echo T=$TERM; stty size", b"25 80")
        self.assertRegex(out.decode("latin-1"), r"T=(?i:ansi)")
        self.assertNotIn(b"40 120", out)

    def test_a_direct_line_the_server_closes_is_reported_once_and_g_calls_again(self):
        z = self.login(direct=True)
        start = z.mark = len(z.output)
        z.send("exit\r")
        z.wait_for(b"Type <CR> to continue")
        z.send("\r")
        z.wait_for(MENU_PROMPT)
        # Reported once on the way to the menu.
        self.assertEqual(strip_ansi(z.output[start:]).count(b"Carrier Lost"), 1, z.output[start:])
        z.send("G")
        z.wait_for(SHELL_PROMPT)
        self.shell(z, "echo AGAIN$((1+1))", b"AGAIN2")


if __name__ == "__main__":
    unittest.main()
