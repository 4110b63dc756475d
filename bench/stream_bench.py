#!/usr/bin/env python3
"""ZMODEM and YMODEM/B throughput over a socat pty pair: 4 MiB from ZARN to
lrzsz rz and rb, and from sz and sb to ZARN, each against sz to rz (or sb to
rb) over the same kind of pair. The kinds of run take turns, so that a
change in the machine's load falls on all of them alike; the best and the
median of several runs are shown, and the ratio of the best times (target
<= 1.0). sz to rz is timed to sz's exit (rz waits for an "OO" that its own
exit flush can lose), sb to rb to the moment rb has the whole file; rb
flushes its input after each answer like rx, and a block that comes before
that flush is lost until rb's 6-second time-out, so sb's runs swing (ZARN
sends such a block again after a few round trips). ZARN's runs end when it
shows the batch done, which takes rb a second longer than its file. A long
ZMODEM receive follows, sz to ZARN against sz to rz at 32 MiB
(ZARN_BENCH_STREAM_LONG_KIB), where what ZARN costs for each received byte
shows. BENCH_QUICK=1 makes the smaller sizes (4 MiB for the long receive)
and fewer runs that xfer_bench makes.
Prints rows: name | ZARN | peer | ratio."""

import math
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xfer_bench import SIZE, RUNS, TIMEOUT, read_until, sender_and_receiver_dirs, wait_exit  # noqa: E402
from zarnlib import PtyPair, Workdir, open_transfer_menu, start_peer, start_zarn  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
LONG_SIZE = int(os.environ.get("ZARN_BENCH_STREAM_LONG_KIB", "4096" if QUICK else "32768")) * 1024

PROTOCOLS = {
    # menu key, lrzsz sender, lrzsz receiver
    "ZMODEM": ("z", "sz", "rz"),
    "YMODEM/B": ("g", "sb", "rb"),
}


def milliseconds(seconds):
    """Seconds as milliseconds to 3 significant figures: runs last tens of
    milliseconds, too short for a figure in hundredths of a second."""
    ms = seconds * 1000
    decimals = max(0, 2 - math.floor(math.log10(ms))) if ms > 0 else 0
    return "%.*f" % (decimals, ms)


def summary(times):
    """The best time and the text "best/median" in milliseconds."""
    good = [t for t in times if t is not None]
    if not good:
        return None, "failed %d" % len(times)
    text = "%s/%s" % (milliseconds(min(good)), milliseconds(statistics.median(good)))
    if len(good) < len(times):
        text += " (%d failed)" % (len(times) - len(good))
    return min(good), text


def read_any_case(directory, name):
    """The file's bytes, whatever case the peer gave its name (rb lowers it)."""
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            with open(os.path.join(directory, entry), "rb") as f:
                return f.read()
    return None


def lrzsz_pair(data, protocol):
    """sz to rz (sb to rb): seconds until the sender ends with the file sent."""
    _, sender, receiver = PROTOCOLS[protocol]
    work = Workdir()
    pair = PtyPair(work.path)
    try:
        src, dst = sender_and_receiver_dirs(work, "out.bin", data)
        start = time.time()
        rx = start_peer([receiver, "-q"], pair.b, dst)
        tx = start_peer([sender, "-q", "out.bin"], pair.a, src)
        if protocol == "ZMODEM":
            ok = wait_exit(tx, TIMEOUT) == 0
        else:
            # sb and rb can wait on each other over the end of the batch
            # (rb's flush loses an answer): the run ends when rb has the file.
            target = os.path.join(dst, "out.bin")
            end = start + TIMEOUT
            ok = False
            while time.time() < end:
                if os.path.exists(target) and os.path.getsize(target) >= len(data):
                    ok = True
                    break
                time.sleep(0.002)
            tx.kill()
        elapsed = time.time() - start
        try:
            rx.wait(timeout=10)
        except subprocess.TimeoutExpired:
            rx.kill()
        ok = ok and read_any_case(dst, "out.bin") == data
        return elapsed if ok else None
    finally:
        pair.close()
        work.cleanup()


def zarn_to_peer(data, protocol):
    """ZARN to rz (rb): seconds until ZARN shows every file sent."""
    key, _, receiver = PROTOCOLS[protocol]
    work = Workdir()
    pair = PtyPair(work.path)
    procs = []
    try:
        with open(work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        z = start_zarn(work, pair.a, procs)
        open_transfer_menu(z, "p" + key)
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("data.bin", pause=0)
        start = time.time()
        os.write(z.fd, b"\r")
        rx = start_peer([receiver, "-q"], pair.b, peerdir)
        procs.append(rx)
        mark = len(z.output)
        if not read_until(z, b"All Files Sent", mark, TIMEOUT):
            return None
        elapsed = time.time() - start
        # rz has the whole file by now, though it may still wait for an "OO"
        # that its own flush lost.
        try:
            rx.wait(timeout=10)
        except subprocess.TimeoutExpired:
            rx.kill()
        ok = read_any_case(peerdir, "DATA.BIN") == data
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        pair.close()
        work.cleanup()


def peer_to_zarn(data, protocol):
    """sz (sb) to ZARN: seconds until ZARN shows every file received."""
    key, sender, _ = PROTOCOLS[protocol]
    work = Workdir()
    pair = PtyPair(work.path)
    procs = []
    try:
        peerdir = os.path.join(work.path, "peer")
        os.mkdir(peerdir)
        with open(os.path.join(peerdir, "out.bin"), "wb") as f:
            f.write(data)
        z = start_zarn(work, pair.a, procs)
        open_transfer_menu(z, "p" + key)
        z.send("r", pause=0)
        start = time.time()
        tx = start_peer([sender, "-q", "out.bin"], pair.b, peerdir)
        procs.append(tx)
        mark = len(z.output)
        if not read_until(z, b"All Files Received", mark, TIMEOUT):
            return None
        elapsed = time.time() - start
        with open(work.file("OUT.BIN"), "rb") as f:
            ok = f.read() == data
        return elapsed if ok else None
    finally:
        for p in procs:
            p.kill()
        pair.close()
        work.cleanup()


def compare(protocol, data, runners):
    """Runs each of `runners` RUNS times, taking turns, and prints a row for
    each but the first (the lrzsz pair) against the first."""
    times = {name: [] for name, _ in runners}
    for run in range(RUNS):
        for name, runner in runners:
            t = runner(data, protocol)
            times[name].append(t)
            shown = "failed" if t is None else "%s ms" % milliseconds(t)
            print("%s %s %s, run %d: %s" % (protocol, "%d KiB" % (len(data) // 1024), name, run + 1, shown),
                  file=sys.stderr, flush=True)
    peer_name = runners[0][0]
    peer_best, peer_text = summary(times[peer_name])
    for name, _ in runners[1:]:
        best, text = summary(times[name])
        ratio = "%.2f" % (best / peer_best) if best is not None and peer_best is not None else "-"
        print("%s %s %s vs %s (ms, best/median of %d) | %s | %s | %s" %
              (protocol, "%d KiB" % (len(data) // 1024), name, peer_name, RUNS, text, peer_text, ratio), flush=True)


def main():
    data = os.urandom(SIZE)
    for protocol, (_, sender, receiver) in PROTOCOLS.items():
        peer_name = "%s -> %s" % (sender, receiver)
        compare(protocol, data, ((peer_name, lrzsz_pair), ("ZARN -> " + receiver, zarn_to_peer),
                                 (sender + " -> ZARN", peer_to_zarn)))
    compare("ZMODEM", os.urandom(LONG_SIZE), (("sz -> rz", lrzsz_pair), ("sz -> ZARN", peer_to_zarn)))


if __name__ == "__main__":
    main()
