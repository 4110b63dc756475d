"""Capture with flow control on a real pty: a sender that honours XOFF/XON
sends 1 MiB, and the capture file holds exactly what was sent, less the
filtered Ctrl-Z bytes; and a shell that ignores XOFF floods the line with
`seq`, which reaches the screen and the file whole, every line end with it.

Run with --peer COUNT SEED DONEFILE, this file is the sender itself: ZARN
starts it on its line (exec:), it waits for an "S", then sends COUNT bytes,
stopping at every XOFF until XON, and writes DONEFILE when all are out."""

import os
import random
import select
import sys
import time
import tty
import unittest

from zarnlib import Workdir, Zarn

MENU_PROMPT = b"Enter option (? for help): "
SUBMENU_PROMPT = b"Enter Option (? for help): "
TOTAL = 1024 * 1024
SEED = 1234
XOFF, XON = 0x13, 0x11


def sample(count, seed):
    """Seven-bit text without NUL (a NUL is never captured) and with a few
    Ctrl-Z bytes (filtered by default)."""
    rng = random.Random(seed)
    alphabet = bytes(range(1, 128))
    data = bytearray(rng.choice(alphabet) for _ in range(count))
    for i in range(0, count, 997):
        data[i] = 0x1A
    return bytes(data)


def run_peer(count, seed, donefile):
    fd = 0
    tty.setraw(fd)
    os.set_blocking(1, True)
    data = sample(count, seed)
    while os.read(fd, 1) != b"S":
        pass
    sent = 0
    held = False
    while sent < count:
        ready, _, _ = select.select([fd], [], [], 0 if not held else 1.0)
        if ready:
            for b in os.read(fd, 1024):
                if b == XOFF:
                    held = True
                elif b == XON:
                    held = False
            continue
        if held:
            continue
        chunk = data[sent:sent + 256]
        sent += os.write(1, chunk)
    with open(donefile, "w") as f:
        f.write("done")
    while True:  # keep the line up until ZARN hangs up
        if not os.read(fd, 1024):
            break


class CaptureWithFlowControl(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.zarn = None

    def tearDown(self):
        if self.zarn:
            self.zarn.kill()
        self.work.cleanup()

    def test_a_megabyte_held_by_xoff_is_captured_whole(self):
        done = self.work.file("sender.done")
        peer = "exec:%s %s --peer %d %d %s" % (sys.executable, os.path.abspath(__file__), TOTAL, SEED, done)
        record = self.work.install("--port", "COM1", "--line", peer, "--emulation", "")
        self.zarn = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        s = self.zarn
        self.zarn.expect(MENU_PROMPT)
        # Each flush waits a second of quiet; a fast loop constant makes that
        # second short, so that 500 flushes fit in the test's time.
        s.step("T", b"(? for help): ")
        s.step("M", b"value: ")
        s.step("2\r", b"Hit <CR> to start 10 second test")
        s.step("\r", b"End of test - type <CR> to continue")
        s.step("\r", b"(? for help): ")
        s.step("X", MENU_PROMPT)
        s.step("D", SUBMENU_PROMPT)
        s.step("C", b"Enter Filename:")
        s.step("cap.txt\r", b"Capture Mode        = ON     File = A:CAP     .TXT")
        s.step("X", MENU_PROMPT)
        s.step("G", b"Now resuming previous call\r\n")
        self.zarn.send("S")
        end = time.time() + 50
        while not os.path.exists(done):
            self.assertLess(time.time(), end, "the sender did not finish")
            self.zarn.read(0.2)
        # Let the last bytes come through, then exit: the exit writes the file.
        quiet_since = time.time()
        while time.time() - quiet_since < 1.0:
            if self.zarn.read(0.1):
                quiet_since = time.time()
        s.step("\x1d", MENU_PROMPT)  # the installed escape trigger, ^]
        s.step("X", b"Are you sure (Y/N)? ")
        s.step("Y", b"Hangup (Y/N)? ")
        self.zarn.send("Y")
        self.assertEqual(self.zarn.wait(), 0)

        with open(self.work.file("CAP.TXT"), "rb") as f:
            captured = f.read()
        self.assertEqual(len(captured) % 128, 0)
        captured = captured.rstrip(b"\x1a")
        expected = sample(TOTAL, SEED).replace(b"\x1a", b"")
        self.assertEqual(len(captured), len(expected))
        self.assertEqual(captured, expected)
        self.assertNotIn(b"Capture Buffer Overflow", self.zarn.output)


class CaptureOfAFloodThatIgnoresXoff(unittest.TestCase):
    LAST = 30000

    def setUp(self):
        self.work = Workdir()
        self.zarn = None

    def tearDown(self):
        if self.zarn:
            self.zarn.kill()
        self.work.cleanup()

    def test_seq_from_a_shell_reaches_screen_and_file_whole(self):
        # A shell on the line's pty that ignores XOFF (-ixon); it waits for a
        # line so that capture is on before the flood starts.
        shell = "stty -ixon -echo; echo ready; read go; seq 1 %d; exec cat >/dev/null" % self.LAST
        record = self.work.install("--port", "COM1", "--line", "exec:" + shell, "--emulation", "")
        self.zarn = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        s = self.zarn
        s.expect(MENU_PROMPT)
        s.step("D", SUBMENU_PROMPT)
        # The indicator would stand after each LF on the screen.
        s.step("I", b"Capture Indicator   = OFF")
        s.step("C", b"Enter Filename:")
        s.step("seq.txt\r", b"Capture Mode        = ON     File = A:SEQ     .TXT")
        s.step("X", MENU_PROMPT)
        s.step("G", b"ready\r\n")
        s.mark = len(s.output)
        s.send("\r")
        s.wait_for(b"%d\r\n" % self.LAST, timeout=60)
        flood = b"".join(b"%d\r\n" % i for i in range(1, self.LAST + 1))
        shown = s.output[s.mark - len(flood):s.mark]
        self.assertEqual(shown, flood, "every line on the screen, line ends and all")

        s.step("\x1d", MENU_PROMPT)  # the installed escape trigger, ^]
        s.step("D", SUBMENU_PROMPT)
        s.step("W", b"Capture complete. Now closing file A:SEQ     .TXT")
        expected = b"ready\r\n" + flood
        path = self.work.file("SEQ.TXT")
        closed_size = (len(expected) // 128 + 1) * 128
        end = time.time() + 20
        while not os.path.exists(path) or os.path.getsize(path) < closed_size:
            self.assertLess(time.time(), end, "the capture file did not reach its size")
            s.read(0.1)
        with open(path, "rb") as f:
            captured = f.read()
        self.assertEqual(len(captured), closed_size)
        captured = captured.rstrip(b"\x1a")
        self.assertEqual(len(captured), len(expected))
        self.assertEqual(captured, expected)
        self.assertNotIn(b"Capture Buffer Overflow", s.output)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        run_peer(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        unittest.main()
