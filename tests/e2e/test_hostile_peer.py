"""Hostile peers on the network lines:
- a telnet host that floods option requests and never reads what ZARN
  sends: ZARN answers each request once, stops reading it rather than
  queueing answers, and stays within a few tens of MB and a small share of
  the CPU, still at the user's command;
- the answer role with direct connection on, through the virtual modem: a
  caller who hangs up sends ZARN back to waiting, without the modem's
  result codes going back and forth, and the next caller is greeted with
  nothing of the last call."""

import os
import select
import socket
import threading
import time
import unittest

from zarnlib import Workdir, Zarn

MENU_PROMPT = b"Enter option (? for help): "
ANY_PROMPT = b"(? for help): "
AWAITING = b"Awaiting Incoming Call - abort with ESC\r\n"
ESCAPE_TRIGGER = "\x1d"  # the installed default, ^]
IAC, DONT, DO = 0xFF, 0xFE, 0xFD
BINARY = 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Flooder(threading.Thread):
    """Sends `payload` over and over for `seconds`, never reading."""

    def __init__(self, conn, payload, seconds):
        super().__init__(daemon=True)
        self.conn, self.payload, self.seconds = conn, payload, seconds
        self.sent = 0

    def run(self):
        self.conn.setblocking(False)
        end = time.time() + self.seconds
        while time.time() < end:
            _, writable, _ = select.select([], [self.conn], [], 0.1)
            if not writable:
                continue
            try:
                self.sent += self.conn.send(self.payload)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                return


class HostilePeers(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.sockets = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        for s in self.sockets:
            s.close()
        self.work.cleanup()

    def start(self, line, *options):
        record = self.work.install("--port", "COM1", "--line", line, "--emulation", "", *options)
        z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.procs.append(z)
        return z

    def test_an_option_flood_from_a_host_that_never_reads_is_bounded(self):
        listener = socket.socket()
        self.sockets.append(listener)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        z = self.start("telnet:127.0.0.1:%d" % listener.getsockname()[1])
        conn, _ = listener.accept()
        self.sockets.append(conn)
        z.expect(MENU_PROMPT)
        z.step("G", b"Now resuming previous call\r\n")
        flood = Flooder(conn, bytes([IAC, DO, 99, IAC, DO, BINARY, IAC, DONT, BINARY]) * 4096, 8)
        flood.start()
        time.sleep(1)
        cpu_before = cpu_seconds(z.pid)
        time.sleep(6)
        cpu_share = (cpu_seconds(z.pid) - cpu_before) / 6
        rss = rss_kib(z.pid)
        flood.join()
        self.assertGreater(flood.sent, 1024 * 1024, "the flood went out")
        self.assertLess(rss, 40 * 1024, "RSS %d KiB" % rss)
        self.assertLess(cpu_share, 0.25, "CPU %.0f%%" % (cpu_share * 100))
        # The user still has the program.
        z.step(ESCAPE_TRIGGER, MENU_PROMPT)
        # What ZARN sent: its opening requests and a bounded number of answers.
        conn.setblocking(True)
        conn.settimeout(0.5)
        answers = b""
        try:
            while len(answers) < 1 << 20:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                answers += chunk
        except socket.timeout:
            pass
        self.assertEqual(answers.count(bytes([IAC, 0xFC, 99])), 1, "DO 99 refused once")
        self.assertLess(len(answers), 4096)

    def test_a_caller_who_hangs_up_leaves_an_empty_line_for_the_next(self):
        port = free_port()
        z = self.start("modem:listen=%d,autoanswer=1" % port, "--connect-type", "3")
        z.expect(MENU_PROMPT)
        z.step("P", ANY_PROMPT)
        z.step("R", b"Role (ANS/ORG)      = ANS")
        z.step("X", MENU_PROMPT)
        z.step("G", b"Escape Trigger Character")

        # First caller: rung in, answered; it types, the host echoes, it hangs up.
        caller = socket.create_connection(("127.0.0.1", port))
        self.sockets.append(caller)
        # Answered: the modem's RING and CONNECT go unshown, the greeting comes.
        z.wait_for(b"Remote Trigger Character  = 12H = ^R\r\n")
        caller.sendall(b"hello\r")
        z.wait_for(b"hello")
        caller.close()
        z.wait_for(b"Carrier Lost\r\n" + AWAITING)

        # Nothing goes back and forth now.
        time.sleep(1)
        z.read(0.2)
        quiet_from = len(z.output)
        cpu_before = cpu_seconds(z.pid)
        time.sleep(3)
        z.read(0.2)
        self.assertLess(len(z.output) - quiet_from, 256, z.output[quiet_from:quiet_from + 256])
        self.assertLess(cpu_seconds(z.pid) - cpu_before, 0.5)

        # The next caller is greeted, and gets nothing of the last call.
        second = socket.create_connection(("127.0.0.1", port))
        self.sockets.append(second)
        second.settimeout(0.2)
        got = b""
        end = time.time() + 15
        while b"Remote Trigger Character" not in got and time.time() < end:
            try:
                got += second.recv(4096)
            except socket.timeout:
                pass
        self.assertIn(b"ZARN Communications Program", got)
        self.assertNotIn(b"NO CARRIER", got)
        self.assertNotIn(b"RING", got)
        self.assertNotIn(b"hello", got)


if __name__ == "__main__":
    unittest.main()
