#!/usr/bin/env python3
"""How many 64 KiB XMODEM-CRC transfers get through a noisy line: lrzsz and
ZARN through the fault-injecting relay of the reliability test (drops,
corruptions and duplicates, 0.1% of bytes each, each way), in several lanes
at once for a fixed time. Half the lanes receive from `sx`, half send to
`rx -c`. A transfer counts as delivered when both ends report it done and
the file that arrived is the one sent; a damaged file reported good would be
a failure of the check, and is counted and shown apart (it must stay 0).

At 0.3% of faulty bytes a third of all blocks is hit, so each lane passes
only a few blocks a second; the counts behind the figures are printed.

Prints rows of the bench table: name | ZARN | peer | ratio."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import (ESCAPE_TRIGGER, FAULT_RATE, FaultyRelay, PtyPair, Workdir, open_transfer_menu,  # noqa: E402
                     padded, start_peer, start_zarn, strip_ansi)

# BENCH_QUICK=1: 8 KiB files in 8 lanes for 45 seconds instead of 64 KiB in
# 12 for 10 minutes: a transfer takes under a minute, not five, so the
# whole lasts a minute or two and still counts a dozen or more transfers.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
LANES = int(os.environ.get("ZARN_BENCH_NOISE_LANES", "8" if QUICK else "12"))
SECONDS = int(os.environ.get("ZARN_BENCH_NOISE_SECONDS", "45" if QUICK else "600"))
FILE_KIB = int(os.environ.get("ZARN_BENCH_NOISE_FILE_KIB", "8" if QUICK else "64"))
# A directory for the screen of each transfer that was not delivered.
KEEP = os.environ.get("ZARN_BENCH_NOISE_KEEP")
MAIN_MENU_TAIL = b"Enter option (? for help): "
RESUMING = b"\x07Resuming Link\r\n"
# A transfer still running this long after the bench's end is cut off and
# counted as not delivered (one of 64 KiB takes four to six minutes, one of
# 8 KiB well under one).
OVERRUN = 90 if QUICK else 600
# After the peer has ended, ZARN's receiver may still wait (it has no limit
# on header time-outs); ESC ends it this long after.
PEER_GONE_GRACE = 15


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = {"receive": 0, "send": 0}
        self.delivered = {"receive": 0, "send": 0}
        self.damaged = 0   # reported done with a file that differs: must stay 0
        self.faults = 0
        self.seconds = {"receive": 0.0, "send": 0.0}
        self.failures = []


def wait_for(z, mark, pattern, deadline, peer):
    peer_gone_at = None
    escaped = False
    while pattern not in z.output[mark:]:
        now = time.time()
        if now > deadline:
            return False
        if peer_gone_at is None and peer.poll() is not None:
            peer_gone_at = now
        if peer_gone_at is not None and not escaped and now - peer_gone_at > PEER_GONE_GRACE:
            os.write(z.fd, b"\x1b")
            escaped = True
        z.read(0.1)
    return True


def one_transfer(z, direction, run, work, peerdir, far):
    """Runs one transfer; answers (delivered, damaged, screen)."""
    data = os.urandom(FILE_KIB * 1024)
    name = "R%d.BIN" % run
    if direction == "receive":
        with open(os.path.join(peerdir, "out.bin"), "wb") as f:
            f.write(data)
        # The CRC option is a toggle: switched on once, for the lane's first run.
        open_transfer_menu(z, "c" if run == 1 else "")
        mark = len(z.output)
        z.send("r")
        z.expect(b"Enter Filename: ")
        z.send(name + "\r")
        peer = start_peer(["sx", "-b", "-q", "out.bin"], far.b, peerdir)
    else:
        with open(work.file(name), "wb") as f:
            f.write(data)
        open_transfer_menu(z)
        mark = len(z.output)
        z.send("s")
        z.expect(b"Enter Filename: ")
        got_name = "got%d.bin" % run  # rx takes no path with a directory in it
        got_path = os.path.join(peerdir, got_name)
        z.send(name + "\r")
        peer = start_peer(["rx", "-b", "-q", "-c", got_name], far.b, peerdir)
    ended = wait_for(z, mark, RESUMING, time.time() + SECONDS + OVERRUN, peer)
    try:
        status = peer.wait(timeout=30)
    except Exception:
        peer.kill()
        status = peer.wait()
    if not ended:
        raise AssertionError("ZARN did not end run %d (%s)" % (run, direction))
    shown = strip_ansi(z.output[mark:])
    if b" - using CRC\r\n" not in shown and b"Now " in shown:
        raise AssertionError("run %d (%s) went without CRC" % (run, direction))
    if direction == "receive":
        reported = b"\r\nFile Received\r\n" in shown
        path = work.file(name)
        got = open(path, "rb").read() if os.path.exists(path) else b""
        if os.path.exists(path):
            os.unlink(path)
        # sx fills the last block with 1Ah; 64 KiB is a whole number of blocks.
        good = got == data
        both = reported and status == 0
    else:
        reported = b"\r\nFile Sent\r\n" in shown
        got = open(got_path, "rb").read() if os.path.exists(got_path) else b""
        if os.path.exists(got_path):
            os.unlink(got_path)
        os.unlink(work.file(name))
        good = got == padded(data)
        both = reported and status == 0
    damaged = reported and not good
    return both and good, damaged, shown


def lane(number, end, tally):
    direction = "receive" if number % 2 == 0 else "send"
    work = Workdir()
    procs = []
    os.mkdir(work.file("near"))
    os.mkdir(work.file("far"))
    near = PtyPair(work.file("near"))
    far = PtyPair(work.file("far"))
    relay = FaultyRelay(near.b, far.a, seed=2000 + number, seconds=SECONDS + OVERRUN + 300)
    peerdir = work.file("peer")
    os.mkdir(peerdir)
    try:
        z = start_zarn(work, near.a, procs)
        run = 0
        while time.time() < end:
            run += 1
            if run > 1:
                z.send(ESCAPE_TRIGGER)
                z.expect(MAIN_MENU_TAIL)
            started = time.time()
            delivered, damaged, shown = one_transfer(z, direction, run, work, peerdir, far)
            with tally.lock:
                tally.runs[direction] += 1
                tally.seconds[direction] += time.time() - started
                if delivered:
                    tally.delivered[direction] += 1
                if damaged:
                    tally.damaged += 1
                    print("lane %d run %d: a damaged file reported good" % (number, run), file=sys.stderr, flush=True)
            if not delivered and KEEP:
                with open(os.path.join(KEEP, "lane%d-run%d.%s" % (number, run, direction)), "wb") as f:
                    f.write(shown)
    except AssertionError as e:
        with tally.lock:
            tally.failures.append("lane %d: %s" % (number, str(e)[:300]))
    finally:
        with tally.lock:
            tally.faults += relay.faults
        for p in procs:
            p.kill()
        relay.close()
        near.close()
        far.close()
        work.cleanup()


def main():
    tally = Tally()
    start = time.time()
    threads = [threading.Thread(target=lane, args=(n, start + SECONDS, tally)) for n in range(LANES)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for failure in tally.failures:
        print(failure, file=sys.stderr)
    print("%d KiB XMODEM-CRC with lrzsz through a relay with %.1f%% drops, corruptions and duplicates each:"
          % (FILE_KIB, FAULT_RATE * 100), file=sys.stderr)
    for direction in ("receive", "send"):
        runs = tally.runs[direction]
        mean = tally.seconds[direction] / runs if runs else 0
        print("  %s: %d of %d delivered, %.0f s a transfer on average"
              % (direction, tally.delivered[direction], runs, mean), file=sys.stderr)
    print("  %d damaged files reported good, %d faults injected" % (tally.damaged, tally.faults), file=sys.stderr)
    ok = tally.damaged == 0 and all(tally.runs.values())
    for direction, peer in (("receive", "sx"), ("send", "rx")):
        runs = tally.runs[direction]
        label = "XMODEM-CRC %d KiB %s %s through a 0.1%% relay, share delivered (%d of %d)" % (
            FILE_KIB, "from" if direction == "receive" else "to", peer, tally.delivered[direction], runs)
        share = "%.0f%%" % (100.0 * tally.delivered[direction] / runs) if runs else "failed"
        print("%s | %s | - | -" % (label, share if ok else "failed"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
