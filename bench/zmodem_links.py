#!/usr/bin/env python3
"""ZMODEM over two constrained links made by the relay of the e2e tests: a
paced serial line (11,520 bytes a second each way, as 115,200 8N1, little
in flight) and a long network path (1 MB a second, 100 ms each way, 128 KiB
in flight). On each: ZARN to rz and sz to ZARN, each against sz to rz over
the same kind of link. The kinds of run take turns, so that a change in the
machine's load falls on all of them alike; the best and the median of the
runs are shown, the ratio of the best times (target <= 1.0), and each
side's efficiency: the file's bytes over the best time at the link's rate.
sz to rz is timed to sz's exit (rz waits for an "OO" that its own exit
flush can lose), ZARN's runs to the moment it shows the batch done.
1 MiB and 3 runs; BENCH_QUICK=1 makes 128 KiB on the paced line (1 MiB
there takes a minute and a half) and 2 runs. Prints rows: name | ZARN |
peer | ratio."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xfer_bench import read_until, sender_and_receiver_dirs, wait_exit  # noqa: E402
from zarnlib import LinkRelay, RelayedLine, Workdir, open_transfer_menu, start_peer, start_zarn  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "2" if QUICK else "3"))
TIMEOUT = 240  # a run that takes longer counts as failed

# name, rate (bytes a second each way), delay each way (s), bytes in flight, file size
LINKS = (
    ("paced 11520 B/s", 11520, 0.0, 4096, (128 if QUICK else 1024) * 1024),
    ("100 ms at 1 MB/s", 1000000, 0.1, 128 * 1024, 1024 * 1024),
)


def relayed_line(work, rate, delay, in_flight):
    """ZARN's (or sz's) pty pair, near.a, and the peer's, far.b, joined by the relay."""
    return RelayedLine(work, seed=0, seconds=TIMEOUT + 30, relay=LinkRelay.factory(rate, delay, in_flight))


def read_file(directory, name):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def end_receiver(rx):
    """rz has the whole file once its sender has ended, though it may still
    wait for an "OO" that its own flush lost."""
    try:
        rx.wait(timeout=5)
    except subprocess.TimeoutExpired:
        rx.kill()
        rx.wait()


def lrzsz_pair(data, link):
    """sz to rz: seconds until sz ends with the file sent."""
    work = Workdir()
    line = relayed_line(work, *link)
    try:
        src, dst = sender_and_receiver_dirs(work, "out.bin", data)
        start = time.time()
        rx = start_peer(["rz", "-q"], line.far.b, dst)
        tx = start_peer(["sz", "-q", "out.bin"], line.near.a, src)
        ok = wait_exit(tx, TIMEOUT) == 0
        elapsed = time.time() - start
        end_receiver(rx)
        ok = ok and read_file(dst, "out.bin") == data
        return elapsed if ok else None
    finally:
        line.hang_up()
        work.cleanup()


def zarn_to_rz(data, link):
    """ZARN to rz: seconds until ZARN shows every file sent."""
    work = Workdir()
    line = relayed_line(work, *link)
    procs = []
    try:
        with open(work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        z = start_zarn(work, line.near.a, procs)
        open_transfer_menu(z, "pz")
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("data.bin", pause=0)
        start = time.time()
        os.write(z.fd, b"\r")
        rx = start_peer(["rz", "-q"], line.far.b, peerdir)
        procs.append(rx)
        mark = len(z.output)
        if not read_until(z, b"All Files Sent", mark, TIMEOUT):
            return None
        elapsed = time.time() - start
        end_receiver(rx)
        ok = read_file(peerdir, "DATA.BIN") == data
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        line.hang_up()
        work.cleanup()


def sz_to_zarn(data, link):
    """sz to ZARN: seconds until ZARN shows every file received."""
    work = Workdir()
    line = relayed_line(work, *link)
    procs = []
    try:
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        with open(os.path.join(peerdir, "out.bin"), "wb") as f:
            f.write(data)
        z = start_zarn(work, line.near.a, procs)
        open_transfer_menu(z, "pz")
        z.send("r", pause=0)
        start = time.time()
        tx = start_peer(["sz", "-q", "out.bin"], line.far.b, peerdir)
        procs.append(tx)
        mark = len(z.output)
        if not read_until(z, b"All Files Received", mark, TIMEOUT):
            return None
        elapsed = time.time() - start
        ok = read_file(work.path, "OUT.BIN") == data
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        line.hang_up()
        work.cleanup()


def summary(times):
    """The best time and the text "best/median" in seconds."""
    good = [t for t in times if t is not None]
    if not good:
        return None, "failed %d" % len(times)
    text = "%.2f/%.2f" % (min(good), statistics.median(good))
    if len(good) < len(times):
        text += " (%d failed)" % (len(times) - len(good))
    return min(good), text


def efficiency(size, seconds, rate):
    return "-" if seconds is None else "%.2f" % (size / (seconds * rate))


def main():
    runners = (("sz -> rz", lrzsz_pair), ("ZARN -> rz", zarn_to_rz), ("sz -> ZARN", sz_to_zarn))
    for name, rate, delay, in_flight, size in LINKS:
        data = os.urandom(size)
        link = (rate, delay, in_flight)
        times = {runner: [] for runner, _ in runners}
        for run in range(RUNS):
            for runner, function in runners:
                t = function(data, link)
                times[runner].append(t)
                shown = "failed" if t is None else "%.2f s" % t
                print("ZMODEM %s %s, run %d: %s" % (name, runner, run + 1, shown), file=sys.stderr, flush=True)
        peer_best, peer_text = summary(times["sz -> rz"])
        for runner, _ in runners[1:]:
            best, text = summary(times[runner])
            ratio = "%.2f" % (best / peer_best) if best is not None and peer_best is not None else "-"
            print("ZMODEM %d KiB %s: %s vs sz -> rz (s, best/median of %d; efficiency %s vs %s) | %s | %s | %s" %
                  (size // 1024, name, runner, RUNS, efficiency(size, best, rate),
                   efficiency(size, peer_best, rate), text, peer_text, ratio), flush=True)


if __name__ == "__main__":
    main()
