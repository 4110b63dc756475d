"""The answer service on the virtual modem, started from nothing but a line:
`zarn --line modem:listen=PORT,autoanswer=1`, no record and no parameter
file, the role set to ANS from the parameter menu. A caller is awaited and
greeted, and a raw TCP caller (no telnet) downloads by ZMODEM with rz: the
0xFF bytes of the file reach it single."""

import os
import socket
import subprocess
import time
import unittest

from zarnlib import (ANY_PROMPT, AWAITING, MENU_PROMPT, REMOTE_PROMPT, REMOTE_TRIGGER, Workdir, Zarn,
                     free_port)

GREETING_END = b"Remote Trigger Character  = 12H = ^R\r\n\r\n"


class RawCaller:
    """A plain TCP socket: what ZARN sends, as it comes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.settimeout(0.1)
        self.got = b""

    def expect(self, text, since=0, timeout=20):
        end = time.time() + timeout
        while text not in self.got[since:]:
            if time.time() > end:
                raise AssertionError("caller did not see %r; it saw:\n%r" % (text, self.got[-2000:]))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError("the call ended; the caller saw:\n%r" % self.got[-2000:])
            self.got += chunk

    def command(self, line):
        """Opens the remote prompt and types the line."""
        start = len(self.got)
        self.sock.sendall(REMOTE_TRIGGER)
        self.expect(REMOTE_PROMPT, start)
        self.sock.sendall(line.encode() + b"\r")

    def close(self):
        self.sock.close()


class AnswerService(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.port = free_port()
        self.callers = []
        env = {"ZARN_INSTALL": self.work.file("none"), "ZARN_LOCK_DIR": self.work.lockdir}
        self.z = Zarn(["--line", "modem:listen=%d,autoanswer=1" % self.port], self.work.path, env=env)
        self.z.expect(MENU_PROMPT)
        self.z.step("P", ANY_PROMPT)
        self.z.step("R", b"Role (ANS/ORG)      = ANS")
        self.z.step("X", MENU_PROMPT)
        self.z.step("G", AWAITING)

    def tearDown(self):
        for c in self.callers:
            c.close()
        self.z.kill()
        self.work.cleanup()

    def call(self):
        caller = RawCaller(self.port)
        self.callers.append(caller)
        return caller

    def test_a_caller_is_greeted_on_a_first_run_line(self):
        caller = self.call()
        caller.expect(b"ZARN Communications Program")
        caller.expect(GREETING_END)
        self.assertNotIn(b"RING", caller.got)
        self.z.expect(GREETING_END)

    def test_a_raw_tcp_caller_downloads_by_zmodem(self):
        data = bytes(range(256)) * 32 + b"\xff" * 1000 + b"\xff\xfe\xfd\xfc\xfb\xfa" * 100
        with open(self.work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        caller = self.call()
        caller.expect(GREETING_END)
        caller.command("PROT ZMODEM")
        caller.command("SEND DATA.BIN")
        caller.expect(b"SEND DATA.BIN\r\n")
        received = os.path.join(self.work.path, "caller")
        os.mkdir(received)
        # rz on the call's socket, as a caller's shell would run it.
        sock = caller.sock
        sock.settimeout(None)
        rz = subprocess.run(["rz", "-b", "-y"], cwd=received, stdin=sock.fileno(), stdout=sock.fileno(),
                            stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(rz.returncode, 0, rz.stderr.decode(errors="replace"))
        with open(os.path.join(received, "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
