#!/usr/bin/env python3
"""Foundation benchmarks: start-up time to the first menu, and idle CPU at the
main menu and online with nothing arriving. Prints rows of the bench table:
name | ZARN | peer | ratio (no peer here: the target stands in its column)."""

import os
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import PtyPair, Workdir, Zarn  # noqa: E402

MENU_TAIL = b"Enter option (? for help): "
# BENCH_QUICK=1: idle CPU over one 3-second look each way, not three of 10.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
RUNS = 5
IDLE_RUNS = 1 if QUICK else 3
IDLE_SECONDS = 3 if QUICK else 10


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def read_until(z, pattern, timeout=10):
    """Reads ZARN's screen until pattern has arrived, and no longer: the
    session's own expect reads on for a 50 ms window after it, which would
    be charged to the start-up."""
    mark = len(z.output)
    end = time.monotonic() + timeout
    while pattern not in z.output[mark:]:
        left = end - time.monotonic()
        if left <= 0 or not select.select([z.fd], [], [], left)[0]:
            raise AssertionError("did not see %r; output was:\n%r" % (pattern, z.output[-2000:]))
        chunk = os.read(z.fd, 65536)
        if not chunk:
            raise AssertionError("ZARN ended before %r" % pattern)
        z.output += chunk


def start(work, record, pair):
    return Zarn(["--install", record], work.path, env={"ZARN_LOCK_DIR": work.lockdir})


def main():
    work = Workdir()
    pair = PtyPair(work.path)
    record = work.install("--port", "COM1", "--line", "tty:" + pair.a, "--emulation", "")
    try:
        # Start-up with the default settings saved as ZARN.PAR: without the
        # file, the "Unable to find file" message holds the screen for its
        # 2-second pause, as it must.
        z = start(work, record, pair)
        z.expect(MENU_TAIL, timeout=10)
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("ZARN\r")
        z.expect(b"(or <CR> for None): ")
        z.send("\r")
        z.expect(MENU_TAIL + b"S", timeout=10)
        z.kill()
        startup = []
        for _ in range(RUNS):
            t0 = time.monotonic()
            z = start(work, record, pair)
            read_until(z, MENU_TAIL)
            startup.append(time.monotonic() - t0)
            z.kill()
        print("start-up to the main menu (ms, target < 100) | %.1f | - | %.2f"
              % (statistics.median(startup) * 1000, statistics.median(startup) * 1000 / 100))

        idle = []
        online = []
        for _ in range(IDLE_RUNS):
            z = start(work, record, pair)
            z.expect(MENU_TAIL, timeout=10)
            c0 = cpu_seconds(z.pid)
            time.sleep(IDLE_SECONDS)
            idle.append((cpu_seconds(z.pid) - c0) / IDLE_SECONDS * 100)
            z.send("g")
            time.sleep(0.5)
            c0 = cpu_seconds(z.pid)
            time.sleep(IDLE_SECONDS)
            online.append((cpu_seconds(z.pid) - c0) / IDLE_SECONDS * 100)
            z.kill()
        print("idle CPU at the main menu (%% of a core, target < 1) | %.2f | - | %.2f"
              % (statistics.median(idle), statistics.median(idle) / 1.0))
        print("idle CPU online, nothing arriving (%% of a core, target < 1) | %.2f | - | %.2f"
              % (statistics.median(online), statistics.median(online) / 1.0))
    finally:
        pair.close()
        work.cleanup()


if __name__ == "__main__":
    main()
