#!/usr/bin/env python3
"""XMODEM throughput over a socat pty pair: 4 MiB from ZARN to lrzsz rx and
from lrzsz sx to ZARN, each against sx to rx over the same kind of pair, in
CRC and in checksum mode. Several runs; the best and the median are shown,
and the ratio of the best times (target <= 1.0). Prints rows of the bench
table: name | ZARN | peer | ratio."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from test_xfer_lrzsz import open_transfer_menu, start_peer, start_zarn  # noqa: E402
from zarnlib import PtyPair, Workdir  # noqa: E402

# 4 MiB unless told otherwise (ZARN_BENCH_XFER_KIB); lrzsz to lrzsz alone can
# take minutes on a pty here, as rx throws away input after each answer.
SIZE = int(os.environ.get("ZARN_BENCH_XFER_KIB", "4096")) * 1024
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "3"))
TIMEOUT = 240  # a run that takes longer counts as failed, so the whole fits run-bench.sh


def lrzsz_pair(data, crc):
    """sx to rx: seconds until rx ends with the file."""
    work = Workdir()
    pair = PtyPair(work.path)
    try:
        src = os.path.join(work.path, "src")
        dst = os.path.join(work.path, "dst")
        os.mkdir(src)
        os.mkdir(dst)
        with open(os.path.join(src, "out.bin"), "wb") as f:
            f.write(data)
        start = time.time()
        rx = start_peer(["rx", "-b", "-q"] + (["-c"] if crc else []) + ["got.bin"], pair.b, dst)
        sx = start_peer(["sx", "-b", "-q", "out.bin"], pair.a, src)
        try:
            ok = rx.wait(timeout=TIMEOUT) == 0
        except subprocess.TimeoutExpired:
            rx.kill()
            ok = False
        elapsed = time.time() - start
        sx.kill()
        sx.wait()
        return elapsed if ok else None
    finally:
        pair.close()
        work.cleanup()


def zarn_to_rx(data, crc):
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
        try:
            ok = rx.wait(timeout=TIMEOUT) == 0
        except subprocess.TimeoutExpired:
            rx.kill()
            ok = False
        elapsed = time.time() - start
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        pair.close()
        work.cleanup()


def sx_to_zarn(data, crc):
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
        z.send("in.bin\r", pause=0)
        start = time.time()
        sx = start_peer(["sx", "-b", "-q", "out.bin"], pair.b, peerdir)
        try:
            z.expect(b"All Files Received", timeout=TIMEOUT)
        except AssertionError:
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


def measure(run, data, crc):
    times = [run(data, crc) for _ in range(RUNS)]
    good = [t for t in times if t is not None]
    return good, len(times) - len(good)


def main():
    data = os.urandom(SIZE)
    for crc in (True, False):
        mode = "CRC" if crc else "checksum"
        peer, peer_failed = measure(lrzsz_pair, data, crc)
        for name, run in (("ZARN -> rx", zarn_to_rx), ("sx -> ZARN", sx_to_zarn)):
            ours, failed = measure(run, data, crc)
            if not ours or not peer:
                print("XMODEM %d KiB %s, %s (s, best/median) | failed %d | failed %d | -" %
                      (name, mode, failed, peer_failed))
                continue
            print("XMODEM %d KiB %s vs sx -> rx, %s (s, best/median of %d) | %.2f/%.2f | %.2f/%.2f | %.2f" %
                  (SIZE // 1024, name, mode, RUNS, min(ours), statistics.median(ours), min(peer), statistics.median(peer),
                   min(ours) / min(peer)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
