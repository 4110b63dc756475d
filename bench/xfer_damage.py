#!/usr/bin/env python3
"""How much damage the 8-bit checksum lets through: lrzsz sx sends to ZARN
in checksum mode through the fault-injecting relay of the reliability test
(drops, corruptions and duplicates, 0.1% of bytes each), over and over in
several lanes at once for a fixed time. Every file ZARN reports as "File
Received" is compared with what was sent, block by block.

The sum is over the data only and a block is taken by its length, so one
duplicated byte is enough: it shifts the rest of the block by one place,
the block's last data byte is read as its sum, and that matches one time in
256 (the real sum byte left over then reads as a bad header and is purged).
Two corruptions that cancel out add a little. CRC-16 catches both. Each
fault costs the receiver a time-out or a purge of about a second, so each
lane passes only a couple of blocks a second; the count behind the figure
is printed with it.

Prints rows of the bench table: name | ZARN | peer | ratio."""

import math
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from zarnlib import (ESCAPE_TRIGGER, FAULT_RATE, FaultyRelay, PtyPair, Workdir, open_transfer_menu,  # noqa: E402
                     start_peer, start_zarn, strip_ansi)

# The lanes mostly wait out time-outs, so many run side by side cheaply.
# BENCH_QUICK=1: 30 seconds instead of 10 minutes.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
LANES = int(os.environ.get("ZARN_BENCH_DAMAGE_LANES", "16"))
SECONDS = int(os.environ.get("ZARN_BENCH_DAMAGE_SECONDS", "30" if QUICK else "600"))
FILE_KIB = int(os.environ.get("ZARN_BENCH_DAMAGE_FILE_KIB", "16"))
# A directory for what was sent, what arrived and the screen of each damaged
# file, and the screen of each aborted run.
KEEP = os.environ.get("ZARN_BENCH_DAMAGE_KEEP")
BLOCK = 128
MAIN_MENU_TAIL = b"Enter option (? for help): "
RESUMING = b"\x07Resuming Link\r\n"
# After sx has ended, the receiver may still be waiting (it has no limit on
# header time-outs); ESC ends it this long after.
SENDER_GONE_GRACE = 15


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.files = 0          # transfers reported "File Received"
        self.clean = 0          # ... identical to what was sent
        self.blocks = 0         # blocks in the files reported received
        self.damaged_blocks = 0
        self.damaged_files = 0
        self.aborted = 0        # transfers that ended with an abort message
        self.faults = 0
        self.failures = []


def poisson_interval(count):
    """A 95% interval for a Poisson count (Wilson-Hilferty; exact enough here)."""
    def quantile(k, z):
        if k <= 0:
            return 0.0
        return k * (1 - 1 / (9 * k) + z / (3 * math.sqrt(k))) ** 3
    low = 0.0 if count == 0 else quantile(count, -1.96)
    high = quantile(count + 1, 1.96)
    return low, high


def describe_damage(sent, got):
    """Where the first damaged block differs, in a few bytes of each."""
    if len(got) != len(sent):
        return "length %d, not %d" % (len(got), len(sent))
    at = next(i for i in range(len(sent)) if sent[i] != got[i])
    block = at // BLOCK
    last = max(i for i in range(block * BLOCK, min(len(sent), (block + 1) * BLOCK)) if sent[i] != got[i])
    return "block %d, bytes %d-%d of it: sent %s, got %s" % (
        block + 1, at % BLOCK, last % BLOCK, sent[at:last + 1][:16].hex(), got[at:last + 1][:16].hex())


def wait_for(z, mark, pattern, deadline, sender=None):
    """Waits for pattern after mark; ESC once the sender has long gone."""
    sender_gone_at = None
    escaped = False
    while pattern not in z.output[mark:]:
        now = time.time()
        if now > deadline:
            return False
        if sender is not None and sender_gone_at is None and sender.poll() is not None:
            sender_gone_at = now
        if sender_gone_at is not None and not escaped and now - sender_gone_at > SENDER_GONE_GRACE:
            os.write(z.fd, b"\x1b")
            escaped = True
        z.read(0.1)
    return True


def lane(number, end, tally):
    work = Workdir()
    procs = []
    os.mkdir(work.file("near"))
    os.mkdir(work.file("far"))
    near = PtyPair(work.file("near"))
    far = PtyPair(work.file("far"))
    relay = FaultyRelay(near.b, far.a, seed=1000 + number, seconds=SECONDS + 600)
    peerdir = work.file("peer")
    os.mkdir(peerdir)
    try:
        z = start_zarn(work, near.a, procs)
        first = True
        run = 0
        while time.time() < end:
            run += 1
            if not first:
                z.send(ESCAPE_TRIGGER)
                z.expect(MAIN_MENU_TAIL)
            first = False
            open_transfer_menu(z)
            data = os.urandom(FILE_KIB * 1024)
            with open(os.path.join(peerdir, "out.bin"), "wb") as f:
                f.write(data)
            name = "R%d.BIN" % run
            mark = len(z.output)
            z.send("r")
            z.expect(b"Enter Filename: ")
            z.send(name + "\r")
            sx = start_peer(["sx", "-b", "-q", "out.bin"], far.b, peerdir)
            done = wait_for(z, mark, RESUMING, time.time() + 1800, sx)
            try:
                sx.wait(timeout=20)
            except Exception:
                sx.kill()
                sx.wait()
            if not done:
                with tally.lock:
                    tally.failures.append("lane %d: ZARN did not end run %d" % (number, run))
                return
            shown = strip_ansi(z.output[mark:])
            with tally.lock:
                if b"\r\nFile Received\r\n" not in shown:
                    tally.aborted += 1
                    if KEEP:
                        with open(os.path.join(KEEP, "lane%d-run%d.aborted" % (number, run)), "wb") as f:
                            f.write(shown)
                    continue
                with open(work.file(name), "rb") as f:
                    got = f.read()
                os.unlink(work.file(name))
                tally.files += 1
                blocks = len(data) // BLOCK
                tally.blocks += blocks
                bad = sum(1 for i in range(blocks) if got[i * BLOCK:(i + 1) * BLOCK] != data[i * BLOCK:(i + 1) * BLOCK])
                # Extra blocks past the end count as damage too (sx pads no
                # block here: the file is a whole number of blocks).
                bad += max(0, len(got) - len(data)) // BLOCK
                if bad:
                    tally.damaged_files += 1
                    tally.damaged_blocks += bad
                    print("lane %d run %d: %d damaged block(s) in a file reported received; %s"
                          % (number, run, bad, describe_damage(data, got)), file=sys.stderr, flush=True)
                    if KEEP:
                        for suffix, content in (("sent", data), ("got", got), ("screen", shown)):
                            with open(os.path.join(KEEP, "lane%d-run%d.%s" % (number, run, suffix)), "wb") as f:
                                f.write(content)
                else:
                    tally.clean += 1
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
    end = start + SECONDS
    threads = [threading.Thread(target=lane, args=(n, end, tally)) for n in range(LANES)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    for failure in tally.failures:
        print(failure, file=sys.stderr)
    mib = tally.blocks * BLOCK / (1024 * 1024)
    low, high = poisson_interval(tally.damaged_blocks)
    per_block = tally.damaged_blocks / tally.blocks if tally.blocks else float("nan")
    print("checksum mode through a relay with %.1f%% drops, %.1f%% corruptions, %.1f%% duplicates:"
          % (3 * (FAULT_RATE * 100,)), file=sys.stderr)
    print("  %d lanes, %.0f s: %d files reported received (%d identical, %d damaged), %d aborted, %d faults injected"
          % (LANES, elapsed, tally.files, tally.clean, tally.damaged_files, tally.aborted, tally.faults), file=sys.stderr)
    print("  %d blocks (%.2f MiB) received, %d damaged: %.2g per block" % (tally.blocks, mib, tally.damaged_blocks, per_block),
          file=sys.stderr)
    if not tally.blocks:
        print("XMODEM checksum damage through a 0.1%% relay (damaged blocks per MiB) | failed | - | -")
        return 1
    print("XMODEM checksum damage through a 0.1%% relay (damaged blocks per MiB; %d of %d blocks, 95%% %.1f-%.1f/MiB) "
          "| %.2f | - | -" % (tally.damaged_blocks, tally.blocks, low / mib, high / mib, tally.damaged_blocks / mib))
    return 0


if __name__ == "__main__":
    sys.exit(main())
