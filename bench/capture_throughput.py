#!/usr/bin/env python3
"""Capture benchmark: received text through the online loop to the host
terminal with capture to a disk file on, beside the same feed with capture
off, in the same run, on the rig of online_throughput.py (a pty line whose
master the feeder holds, timed from the first byte of the feed on the
screen to the last). Two feeders: one that obeys XOFF/XON (it stops at the
stop character and goes on at the start character) and one that ignores
them. Each capture file must hold the feed byte for byte. Prints rows of
the bench table: name | capture on | capture off | ratio, the target being
a ratio of at least 0.5, and whether it holds. BENCH_QUICK=1 feeds less."""

import os
import select
import statistics
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
from online_throughput import BEGIN, END, ascii_line, drain, text_feed  # noqa: E402
from zarnlib import ESCAPE_TRIGGER, Workdir, Zarn  # noqa: E402

MENU_PROMPT = b"Enter option (? for help): "
SUBMENU_PROMPT = b"Enter Option (? for help): "
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
FEED_BYTES = (2 if QUICK else 16) * 1024 * 1024
RUNS = 2 if QUICK else 4
TARGET = 0.5
STOP, START = 0x13, 0x11
CAPTURE_NAME = "CAP.TXT"


def time_feed(screen_fd, feed_fd, data, obey, timeout=120):
    """Writes data to the line while reading the program's screen; an
    obedient feeder stops at the stop character until the start character.
    Answers the seconds from the first byte shown to the last, and how many
    stop characters came."""
    os.set_blocking(feed_fd, False)
    sent = 0
    began = None
    held = False
    stops = 0
    tail = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        writers = [feed_fd] if sent < len(data) and not held else []
        readable, writable, _ = select.select([screen_fd, feed_fd], writers, [], 1.0)
        if feed_fd in readable:
            try:
                for b in os.read(feed_fd, 4096):
                    if b == STOP:
                        stops += 1
                        held = obey
                    elif b == START:
                        held = False
            except BlockingIOError:
                pass
        if writable and not held:
            try:
                sent += os.write(feed_fd, data[sent:sent + 65536])
            except BlockingIOError:
                pass
        if screen_fd in readable:
            try:
                chunk = os.read(screen_fd, 1 << 20)
            except OSError:
                break
            window = tail + chunk
            if began is None and BEGIN in window:
                began = time.monotonic()
            if END in window:
                return time.monotonic() - began, stops
            tail = window[-32:]
    raise RuntimeError("the feed did not come through")


def online(work, record, capture):
    z = Zarn(["--install", record], work.path, env={"ZARN_LOCK_DIR": work.lockdir})
    z.expect(MENU_PROMPT, timeout=10)
    if capture:
        z.step("D", SUBMENU_PROMPT)
        z.step("C", b"Enter Filename:")
        z.step(CAPTURE_NAME.lower() + "\r", b"Capture Mode        = ON ")
        z.step("X", MENU_PROMPT)
    z.step("G", b"Now resuming previous call\r\n")
    return z


def captured_file(work, z, expected_length):
    """Closes the capture with W and answers the file once it has its size."""
    z.mark = len(z.output)
    z.step(ESCAPE_TRIGGER, MENU_PROMPT)
    z.step("D", SUBMENU_PROMPT)
    z.step("W", b"Now closing file")
    path = work.file(CAPTURE_NAME)
    closed = (expected_length // 128 + 1) * 128
    end = time.monotonic() + 60
    while not os.path.exists(path) or os.path.getsize(path) < closed:
        if time.monotonic() > end:
            raise RuntimeError("the capture file did not reach its size")
        z.read(0.1)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return data.rstrip(b"\x1a")


def timed_run(work, record, feed, data, capture, obey):
    """MB/s for one run; with capture, whether the file holds the feed."""
    drain(feed, 0.1)  # what an earlier run left on the line
    z = online(work, record, capture)
    try:
        seconds, stops = time_feed(z.fd, feed, data, obey)
        exact = None
        if capture:
            exact = captured_file(work, z, len(data)) == data
        return len(data) / seconds / 1e6, stops, exact
    finally:
        z.kill()


def main():
    work = Workdir()
    feed, line = os.openpty()
    tty.setraw(line)
    record = work.install("--port", "COM1", "--line", "tty:" + os.ttyname(line), "--emulation", "")
    data = text_feed(ascii_line(), FEED_BYTES)
    all_exact = True
    try:
        for peer, obey in (("obeys XOFF", True), ("ignores XOFF", False)):
            on, off, stops, exact = [], [], 0, True
            sides = [(off, False), (on, True)]
            for run in range(RUNS):
                for rates, capture in sides if run % 2 == 0 else sides[::-1]:
                    rate, run_stops, run_exact = timed_run(work, record, feed, data, capture, obey)
                    rates.append(rate)
                    stops += run_stops
                    if run_exact is False:
                        exact = False
            all_exact = all_exact and exact
            best_on, best_off = max(on), max(off)
            ratio = best_on / best_off
            holds = ratio >= TARGET and exact
            print("peer %s: capture on %s MB/s (median %.1f), off %s MB/s (median %.1f), %d stop characters, "
                  "files %s" % (peer, " ".join("%.1f" % r for r in on), statistics.median(on),
                                " ".join("%.1f" % r for r in off), statistics.median(off), stops,
                                "byte-exact" if exact else "NOT EXACT"), file=sys.stderr)
            print("received text with capture to a file, peer %s (MB/s, best of %d, %.0f MiB; peer: capture off; "
                  "target ratio >= %.1f and exact files: %s) | %.1f | %.1f | %.2f"
                  % (peer, RUNS, FEED_BYTES / 1048576, TARGET, "holds" if holds else "FAILS",
                     best_on, best_off, ratio), flush=True)
    finally:
        os.close(feed)
        os.close(line)
        work.cleanup()
    if not all_exact:
        sys.exit(1)


if __name__ == "__main__":
    main()
