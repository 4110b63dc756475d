#!/usr/bin/env python3
"""Kermit throughput over a socat pty pair: 4 MiB from ZARN to C-Kermit and
from C-Kermit to ZARN, each against C-Kermit to C-Kermit over the same kind
of pair with the same settings: 9,024-byte packets with 31-packet windows,
and streaming. ZARN's line is 8N1 here, as C-Kermit's pty is, so no side
prefixes the 8th bit. The kinds of run take turns, so that a change in the
machine's load falls on all of them alike; the best of several runs is
compared (target ratio <= 1.0). Prints rows of the bench table:
name | ZARN | peer | ratio; each run's time goes to standard error."""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from xfer_bench import sender_and_receiver_dirs, wait_exit  # noqa: E402
from zarnlib import COMMAND_TRIGGER, PtyPair, Workdir, start_zarn  # noqa: E402

SIZE = int(os.environ.get("ZARN_BENCH_XFER_KIB", "4096")) * 1024
RUNS = int(os.environ.get("ZARN_BENCH_RUNS", "5"))
TIMEOUT = 120
COMMAND_PROMPT = b"Local Command (or ?): "
ALL_SENT = b"\x07All Files Sent\r\n"
ALL_RECEIVED = b"\x07All Files Received\r\n"

BASE = "set carrier-watch off, set flow none, set file names literal, set receive packet-length 9024, "
MODES = {
    "windows": "set window 31, set streaming off, ",
    "streaming": "set reliable on, set streaming on, ",
}


def ckermit(line, cwd, settings, action):
    script = "set line %s, %s%s%s, exit \\v(status)" % (line, BASE, settings, action)
    return subprocess.Popen(["kermit", "-Y", "-B", "-C", script], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def drain(z):
    while select.select([z.fd], [], [], 0)[0]:
        try:
            chunk = os.read(z.fd, 65536)
        except OSError:
            return
        if not chunk:
            return
        z.output += chunk


def wait_for(z, text, since, timeout):
    end = time.time() + timeout
    while text not in z.output[since:]:
        if time.time() > end:
            return False
        time.sleep(0.02)
        drain(z)
    return True


def command(z, line):
    z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    z.step(line + "\r", b"\r\n")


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
            command(self.z, line)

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
        time.sleep(0.3)
        start = time.time()
        sender = ckermit(pair.a, src, settings, "send DATA.BIN")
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
    if wait_exit(receiver, TIMEOUT) is None:
        return None
    elapsed = time.time() - start
    if not wait_for(side.z, ALL_SENT, mark, 10):
        return None
    with open(target, "rb") as f:
        return elapsed if f.read() == data else None


def zarn_receives(side, data, settings):
    with open(os.path.join(side.peer, "DATA.BIN"), "wb") as f:
        f.write(data)
    side.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
    mark = len(side.z.output)
    side.z.step("RECV\r", b"Current Protocol = ")
    start = time.time()
    sender = ckermit(side.pair.b, side.peer, settings, "send DATA.BIN")
    if not wait_for(side.z, ALL_RECEIVED, mark, TIMEOUT):
        sender.kill()
        return None
    elapsed = time.time() - start
    sender.wait(timeout=TIMEOUT)
    with open(side.work.file("DATA.BIN"), "rb") as f:
        return elapsed if f.read() == data else None


def best(times):
    good = [t for t in times if t is not None]
    return min(good) if good else None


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
            peer = best(runs["pair"])
            for kind, label in (("send", "ZARN to C-Kermit"), ("receive", "C-Kermit to ZARN")):
                ours = best(runs[kind])
                name = "Kermit %d KiB %s, %s (best of %d)" % (SIZE // 1024, label, mode, RUNS)
                if ours is None or peer is None:
                    rows.append("%s | %s | %s | -" % (name, "failed" if ours is None else "%.2f s" % ours,
                                                      "failed" if peer is None else "%.2f s" % peer))
                else:
                    rows.append("%s | %.2f s | %.2f s | %.2f" % (name, ours, peer, ours / peer))
    finally:
        side.close()
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
