#!/usr/bin/env python3
"""Kermit throughput over a socat pty pair: 4 MiB from ZARN to C-Kermit and
from C-Kermit to ZARN, each against C-Kermit to C-Kermit over the same kind
of pair with the same settings: 9,024-byte packets with 31-packet windows,
and streaming. ZARN's line is 8N1 here, as C-Kermit's pty is, so no side
prefixes the 8th bit. The kinds of run take turns, so that a change in the
machine's load falls on all of them alike; the best and the median of
several runs are shown, and the ratio of the best times (target <= 1.0).
No run counts C-Kermit's start-up: each C-Kermit sender opens its line and
then waits for a key on its standard input, and the clock starts at that
key. A run ends when the receiver has the file: C-Kermit's exit, which
comes at once, as it does not hang the line up (by default it drops DTR for
half a second as it closes the line, after the transfer). Nor does a
C-Kermit sender type the far end's receive command and pause 0.4 s for it
to start (its default, for a far end at a shell prompt): here the receiver
is already waiting, as ZARN's sender assumes too, and with nothing pacing
the line the transfer itself takes hundredths of a second, so that pause
would be most of the pair's time. bench/kermit_links.py compares the same
on paced links. Prints rows of the bench table:
name | ZARN | peer | ratio; each run's time goes to standard error."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xfer_bench import read_until, sender_and_receiver_dirs, summary, wait_exit, wait_exit_reading  # noqa: E402
from zarnlib import COMMAND_PROMPT, COMMAND_TRIGGER, PtyPair, Workdir, start_zarn  # noqa: E402

# BENCH_QUICK=1: 1 MiB and 2 runs.
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
SIZE = int(os.environ.get("ZARN_BENCH_XFER_KIB", "1024" if QUICK else "4096")) * 1024
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "2" if QUICK else "5"))
TIMEOUT = 120
ALL_SENT = b"\x07All Files Sent\r\n"
ALL_RECEIVED = b"\x07All Files Received\r\n"

# No hang-up at the exit: the half second it takes is not the transfer's.
BASE = ("set carrier-watch off, set flow none, set exit hangup off, set file names literal, "
        "set protocol kermit {} {} {}, set receive packet-length 9024, ")
MODES = {
    "windows": "set window 31, set streaming off, ",
    "streaming": "set reliable on, set streaming on, ",
}


def ckermit(line, cwd, settings, action, gated=False):
    """C-Kermit on `line`; gated, it waits for go() once it is set up."""
    gate = "getc \\%a, " if gated else ""
    script = "set line %s, %s%s%s%s, exit \\v(status)" % (line, BASE, settings, gate, action)
    return subprocess.Popen(["kermit", "-Y", "-B", "-C", script], cwd=cwd,
                            stdin=subprocess.PIPE if gated else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def go(proc):
    """Lets a gated C-Kermit go on to its action."""
    proc.stdin.write(b"x\n")
    proc.stdin.close()


class ZarnSide:
    """One ZARN online on a pty pair, 8N1, with KERMIT/I chosen."""

    def __init__(self):
        self.work = Workdir()
        self.pair = PtyPair(self.work.path)
        self.peer = os.path.join(self.work.path, "peer")
        os.mkdir(self.peer)
        self.procs = []
        self.z = start_zarn(self.work, self.pair.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        for line in ("DBIT 8", "PARI N", "PROT KERMIT/I"):
            self.z.local_command(line)

    def close(self):
        for p in self.procs:
            p.kill()
        self.pair.close()
        self.work.cleanup()


def pair_run(data, settings):
    """C-Kermit to C-Kermit: seconds until the receiver ends with the file."""
    work = Workdir()
    pair = PtyPair(work.path)
    try:
        src, dst = sender_and_receiver_dirs(work, "DATA.BIN", data)
        receiver = ckermit(pair.b, dst, settings, "receive")
        sender = ckermit(pair.a, src, settings, "send DATA.BIN", gated=True)
        time.sleep(0.3)
        start = time.time()
        go(sender)
        if wait_exit(receiver, TIMEOUT) is None:
            return None
        elapsed = time.time() - start
        sender.wait(timeout=TIMEOUT)
        with open(os.path.join(dst, "DATA.BIN"), "rb") as f:
            ok = f.read() == data
        return elapsed if ok and receiver.returncode == 0 else None
    except (subprocess.TimeoutExpired, OSError):
        return None
    finally:
        pair.close()
        work.cleanup()


def zarn_sends(side, data, settings):
    with open(side.work.file("DATA.BIN"), "wb") as f:
        f.write(data)
    target = os.path.join(side.peer, "DATA.BIN")
    if os.path.exists(target):
        os.remove(target)
    receiver = ckermit(side.pair.b, side.peer, settings, "receive")
    time.sleep(0.3)
    side.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    mark = len(side.z.output)
    start = time.time()
    os.write(side.z.fd, b"SEND DATA.BIN\r")
    if wait_exit_reading(side.z, receiver, TIMEOUT) is None:
        return None
    elapsed = time.time() - start
    if not read_until(side.z, ALL_SENT, mark, 10):
        return None
    with open(target, "rb") as f:
        return elapsed if f.read() == data else None


def zarn_receives(side, data, settings):
    with open(os.path.join(side.peer, "DATA.BIN"), "wb") as f:
        f.write(data)
    side.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    mark = len(side.z.output)
    sender = ckermit(side.pair.b, side.peer, settings, "send DATA.BIN", gated=True)
    side.z.step("RECV\r", b"Current Protocol = ")
    start = time.time()
    go(sender)
    if not read_until(side.z, ALL_RECEIVED, mark, TIMEOUT):
        sender.kill()
        return None
    elapsed = time.time() - start
    sender.wait(timeout=TIMEOUT)
    with open(side.work.file("DATA.BIN"), "rb") as f:
        return elapsed if f.read() == data else None


def main():
    data = os.urandom(SIZE)
    side = ZarnSide()
    rows = []
    try:
        for mode, settings in MODES.items():
            runs = {"pair": [], "send": [], "receive": []}
            for n in range(RUNS):
                runs["pair"].append(pair_run(data, settings))
                runs["send"].append(zarn_sends(side, data, settings))
                runs["receive"].append(zarn_receives(side, data, settings))
                print("%s run %d: pair %s, ZARN sends %s, ZARN receives %s" % (
                    mode, n + 1, *(("%.2fs" % runs[k][-1]) if runs[k][-1] else "failed"
                                   for k in ("pair", "send", "receive"))), file=sys.stderr)
            peer, peer_text = summary(runs["pair"])
            for kind, label in (("send", "ZARN to C-Kermit"), ("receive", "C-Kermit to ZARN")):
                ours, text = summary(runs[kind])
                ratio = "%.2f" % (ours / peer) if ours is not None and peer is not None else "-"
                rows.append("Kermit %d KiB %s, %s (s, best/median of %d) | %s | %s | %s" %
                            (SIZE // 1024, label, mode, RUNS, text, peer_text, ratio))
    finally:
        side.close()
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
