#!/usr/bin/env python3
"""Kermit over constrained links: a serial line paced to 11,520 B/s each way
(115,200 8N1) with little in flight, and a long network path, 100 ms each
way at 1 MB/s with 128 KiB in flight. On each, 1 MiB of random data from
ZARN to C-Kermit and from C-Kermit to ZARN, each against C-Kermit to
C-Kermit through the same kind of link, all with 9,024-byte packets and
31-packet windows (no streaming: on a real line nothing vouches for it).
On a link the line, not the program, sets the pace, so each row gives the
efficiency too: file bytes / (seconds x rate), ZARN's against the pair's.
The kinds of run take turns, so that a change in the machine's load falls
on all of them alike; the best and the median of the runs are shown, and
the ratio of the best times (target <= 1.0 on the paced line).

Timed as bench/kermit_bench.py times: each C-Kermit sender waits, its line
open, for a key, and the clock starts there; a run ends when the receiver
has the file (C-Kermit's exit, with no hang-up; ZARN's closing text). A
C-Kermit sender's own 0.4 s pause before its Send-Init (it first types the
far end's receive command) is counted, as its user waits for it too.
ZARN's flow control is off, as C-Kermit's is ("set flow none").

A C-Kermit sender now and then sends one packet of the file's end again,
one already acknowledged, before its End-of-file: with 9,024-byte packets
that costs 0.78 s on the paced line, at random, in the pair's runs as in
ZARN's receiving ones, so with few runs (quick mode) either side's best may
be the slow kind.

BENCH_QUICK=1: 128 KiB and 2 runs. Prints rows of the bench table:
name | ZARN | peer | ratio; each run's time goes to standard error."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from kermit_bench import ALL_RECEIVED, ALL_SENT, COMMAND_PROMPT, ckermit, go  # noqa: E402
from xfer_bench import read_until, summary, wait_exit, wait_exit_reading  # noqa: E402
from zarnlib import COMMAND_TRIGGER, LinkRelay, RelayedLine, Workdir, start_zarn  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
SIZE = int(os.environ.get("ZARN_BENCH_XFER_KIB", "128" if QUICK else "1024")) * 1024
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "2" if QUICK else "3"))
WINDOWS = "set window 31, set streaming off, "
# A relay that outlives every run on it.
RELAY_SECONDS = 3600


class Link:
    def __init__(self, name, rate, delay, in_flight):
        self.name = name
        self.rate = rate
        self.factory = LinkRelay.factory(rate, delay, in_flight)
        # The slowest run allowed: twice the line's time for the file, and
        # a minute more.
        self.timeout = 2 * SIZE / rate + 60


LINKS = (
    # A UART's FIFO and a driver's buffer: about 90 ms of the line.
    Link("paced 11,520 B/s", 11520, 0.0, 1024),
    Link("100 ms each way at 1 MB/s", 1_000_000, 0.1, 128 * 1024),
)


class Ends:
    """Two ptys joined by the link: "near" (ZARN's, or the pair's sender)
    and "far" (C-Kermit's)."""

    def __init__(self, link):
        self.work = Workdir()
        self.line = RelayedLine(self.work, seed=0, seconds=RELAY_SECONDS, relay=link.factory)
        self.near = self.line.near.a
        self.far = self.line.far.b
        self.dirs = {}
        for name in ("near", "far"):
            self.dirs[name] = self.work.file(name + "-files")
            os.mkdir(self.dirs[name])

    def put(self, side, data):
        """The file in `side`'s folder, and none in the other's."""
        for name, directory in self.dirs.items():
            path = os.path.join(directory, "DATA.BIN")
            if os.path.exists(path):
                os.remove(path)
        with open(os.path.join(self.dirs[side], "DATA.BIN"), "wb") as f:
            f.write(data)

    def arrived(self, side, data):
        with open(os.path.join(self.dirs[side], "DATA.BIN"), "rb") as f:
            return f.read() == data

    def close(self):
        self.line.hang_up()
        self.work.cleanup()


class ZarnEnds(Ends):
    """ZARN online at the near end, 8N1, flow control off, KERMIT/I chosen;
    its drive is the near folder."""

    def __init__(self, link):
        super().__init__(link)
        self.procs = []
        self.dirs["near"] = self.work.path
        self.z = start_zarn(self.work, self.near, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        for line in ("DBIT 8", "PARI N", "FLOW OFF", "PROT KERMIT/I"):
            self.z.local_command(line)

    def close(self):
        for p in self.procs:
            p.kill()
        super().close()


def pair_run(ends, link, data):
    """C-Kermit to C-Kermit: seconds until the receiver ends with the file."""
    ends.put("near", data)
    receiver = ckermit(ends.far, ends.dirs["far"], WINDOWS, "receive")
    sender = ckermit(ends.near, ends.dirs["near"], WINDOWS, "send DATA.BIN", gated=True)
    time.sleep(0.3)
    start = time.time()
    go(sender)
    status = wait_exit(receiver, link.timeout)
    elapsed = time.time() - start
    sender.wait(timeout=60)
    return elapsed if status == 0 and ends.arrived("far", data) else None


def zarn_sends(ends, link, data):
    ends.put("near", data)
    receiver = ckermit(ends.far, ends.dirs["far"], WINDOWS, "receive")
    time.sleep(0.3)
    ends.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    mark = len(ends.z.output)
    start = time.time()
    os.write(ends.z.fd, b"SEND DATA.BIN\r")
    status = wait_exit_reading(ends.z, receiver, link.timeout)
    elapsed = time.time() - start
    if status != 0 or not read_until(ends.z, ALL_SENT, mark, 30):
        return None
    return elapsed if ends.arrived("far", data) else None


def zarn_receives(ends, link, data):
    ends.put("far", data)
    ends.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    mark = len(ends.z.output)
    sender = ckermit(ends.far, ends.dirs["far"], WINDOWS, "send DATA.BIN", gated=True)
    ends.z.step("RECV\r", b"Current Protocol = ")
    start = time.time()
    go(sender)
    if not read_until(ends.z, ALL_RECEIVED, mark, link.timeout):
        sender.kill()
        return None
    elapsed = time.time() - start
    sender.wait(timeout=60)
    return elapsed if ends.arrived("near", data) else None


def efficiency(seconds, link):
    return "%.2f" % (SIZE / (seconds * link.rate)) if seconds is not None else "-"


def main():
    data = os.urandom(SIZE)
    rows = []
    for link in LINKS:
        zarn = ZarnEnds(link)
        pair = Ends(link)
        runs = {"pair": [], "send": [], "receive": []}
        try:
            for n in range(RUNS):
                runs["pair"].append(pair_run(pair, link, data))
                runs["send"].append(zarn_sends(zarn, link, data))
                runs["receive"].append(zarn_receives(zarn, link, data))
                print("%s run %d: pair %s, ZARN sends %s, ZARN receives %s" % (
                    link.name, n + 1, *(("%.2fs" % runs[k][-1]) if runs[k][-1] else "failed"
                                        for k in ("pair", "send", "receive"))), file=sys.stderr)
        finally:
            zarn.close()
            pair.close()
        peer, peer_text = summary(runs["pair"])
        for kind, label in (("send", "ZARN to C-Kermit"), ("receive", "C-Kermit to ZARN")):
            ours, text = summary(runs[kind])
            ratio = "%.2f" % (ours / peer) if ours is not None and peer is not None else "-"
            rows.append("Kermit %d KiB %s, %s (s, best/median of %d; efficiency %s vs %s) | %s | %s | %s" %
                        (SIZE // 1024, label, link.name, RUNS, efficiency(ours, link), efficiency(peer, link),
                         text, peer_text, ratio))
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
