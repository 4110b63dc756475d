#!/usr/bin/env python3
"""XMODEM throughput over a socat pty pair: 4 MiB from ZARN to lrzsz rx and
from lrzsz sx to ZARN, each against sx to rx over the same kind of pair, in
CRC and in checksum mode. The three kinds of run take turns, so that a
change in the machine's load falls on all of them alike. The best and the
median of several runs are shown, and the ratio of the best times (target
<= 1.0): rx stalls for 5 s whenever a block comes in while it flushes its
input after an answer, so single runs of sx to rx swing by seconds (ZARN
sends such a block again after a few round trips).
Prints rows of the bench table: name | ZARN | peer | ratio; each run's
time goes to standard error."""

import os
import select
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import PtyPair, Workdir, open_transfer_menu, padded, start_peer, start_zarn  # noqa: E402

# 4 MiB and 5 runs unless told otherwise (ZARN_BENCH_XFER_KIB,
# ZARN_BENCH_RUNS); BENCH_QUICK=1 makes 512 KiB and 2 runs.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
SIZE = int(os.environ.get("ZARN_BENCH_XFER_KIB", "512" if QUICK else "4096")) * 1024
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "2" if QUICK else "5"))
TIMEOUT = 240  # a run that takes longer counts as failed, so the whole fits run-bench.sh


def read_until(z, text, since, timeout):
    """Reads ZARN's screen as it comes, as a terminal would (a screen nobody
    reads holds ZARN up at every flush), until `text` shows after `since`;
    the end is seen the moment it arrives, as a blocking wait sees a peer's
    exit. False if it did not come within `timeout` seconds."""
    end = time.time() + timeout
    while text not in z.output[since:]:
        left = end - time.time()
        if left <= 0:
            return False
        if not select.select([z.fd], [], [], left)[0]:
            continue
        try:
            chunk = os.read(z.fd, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        z.output += chunk
    return True


def wait_exit_reading(z, proc, timeout):
    """wait_exit on `proc` while a thread keeps reading ZARN's screen."""
    stop = threading.Event()

    def read():
        while not stop.is_set():
            if select.select([z.fd], [], [], 0.05)[0]:
                try:
                    chunk = os.read(z.fd, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                z.output += chunk

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        return wait_exit(proc, timeout)
    finally:
        stop.set()
        reader.join()


def wait_exit(proc, timeout):
    """The exit status of `proc`, seen the moment it ends; None if it ran
    past `timeout` seconds and was killed. (Popen.wait with a time-out
    polls, at intervals growing to 50 ms, which would add up to that much
    to a run timed by it.)"""
    expired = threading.Event()

    def expire():
        expired.set()
        proc.kill()

    timer = threading.Timer(timeout, expire)
    timer.start()
    try:
        status = proc.wait()
    finally:
        timer.cancel()
    return None if expired.is_set() else status


def sender_and_receiver_dirs(work, name, data):
    """Two folders in the work folder, the sender's holding `name` with `data`
    and the receiver's empty, for a run between two peers."""
    src = os.path.join(work.path, "src")
    dst = os.path.join(work.path, "dst")
    os.mkdir(src)
    os.mkdir(dst)
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    return src, dst


def lrzsz_pair(data, crc):
    """sx to rx: seconds until rx ends with the file."""
    work = Workdir()
    pair = PtyPair(work.path)
    try:
        src, dst = sender_and_receiver_dirs(work, "out.bin", data)
        start = time.time()
        rx = start_peer(["rx", "-b", "-q"] + (["-c"] if crc else []) + ["got.bin"], pair.b, dst)
        sx = start_peer(["sx", "-b", "-q", "out.bin"], pair.a, src)
        ok = wait_exit(rx, TIMEOUT) == 0
        elapsed = time.time() - start
        sx.kill()
        sx.wait()
        if ok:
            with open(os.path.join(dst, "got.bin"), "rb") as f:
                ok = f.read()[:len(data)] == data
        return elapsed if ok else None
    finally:
        pair.close()
        work.cleanup()


def zarn_to_rx(data, crc):
    """ZARN to rx: seconds until rx ends with the file (rx may flush its
    last ACK away as it exits, so ZARN's own end is not waited for)."""
    work = Workdir()
    pair = PtyPair(work.path)
    procs = []
    try:
        with open(work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        z = start_zarn(work, pair.a, procs)
        open_transfer_menu(z)
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("data.bin", pause=0)
        start = time.time()
        os.write(z.fd, b"\r")
        rx = start_peer(["rx", "-b", "-q"] + (["-c"] if crc else []) + ["got.bin"], pair.b, peerdir)
        ok = wait_exit_reading(z, rx, TIMEOUT) == 0
        elapsed = time.time() - start
        if ok:
            with open(os.path.join(peerdir, "got.bin"), "rb") as f:
                ok = f.read() == padded(data)
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        pair.close()
        work.cleanup()


def sx_to_zarn(data, crc):
    """sx to ZARN: seconds until ZARN shows the file received."""
    work = Workdir()
    pair = PtyPair(work.path)
    procs = []
    try:
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        with open(os.path.join(peerdir, "out.bin"), "wb") as f:
            f.write(data)
        z = start_zarn(work, pair.a, procs)
        open_transfer_menu(z, "c" if crc else "")
        z.send("r")
        z.expect(b"Enter Filename: ")
        z.send("in.bin", pause=0)
        start = time.time()
        os.write(z.fd, b"\r")
        sx = start_peer(["sx", "-b", "-q", "out.bin"], pair.b, peerdir)
        mark = len(z.output)
        if not read_until(z, b"All Files Received", mark, TIMEOUT):
            return None
        elapsed = time.time() - start
        sx.wait(timeout=10)
        with open(work.file("IN.BIN"), "rb") as f:
            ok = f.read()[:len(data)] == data
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        pair.close()
        work.cleanup()


RUNNERS = (("sx -> rx", lrzsz_pair), ("ZARN -> rx", zarn_to_rx), ("sx -> ZARN", sx_to_zarn))


def summary(times):
    good = [t for t in times if t is not None]
    if not good:
        return None, "failed %d" % len(times)
    text = "%.2f/%.2f" % (min(good), statistics.median(good))
    if len(good) < len(times):
        text += " (%d failed)" % (len(times) - len(good))
    return min(good), text


def main():
    data = os.urandom(SIZE)
    for crc in (True, False):
        mode = "CRC" if crc else "checksum"
        times = {name: [] for name, _ in RUNNERS}
        for run in range(RUNS):
            for name, runner in RUNNERS:
                t = runner(data, crc)
                times[name].append(t)
                print("%s, %s, run %d: %s" % (name, mode, run + 1, "failed" if t is None else "%.2f s" % t),
                      file=sys.stderr, flush=True)
        peer_best, peer_text = summary(times["sx -> rx"])
        for name in ("ZARN -> rx", "sx -> ZARN"):
            best, text = summary(times[name])
            ratio = "%.2f" % (best / peer_best) if best is not None and peer_best is not None else "-"
            print("XMODEM %d KiB %s vs sx -> rx, %s (s, best/median of %d) | %s | %s | %s" %
                  (SIZE // 1024, name, mode, RUNS, text, peer_text, ratio), flush=True)


if __name__ == "__main__":
    main()
