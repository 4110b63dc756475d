"""Received 8-bit text in the real binary, started without an installation
record on a socat pty (zarn PTY): CP437 art and UTF-8 text through an 8N1
line reach a tmux pane as the right glyphs and a capture file unchanged; a
host that mixes both shows each right under the default character set, and
typed text reaches it as UTF-8; a 7E1 line still clears bit 7; the speed set
from the menu reaches the pty (stty shows it) and comes back from a
parameter file."""

import os
import socket
import subprocess
import time
import unittest

from zarnlib import ZARN, PtyPair, Workdir, free_port

CP437_ART = b"\xc9\xcd\xcd\xbb caf\x82 \xb0\xb1\xb2\xdb \x9b[31m\r\n"
CP437_SHOWN = "╔══╗ café ░▒▓█ ¢[31m"  # 9Bh is a glyph, never a CSI
UTF8_TEXT = "Grüße │ κόσμε ✓\r\n".encode()
BROKEN_UTF8 = b"bad:\xff\xc2 end\r\n"


class Pane:
    """zarn in a tmux pane of 80 by 25, as a user sees it."""

    def __init__(self, work, args):
        self.lockdir = work.lockdir
        self.name = "zarn-e2e-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        command = "cd %s && %s %s" % (work.path, ZARN, " ".join(args))
        env = {"ZARN_INSTALL": work.file("no-record"), "ZARN_LOCK_DIR": work.lockdir, "LANG": "C.UTF-8",
               "TERM": "xterm"}
        setenv = " ".join("%s=%s" % kv for kv in env.items())
        subprocess.run(["tmux", "new-session", "-d", "-s", self.name, "-x", "80", "-y", "25",
                        "env %s sh -c '%s; sleep 30'" % (setenv, command)], check=True)

    def text(self):
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", self.name], capture_output=True,
                              check=True).stdout.decode("utf-8", "replace")

    def wait_for(self, shown, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if shown in self.text():
                return
            time.sleep(0.05)
        raise AssertionError("did not see %r in the pane:\n%s" % (shown, self.text()))

    def keys(self, text, then=None):
        subprocess.run(["tmux", "send-keys", "-t", self.name, "-l", text], check=True)
        if then:
            self.wait_for(then)

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], stderr=subprocess.DEVNULL)
        # zarn ends on the hang-up; the next one needs the line's lock.
        end = time.time() + 10
        while os.listdir(self.lockdir) and time.time() < end:
            time.sleep(0.05)


def speed_of(device):
    return subprocess.run(["stty", "-F", device, "speed"], capture_output=True, check=True).stdout.strip()


class EightBitLines(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.pair = PtyPair(self.work.path)
        self.peer = os.open(self.pair.b, os.O_RDWR | os.O_NOCTTY)
        self.panes = []

    def tearDown(self):
        for p in self.panes:
            p.close()
        os.close(self.peer)
        self.pair.close()
        self.work.cleanup()

    def start(self, *args):
        pane = Pane(self.work, list(args))
        self.panes.append(pane)
        pane.wait_for("Enter option (? for help):")
        return pane

    def capture_online(self, pane, name):
        """Capture on into name, then online."""
        pane.keys("d", "TEXT FILE DOWNLOAD MENU")
        pane.keys("c", "Enter Filename:")
        pane.keys(name + "\r", "Capture Mode        = ON")
        pane.keys("x", "MAIN MENU")
        pane.keys("g", "Escape Trigger Character")

    def write_capture(self, pane, name):
        pane.keys("\x1d", "MAIN MENU")  # ^], the escape trigger
        pane.keys("d", "TEXT FILE DOWNLOAD MENU")
        pane.keys("w", "Capture complete")
        with open(self.work.file(name.upper()), "rb") as f:
            return f.read().rstrip(b"\x1a")

    def test_cp437_and_utf8_text_keep_all_eight_bits_without_a_record(self):
        for charset, sent, shown in (("cp437", CP437_ART, CP437_SHOWN),
                                     ("utf8", UTF8_TEXT + BROKEN_UTF8, "Grüße │ κόσμε ✓")):
            with self.subTest(charset=charset):
                pane = self.start("--charset", charset, self.pair.a)
                self.assertEqual(speed_of(self.pair.a), b"115200", "a first run is 115200 8N1")
                self.capture_online(pane, charset + ".TXT")
                os.write(self.peer, sent[:5])
                time.sleep(0.2)  # a character split between two reads
                os.write(self.peer, sent[5:])
                pane.wait_for(shown)
                if charset == "utf8":
                    pane.wait_for("bad:\ufffd\ufffd end")
                self.assertEqual(self.write_capture(pane, charset + ".TXT"), sent)
                pane.close()

    def test_the_default_shows_a_host_mixing_pc_art_and_utf8_text_right(self):
        port = free_port()
        with socket.socket() as server:
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind(("127.0.0.1", port))
            server.listen(1)
            pane = self.start("--line", "tcp:127.0.0.1:%d" % port)
            server.settimeout(10)
            host, _ = server.accept()
            with host:
                self.capture_online(pane, "MIXED.TXT")
                sent = CP437_ART + UTF8_TEXT + "H\u00e9llo w\u00f6rld\r\n".encode()
                split = len(CP437_ART) + 3  # inside the ü
                host.sendall(sent[:split])
                time.sleep(0.2)  # a character split between two reads
                host.sendall(sent[split:])
                for shown in (CP437_SHOWN, "Grüße │ κόσμε ✓", "Héllo wörld"):
                    pane.wait_for(shown)
                pane.keys("é")
                host.settimeout(10)
                self.assertEqual(host.recv(16), "é".encode(), "typed text goes as UTF-8")
                self.assertEqual(self.write_capture(pane, "MIXED.TXT"), sent, "the capture holds the bytes")

    def test_a_seven_bit_line_still_clears_bit_seven(self):
        pane = self.start("--bits", "7E1", self.pair.a)
        self.capture_online(pane, "SEVEN.TXT")
        os.write(self.peer, b"\xc1\xe2c \xb0k\r\n")
        pane.wait_for("Abc 0k")
        self.assertEqual(self.write_capture(pane, "SEVEN.TXT"), b"Abc 0k\r\n")

    def test_a_fast_speed_reaches_the_pty_and_comes_back_from_a_parameter_file(self):
        pane = self.start(self.pair.a)
        pane.keys("p", "PARAMETER MENU")
        pane.keys("b", "Enter new value:")
        pane.keys("230400\r", "Baud Rate           = 230400")
        self.assertEqual(speed_of(self.pair.a), b"230400")
        pane.keys("b", "Enter new value:")
        pane.keys("76800\r", "Illegal Value")
        pane.wait_for("Baud Rate           = 230400")
        self.assertEqual(speed_of(self.pair.a), b"230400", "a refused speed leaves the line alone")
        pane.keys("x", "MAIN MENU")
        pane.keys("s", "Enter Filename:")
        pane.keys("FAST\r", "Enter Access Password")
        pane.keys("\r", "MAIN MENU")
        pane.keys("x", "Are you sure")
        pane.keys("y")
        pane.close()

        subprocess.run(["stty", "-F", self.pair.a, "9600"], check=True)
        # A device, a parameter file and the first key, each keeping its meaning.
        again = self.start(self.pair.a, "FAST", "P")
        again.wait_for("Baud Rate           = 230400")
        self.assertEqual(speed_of(self.pair.a), b"230400")


if __name__ == "__main__":
    unittest.main()
