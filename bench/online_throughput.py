#!/usr/bin/env python3
"""Online-mode benchmarks: received text through the online loop to the host
terminal with the built-in console module, fed through a pty as fast as the
feeder can write, side by side with picocom on the same feed; and the CPU
that an idle online loop costs. Prints rows of the bench table:
name | ZARN | peer | ratio."""

import os
import pty
import select
import statistics
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import Workdir, Zarn  # noqa: E402

MENU_TAIL = b"Enter option (? for help): "
FEED_BYTES = 64 * 1024 * 1024
RUNS = 3
BEGIN, END = b"<<begin>>", b"<<end>>"


def text_feed(size):
    line = b"".join(bytes([32 + (i * 7) % 95]) for i in range(78)) + b"\r\n"
    body = line * (size // len(line))
    return BEGIN + body + END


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


def zarn_online(work, record):
    z = Zarn(["--install", record], work.path, env={"ZARN_LOCK_DIR": work.lockdir})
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


def main():
    work = Workdir()
    # The line is a pty whose master the feeder holds: nothing between the
    # feeder and the program but the kernel.
    feed, line = os.openpty()
    tty.setraw(line)
    device = os.ttyname(line)
    record = work.install("--port", "COM1", "--line", "tty:" + device, "--emulation", "")
    data = text_feed(FEED_BYTES)
    try:
        zarn_rates, picocom_rates = [], []
        for _ in range(RUNS):
            z = zarn_online(work, record)
            try:
                zarn_rates.append(len(data) / Terminal(z.fd).time_feed(feed, data) / 1e6)
            finally:
                z.kill()
            pid, fd = picocom(device)
            try:
                picocom_rates.append(len(data) / Terminal(fd).time_feed(feed, data) / 1e6)
            finally:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                os.close(fd)
        zarn_rate, peer_rate = statistics.median(zarn_rates), statistics.median(picocom_rates)
        print("received text online to the host terminal (MB/s, target >= 10; peer picocom) | %.1f | %.1f | %.2f"
              % (zarn_rate, peer_rate, zarn_rate / peer_rate))

        idle = []
        for _ in range(RUNS):
            z = zarn_online(work, record)
            try:
                time.sleep(0.5)
                c0 = cpu_seconds(z.pid)
                time.sleep(10)
                idle.append((cpu_seconds(z.pid) - c0) / 10 * 100)
            finally:
                z.kill()
        print("idle online loop, 10 s with nothing arriving (%% of a core, target < 1) | %.2f | - | %.2f"
              % (statistics.median(idle), statistics.median(idle) / 1.0))
    finally:
        os.close(feed)
        os.close(line)
        work.cleanup()


if __name__ == "__main__":
    main()
