#!/usr/bin/env python3
"""How many Kermit transfers get through a noisy line: ZARN and C-Kermit
through the fault relay of the reliability tests (drops, corruptions and
duplicates, 0.1% of bytes each, each way), with 31-packet windows of
200-byte packets, several runs in lanes at once. Half the runs receive from
C-Kermit's SEND, half send to its RECEIVE. A run counts as delivered when
ZARN reports the file done and the file that arrived is the one sent; a
damaged file reported good would be a failure of the check, and is counted
and shown apart (it must stay 0).

Prints rows of the bench table: name | ZARN | peer | ratio."""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import (COMMAND_PROMPT, COMMAND_TRIGGER, FAULT_RATE, RESUMING, RelayedLine, Workdir, ckermit,  # noqa: E402
                     start_zarn, strip_ansi)

# BENCH_QUICK=1: 32 KiB files, four runs each way, all eight at once: some
# 400 faults a run, and the whole in well under a minute.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
RUNS = int(os.environ.get("ZARN_BENCH_KERMIT_NOISE_RUNS", "4"))  # each way
FILE_KIB = int(os.environ.get("ZARN_BENCH_KERMIT_NOISE_KIB", "32" if QUICK else "1024"))
# A directory for the screen of each run that was not delivered.
KEEP = os.environ.get("ZARN_BENCH_KERMIT_NOISE_KEEP")
WINDOWS = "set window 31, set receive packet-length 200, set send packet-length 200, set streaming off, "
RUN_LIMIT = 120 if QUICK else 900  # seconds; a run still going then counts as not delivered


def one_run(direction, seed):
    """(delivered, damaged reported good, faults, seconds, screen)."""
    work = Workdir()
    procs = []
    peer = None
    line = RelayedLine(work, seed=seed, seconds=RUN_LIMIT + 60)
    peerdir = work.file("peer")
    os.mkdir(peerdir)
    started = time.time()
    try:
        z = start_zarn(work, line.near.a, procs)
        z.step("g", b"Now resuming previous call\r\n")
        z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        z.step("PROT KERMIT/I\r", b"\r\n")
        data = os.urandom(FILE_KIB * 1024)
        if direction == "send":
            with open(work.file("DATA.BIN"), "wb") as f:
                f.write(data)
            peer = ckermit(line.far.b, peerdir, WINDOWS + "receive")
            time.sleep(0.5)
            z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
            z.step("SEND DATA.BIN\r", b"Current Protocol = ")
            arrived, done = os.path.join(peerdir, "DATA.BIN"), b"\r\nFile Sent\r\n"
        else:
            with open(os.path.join(peerdir, "DATA.BIN"), "wb") as f:
                f.write(data)
            z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
            z.step("RECV\r", b"Current Protocol = ")
            peer = ckermit(line.far.b, peerdir, WINDOWS + "send DATA.BIN")
            arrived, done = work.file("DATA.BIN"), b"\r\nFile Received\r\n"
        start = z.mark
        try:
            z.expect(RESUMING, timeout=RUN_LIMIT, since=start)
        except AssertionError:
            pass
        seconds = time.time() - started
        try:
            peer.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        shown = strip_ansi(z.output[start:])
        reported = done in shown
        same = False
        if os.path.exists(arrived):
            with open(arrived, "rb") as f:
                same = f.read() == data
        return reported and same, reported and not same, line.relay.faults, seconds, z.output
    finally:
        for p in procs:
            p.kill()
        if peer is not None and peer.poll() is None:
            peer.kill()
            peer.wait()
        line.hang_up()
        work.cleanup()


def main():
    jobs = [(direction, seed) for seed in range(RUNS) for direction in ("receive", "send")]
    results = []
    lock = threading.Lock()

    def lane():
        while True:
            with lock:
                if not jobs:
                    return
                direction, seed = jobs.pop(0)
            try:
                outcome = one_run(direction, seed)
            except Exception as e:  # a run that could not even start counts as not delivered
                outcome = (False, False, 0, 0.0, repr(e).encode())
            with lock:
                results.append((direction, seed) + outcome)
                print("%s run %d: %s, %d faults, %.0f s" % (direction, seed, "delivered" if outcome[0] else
                      "DAMAGED FILE REPORTED GOOD" if outcome[1] else "not delivered", outcome[2], outcome[3]),
                      file=sys.stderr, flush=True)
                if not outcome[0] and KEEP:
                    with open(os.path.join(KEEP, "%s-%d.screen" % (direction, seed)), "wb") as f:
                        f.write(outcome[4])

    lanes = [threading.Thread(target=lane) for _ in range(min(8, len(jobs)))]
    for t in lanes:
        t.start()
    for t in lanes:
        t.join()
    damaged = sum(r[3] for r in results)
    print("%d KiB Kermit with C-Kermit through a relay with %.1f%% drops, corruptions and duplicates each; "
          "%d damaged files reported good" % (FILE_KIB, FAULT_RATE * 100, damaged), file=sys.stderr)
    for direction, label in (("receive", "from C-Kermit SEND"), ("send", "to C-Kermit RECEIVE")):
        rs = [r for r in results if r[0] == direction]
        good = sum(r[2] for r in rs)
        mean = sum(r[5] for r in rs if r[2]) / good if good else 0
        name = "Kermit %d KiB %s through the fault relay (delivered, mean s)" % (FILE_KIB, label)
        print("%s | %s | - | -" % (name, "%d of %d, %.0f s" % (good, len(rs), mean) if damaged == 0 else "failed"))
    return 0 if damaged == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
