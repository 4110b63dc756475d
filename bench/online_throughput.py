#!/usr/bin/env python3
"""Online-mode benchmarks: received text through the online loop to the host
terminal with the built-in console module, fed through a pty as fast as the
feeder can write, side by side with picocom on the same feed (ASCII text,
CP437 art shown as its glyphs, UTF-8 text passed through); and the CPU that
an idle online loop costs. Prints rows of the bench table:
name | ZARN | peer | ratio. Each program gets the same feed on the same line
and is timed the same way, from the first byte of the feed on its screen to
the last; the runs take turns, and each side's best run counts (a shared
machine only ever slows a run down); the medians go to the log.
BENCH_QUICK=1 feeds less."""

import os
import pty
import select
import statistics
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import ZARN, Workdir, Zarn  # noqa: E402

MENU_TAIL = b"Enter option (? for help): "
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
FEED_BYTES = (8 if QUICK else 64) * 1024 * 1024
RUNS = 3 if QUICK else 5
IDLE_RUNS = 1 if QUICK else 3
IDLE_SECONDS = 3 if QUICK else 10
BEGIN, END = b"<<begin>>", b"<<end>>"


def ascii_line():
    return b"".join(bytes([32 + (i * 7) % 95]) for i in range(78)) + b"\r\n"


def cp437_line():
    # Bulletin-board art: colour changes, box drawing and shades, some words.
    art = bytes([0xC9] + [0xCD] * 20 + [0xBB]) + b" \x1b[1;33m" + bytes([0xB0, 0xB1, 0xB2, 0xDB] * 4)
    return art + b"\x1b[0m Caf\x82 " + bytes([0xBA, 0x20, 0xC4] * 6) + b"\r\n"


def utf8_line():
    return ("Grüße, naïve café — κόσμε ✓ │ ".encode() + b"plain words and numbers 12345\r\n")


def text_feed(line, size):
    body = line * (size // len(line))
    return BEGIN + body + END


def zarn_supports(option):
    out = subprocess.run([ZARN, "--help"], capture_output=True).stdout
    return option.encode() in out


class Terminal:
    """A program on a pty of its own; its output is only counted."""

    def __init__(self, fd):
        self.fd = fd
        self.tail = b""

    def time_feed(self, feed_fd, data, timeout=120):
        """Writes data to feed_fd while reading the program's output;
        answers the seconds from the first byte shown to the last."""
        os.set_blocking(feed_fd, False)
        sent = 0
        began = None
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            writers = [feed_fd] if sent < len(data) else []
            readable, writable, _ = select.select([self.fd], writers, [], 1.0)
            if writable:
                try:
                    sent += os.write(feed_fd, data[sent:sent + 65536])
                except BlockingIOError:
                    pass
            if readable:
                try:
                    chunk = os.read(self.fd, 1 << 20)
                except OSError:
                    break
                if began is None:
                    window = self.tail + chunk
                    if BEGIN in window:
                        began = time.monotonic()
                if END in self.tail + chunk:
                    return time.monotonic() - began
                self.tail = (self.tail + chunk)[-32:]
        raise RuntimeError("the feed did not come through")


def drain(fd, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                os.read(fd, 1 << 20)
            except OSError:
                return


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def zarn_online(work, record, extra=()):
    z = Zarn(["--install", record, *extra], work.path, env={"ZARN_LOCK_DIR": work.lockdir})
    z.expect(MENU_TAIL, timeout=10)
    z.send("g")
    z.expect(b"Now resuming previous call\r\n", timeout=10)
    return z


def picocom(device):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("picocom", ["picocom", "--quiet", "--nolock", "--baud", "38400", device])
    drain(fd, 0.5)
    return pid, fd


def time_zarn(work, record, extra, feed, data):
    z = zarn_online(work, record, extra)
    try:
        return len(data) / Terminal(z.fd).time_feed(feed, data) / 1e6
    finally:
        z.kill()


def time_picocom(device, feed, data):
    pid, fd = picocom(device)
    try:
        return len(data) / Terminal(fd).time_feed(feed, data) / 1e6
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)


def main():
    work = Workdir()
    # The line is a pty whose master the feeder holds: nothing between the
    # feeder and the program but the kernel.
    feed, line = os.openpty()
    tty.setraw(line)
    device = os.ttyname(line)
    record = work.install("--port", "COM1", "--line", "tty:" + device, "--emulation", "")
    kinds = [("ASCII", ascii_line(), None), ("CP437", cp437_line(), "cp437"), ("UTF-8", utf8_line(), "utf8")]
    charset_option = zarn_supports("--charset")
    try:
        for kind, line_text, charset in kinds:
            data = text_feed(line_text, FEED_BYTES)
            # 8-bit text needs a line of 8 data bits.
            extra = ["--charset", charset, "--bits", "8N1"] if charset and charset_option else []
            zarn_rates, picocom_rates = [], []
            sides = [(zarn_rates, lambda: time_zarn(work, record, extra, feed, data)),
                     (picocom_rates, lambda: time_picocom(device, feed, data))]
            for run in range(RUNS):
                # The two take turns at going first, so that neither always
                # meets the machine as the other left it.
                for rates, timed in sides if run % 2 == 0 else sides[::-1]:
                    rates.append(timed())
            zarn_rate, peer_rate = max(zarn_rates), max(picocom_rates)
            print("%s: ZARN %s MB/s (median %.1f), picocom %s MB/s (median %.1f)"
                  % (kind, " ".join("%.1f" % r for r in zarn_rates), statistics.median(zarn_rates),
                     " ".join("%.1f" % r for r in picocom_rates), statistics.median(picocom_rates)), file=sys.stderr)
            print("received %s text online to the host terminal (MB/s, best of %d, target >= 10; peer picocom) | %.1f | %.1f | %.2f"
                  % (kind, RUNS, zarn_rate, peer_rate, zarn_rate / peer_rate), flush=True)

        idle = []
        for _ in range(IDLE_RUNS):
            z = zarn_online(work, record)
            try:
                time.sleep(0.5)
                c0 = cpu_seconds(z.pid)
                time.sleep(IDLE_SECONDS)
                idle.append((cpu_seconds(z.pid) - c0) / IDLE_SECONDS * 100)
            finally:
                z.kill()
        print("idle online loop, %d s with nothing arriving (%% of a core, target < 1) | %.2f | - | %.2f"
              % (IDLE_SECONDS, statistics.median(idle), statistics.median(idle) / 1.0))
    finally:
        os.close(feed)
        os.close(line)
        work.cleanup()


if __name__ == "__main__":
    main()
