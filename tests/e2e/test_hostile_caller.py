"""A hostile caller on a socket, through the virtual modem, against the real
ZARN on a pty in the answer role: it cannot end the program, play the local
user's macros, lock the local operator out or wedge the answer service for
the next caller. The test also plays the local terminal: it answers the
cursor position request the caller makes it see, as a terminal would."""

import os
import socket
import time
import unittest

from zarnlib import (ANY_PROMPT, AWAITING, COMMAND_TRIGGER, ESCAPE_TRIGGER, MENU_PROMPT, REMOTE_PROMPT, Workdir, Zarn,
                     command_end, free_port)

GREETED = b"Remote Trigger Character  = 12H = ^R\r\n"


class Caller:
    """A raw TCP caller of the virtual modem."""

    def __init__(self, port):
        end = time.time() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(0.05)
        self.output = b""

    def read(self, seconds=0.1):
        end = time.time() + seconds
        while time.time() < end:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def expect(self, pattern, since=0, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if pattern in self.output[since:]:
                return
            self.read(0.05)
        raise AssertionError("caller did not see %r; it saw:\n%r" % (pattern, self.output[since:][-1500:]))

    def type(self, text):
        for c in text.encode("latin-1"):
            self.sock.sendall(bytes([c]))
            time.sleep(0.005)

    def command(self, line):
        start = len(self.output)
        self.type("\x12")
        self.expect(REMOTE_PROMPT, start)
        self.type(line + "\r")
        end = command_end(self, start)
        return self.output[start:end]

    def hang_up(self):
        self.sock.close()


class HostileCaller(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.port = free_port()
        self.record = self.work.install("--port", "COM1", "--line",
                                        "modem:listen=%d,autoanswer=1,answer=raw" % self.port, "--emulation", "")
        self.zarn = Zarn(["--install", self.record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.callers = []
        self.zarn.wait_for(MENU_PROMPT)

    def tearDown(self):
        for c in self.callers:
            c.hang_up()
        self.zarn.kill()
        self.work.cleanup()

    def answer(self):
        z = self.zarn
        z.step("P", ANY_PROMPT)
        z.step("R", b"Role (ANS/ORG)      = ANS")
        z.step("X", MENU_PROMPT)
        z.step("G", AWAITING)

    def call(self):
        c = Caller(self.port)
        self.callers.append(c)
        c.expect(GREETED)
        return c

    def assert_running(self):
        self.assertIsNone(self.zarn.status)
        pid, _ = os.waitpid(self.zarn.pid, os.WNOHANG)
        self.assertEqual(pid, 0, "zarn has ended")

    def test_text_from_the_line_never_acts_as_the_local_keyboard(self):
        z = self.zarn
        self.answer()
        c = self.call()
        # The local user's macro 2 holds a secret.
        z.send(COMMAND_TRIGGER)
        z.expect(b"Local Command (or ?): ", since=z.mark)
        z.send("MACR 2 SECRET\r", pause=0.3)

        # The caller sets up the answer-back macro to leave online mode and
        # exit, and asks for it.
        self.assertIn(b"\r\n", c.command("TWX ON"))
        c.command("MACR 8 ^JXYY")
        start = len(c.output)
        c.type("\x05")
        c.expect(b"\nXYY", start)  # the macro went to the line
        # A command answered after it: the macro's text was not taken as keys.
        self.assertIn(b"\r\n", c.command("TWX ON"))
        self.assert_running()

        # The caller makes the local terminal report its cursor position; the
        # report (Alt-F3's shape, on row 1 too) is not a key.
        mark = len(z.output)
        c.type("\x1b[1;3H\x1b[6n")
        z.expect(b"\x1b[6n", since=mark)
        os.write(z.fd, b"\x1b[1;3R")
        c.type("\x1b[6n")
        os.write(z.fd, b"\x1b[7;3R")
        # A key typed after the reports reaches the line after anything they did.
        mark = len(c.output)
        os.write(z.fd, b"Q")
        c.expect(b"Q", mark)
        self.assertNotIn(b"SECRET", c.output)
        self.assert_running()

        # Still online and in control: the caller still gets its prompt, and
        # the local escape trigger still leaves online mode.
        self.assertIn(b"Command Error", c.command("EXIT"))
        z.step(ESCAPE_TRIGGER, MENU_PROMPT)
        self.assert_running()

    def test_the_caller_cannot_take_the_controls(self):
        z = self.zarn
        self.answer()
        c = self.call()
        for line in ("ETRI", "CTRI", "BTRI", "RTRI", "ROLE O", "DIRE ON", "BAUD 1200", "EDIT NEWFILE.TXT", "EXIT"):
            out = c.command(line)
            self.assertIn(b"Command Error", out, line)
        self.assertFalse(os.path.exists(os.path.join(self.work.path, "NEWFILE.TXT")))
        z.step(ESCAPE_TRIGGER, MENU_PROMPT)  # the escape trigger still works
        self.assert_running()

    def test_a_hang_up_frees_the_line_for_the_next_caller(self):
        self.answer()
        first = self.call()
        # The first caller starts a command that reads its lines, types
        # ahead, and hangs up in the middle.
        start = len(first.output)
        first.type("\x12")
        first.expect(REMOTE_PROMPT, start)
        first.type("ENTE NOTES.TXT\rfirst line\r")
        first.expect(b"?first line", start)
        first.type("\x12DIR\r\x12TYPE NOTES.TXT\r")
        first.hang_up()
        self.callers.remove(first)
        self.zarn.wait_for(b"Carrier Lost\r\n" + AWAITING)

        # The next caller is greeted with nobody at the local keyboard, and
        # nothing of the first one's runs for it.
        second = self.call()
        # What the first caller left would have run before this command.
        self.assertIn(b"\r\n", second.command("CAPS ON"))
        self.assertNotIn(b"Volume", second.output)
        self.assertNotIn(b"NOTES", second.output)
        self.assert_running()

    def test_a_file_with_a_huge_loop_constant_loads_and_esc_ends_its_pauses(self):
        # A caller's LOAD of such a file is refused (unit tests); locally it
        # loads, and the pause it stretches to eleven minutes ends on ESC.
        z = self.zarn
        z.step("S", b"Enter Filename: ")
        z.step("DEF\r", b"Enter Access Password (or <CR> for None): ")
        z.step("\r", MENU_PROMPT)
        with open(os.path.join(self.work.path, "DEF.PAR"), "rb") as f:
            data = bytearray(f.read())
        data[10 + 0x372:10 + 0x374] = b"\xff\xff"      # the loop constant
        data[10 + 0x37E:10 + 0x386] = b"NOSUCH  "      # a module that is not there
        with open(os.path.join(self.work.path, "SLOW.PAR"), "wb") as f:
            f.write(data)
        z.step("L", b"Enter Filename: ")
        started = time.time()
        z.step("SLOW\r", b"Emulation Module Load Error")
        z.send("\x1b")
        z.wait_for(MENU_PROMPT, timeout=10)
        self.assertLess(time.time() - started, 6)
        z.step("T", b"Millisecond Const.  = 65535")

if __name__ == "__main__":
    unittest.main()
