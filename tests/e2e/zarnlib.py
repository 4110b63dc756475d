"""Helpers for end-to-end tests: the real zarn binary on a pty, its line on
another pty or a socket, against real peers."""

import collections
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import tty

BUILD = os.environ.get("ZARN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
# A build with AddressSanitizer and UBSan: everything runs several times slower.
SANITIZED = os.environ.get("ZARN_SANITIZED") == "1"
ZARN = os.path.join(BUILD, "src", "zarn")
ZARN_INSTALL = os.path.join(BUILD, "src", "zarn-install")

MENU_PROMPT = b"Enter option (? for help): "
ANY_PROMPT = b"(? for help): "
TRANSFER_MENU_TAIL = b"X - Exit to Main Menu\r\n\r\nEnter option: "
PROTOCOL_PROMPT = b"Enter new protocol code or CR for no change: "
RESUMING = b"\x07Resuming Link\r\n"
ALL_SENT = b"\x07All Files Sent\r\n" + RESUMING
ALL_RECEIVED = b"\x07All Files Received\r\n" + RESUMING
ESCAPE_TRIGGER = "\x1d"  # the installed default, ^]
AWAITING = b"Awaiting Incoming Call - abort with ESC\r\n"
REMOTE_PROMPT = b"\r\nRemote Command (or ?): "
REMOTE_TRIGGER = b"\x12"  # ^R


class Workdir:
    """A temporary working directory (drive A:) with a lock directory."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="zarn-e2e-")
        self.lockdir = os.path.join(self.path, ".locks")
        os.mkdir(self.lockdir)

    def file(self, name):
        return os.path.join(self.path, name)

    def install(self, *options):
        record = self.file("zarn.install")
        subprocess.run([ZARN_INSTALL, "--file", record, *options], check=True, stdout=subprocess.DEVNULL)
        return record

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class PtySession:
    """What a program has written to the master end `self.fd` of its pty."""

    fd = -1
    pid = -1
    status = None  # the wait status once the program has ended
    output = b""
    mark = 0  # where the next wait_for looks from

    def send(self, data, pause=0.05):
        """Types data a key at a time, then reads what it brought."""
        if isinstance(data, str):
            data = data.encode()
        for b in data:
            os.write(self.fd, bytes([b]))
            time.sleep(0.01)
        time.sleep(pause)
        self.read(0.05)

    def step(self, keys, shown, timeout=20):
        """Types keys, then waits for what is shown after them."""
        self.mark = len(self.output)
        self.send(keys)
        self.wait_for(shown, timeout)

    def wait_for(self, shown, timeout=20):
        """Waits for shown after the mark, and moves the mark past it."""
        self.expect(shown, timeout, since=self.mark)
        self.mark = self.output.index(shown, self.mark) + len(shown)

    def read(self, timeout=0.1):
        got = b""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        self.output += got
        return got

    def expect(self, pattern, timeout=10, since=0):
        """Waits until the output from `since` on holds pattern (bytes or str)."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        end = time.time() + timeout
        while time.time() < end:
            if pattern in self.output[since:]:
                return True
            self.read(0.05)
        raise AssertionError("did not see %r; output was:\n%r" % (pattern, self.output[-2000:]))

    def wait(self, timeout=10):
        """Waits for the program to end; answers its exit code."""
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                self.read(0.1)
                return os.waitstatus_to_exitcode(status)
            self.read(0.05)
        raise AssertionError("zarn did not end; output:\n%r" % self.output[-2000:])

    def stop(self):
        """Kills the program unless it has ended."""
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass


class Zarn(PtySession):
    """zarn running on a pty of its own, as a user's terminal would run it."""

    def __init__(self, args, cwd, env=None, rows=25, cols=80):
        self.output = b""
        full_env = dict(os.environ)
        full_env.update({"TERM": "xterm", "LANG": "C.UTF-8"})
        if env:
            full_env.update(env)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(ZARN, [ZARN, *args], full_env)

    def local_command(self, line, shown=b"\r\n"):
        """Online: the command trigger, then `line` at the local command
        prompt, until `shown` follows it."""
        self.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.step(line + "\r", shown)

    def kill(self):
        self.stop()
        try:
            os.close(self.fd)
        except OSError:
            pass


class PtyPair:
    """Two linked ptys made by socat: zarn opens one end, a peer the other."""

    def __init__(self, directory):
        self.a = os.path.join(directory, "ttyA")
        self.b = os.path.join(directory, "ttyB")
        self.proc = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.a, "pty,raw,echo=0,link=" + self.b],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 5
        while not (os.path.exists(self.a) and os.path.exists(self.b)):
            if time.time() > end:
                raise AssertionError("socat made no ptys")
            time.sleep(0.02)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def strip_ansi(data):
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)


def padded(data, fill=b"\0", block=128):
    return data + fill * (-len(data) % block)


def start_zarn(work, line_path, procs):
    """zarn on line_path, at its main menu."""
    record = work.install("--port", "COM1", "--line", "tty:" + line_path, "--emulation", "")
    z = Zarn(["--install", record], work.path, env={"ZARN_LOCK_DIR": work.lockdir})
    procs.append(z)
    z.expect(MENU_PROMPT)
    return z


def open_transfer_menu(z, keys=""):
    """Main-menu key B, then the option keys given: P asks for the protocol's
    code (the next key), the others redraw the menu."""
    z.send("b")
    z.expect(TRANSFER_MENU_TAIL)
    for key in keys:
        mark = len(z.output)
        z.send(key)
        z.expect(PROTOCOL_PROMPT if key in "pP" else TRANSFER_MENU_TAIL, since=mark)


def start_transfer(z, direction, name, keys=""):
    """From the main menu: the transfer menu with its option keys, then S or R
    and the file name."""
    open_transfer_menu(z, keys)
    z.step(direction, b"Enter Filename: ")
    z.send(name + "\r")


def start_peer(args, pty_path, cwd):
    """A peer program (lrzsz, G-Kermit) with the pty as its terminal line."""
    fd = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
    proc = subprocess.Popen(args, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL, cwd=cwd)
    os.close(fd)
    return proc


class Relay:
    """Copies bytes between two ptys, each chunk through `alter`, for at most
    `seconds` whatever happens."""

    chunk = 4096

    def __init__(self, left, right, seconds=120):
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (left, right)]
        self.seconds = seconds
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def alter(self, data):
        return data

    def run(self):
        end = time.time() + self.seconds
        while self.running and time.time() < end:
            ready, _, _ = select.select(self.fds, [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, self.chunk)
                except OSError:
                    return
                other = self.fds[1] if fd == self.fds[0] else self.fds[0]
                try:
                    os.write(other, self.alter(data))
                except OSError:
                    return

    def close(self):
        self.running = False
        self.thread.join()
        for fd in self.fds:
            os.close(fd)


class CuttingRelay:
    """Copies bytes between two ptys until `cut_after` bytes have come from
    the far side; then the link is cut: whatever either side sends is read
    and dropped, until `mend`. However fast the line, the cut falls at the
    same place."""

    def __init__(self, near, far, cut_after):
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (near, far)]
        self.left = cut_after
        self.cut = threading.Event()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        end = time.time() + 300  # bounded, whatever happens
        while self.running and time.time() < end:
            ready, _, _ = select.select(self.fds, [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return
                with self.lock:
                    if self.cut.is_set():
                        continue
                    if fd == self.fds[1]:
                        if len(data) >= self.left:
                            data = data[:self.left]
                            self.cut.set()
                        self.left -= len(data)
                        os.write(self.fds[0], data)
                    else:
                        os.write(self.fds[1], data)

    def send_near(self, data):
        """Bytes to the near side, as what is left of a cut link brings."""
        with self.lock:
            os.write(self.fds[0], data)

    def mend(self):
        with self.lock:
            self.left = float("inf")
            self.cut.clear()

    def close(self):
        self.running = False
        self.thread.join()
        for fd in self.fds:
            os.close(fd)


FAULT_RATE = 0.001


class FaultyRelay(Relay):
    """Drops, corrupts and duplicates bytes (FAULT_RATE each) on the way."""

    def __init__(self, left, right, seed, seconds=120):
        self.random = random.Random(seed)
        self.faults = 0
        super().__init__(left, right, seconds)

    def alter(self, data):
        return self.damage(data)

    def damage(self, data):
        out = bytearray()
        for b in data:
            r = self.random.random()
            if r < FAULT_RATE:
                self.faults += 1
                continue  # dropped
            if r < 2 * FAULT_RATE:
                self.faults += 1
                out.append(b ^ self.random.randrange(1, 256))  # corrupted
                continue
            out.append(b)
            if r < 3 * FAULT_RATE:
                self.faults += 1
                out.append(b)  # duplicated
        return bytes(out)


class SlowRelay(Relay):
    """Copies at about `rate` bytes a second each way, as a slow line does,
    so that a stream is still on its way when something happens."""

    def __init__(self, left, right, seed=0, seconds=120, rate=200000):
        self.rate = rate
        super().__init__(left, right, seconds)

    def alter(self, data):
        time.sleep(len(data) / self.rate)
        return data


class LinkRelay:
    """Joins two ptys as a constrained link: each way carries `rate` bytes a
    second, arrives `delay` seconds after it left, and holds at most
    `in_flight` bytes on its way (beyond that the relay stops reading, and the
    sender's pty fills, as a full path pushes back). A serial line at 115,200
    8N1 is rate 11,520 with little in flight; a long network path is a high
    rate with a delay. `carried` counts the bytes each way (near to far, far
    to near), for the efficiency of a run."""

    # Bytes released at once: about 5 ms of the line, so a slow line delivers
    # a stream as a stream, not in bursts of a read.
    SLICE_SECONDS = 0.005

    def __init__(self, near, far, rate, delay=0.0, in_flight=4096, seconds=600):
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (near, far)]
        self.rate = rate
        self.delay = delay
        self.in_flight = in_flight
        self.end = time.monotonic() + seconds
        self.running = True
        self.carried = [0, 0]
        self.threads = [threading.Thread(target=self.carry, args=(way,), daemon=True) for way in (0, 1)]
        for thread in self.threads:
            thread.start()

    @classmethod
    def factory(cls, rate, delay=0.0, in_flight=4096):
        """For RelayedLine: a relay of this kind between its two ptys."""
        return lambda near, far, seed=0, seconds=600: cls(near, far, rate, delay, in_flight, seconds)

    def carry(self, way):
        source, sink = self.fds[way], self.fds[1 - way]
        on_the_way = collections.deque()  # (due, bytes)
        held = 0
        line_free_at = 0.0
        slice_size = max(16, int(self.rate * self.SLICE_SECONDS))
        while self.running and time.monotonic() < self.end:
            now = time.monotonic()
            while on_the_way and on_the_way[0][0] <= now:
                data = on_the_way.popleft()[1]
                if not self.write_all(sink, data):
                    return
                held -= len(data)
                self.carried[way] += len(data)
            wait = min(0.05, on_the_way[0][0] - now) if on_the_way else 0.05
            if held >= self.in_flight:
                time.sleep(max(0.0, wait))
                continue
            ready, _, _ = select.select([source], [], [], max(0.0, wait))
            if not ready:
                continue
            try:
                data = os.read(source, min(65536, self.in_flight - held))
            except OSError:
                return
            now = time.monotonic()
            for start in range(0, len(data), slice_size):
                piece = data[start:start + slice_size]
                line_free_at = max(now, line_free_at) + len(piece) / self.rate
                on_the_way.append((line_free_at + self.delay, piece))
                held += len(piece)

    @staticmethod
    def write_all(fd, data):
        while data:
            try:
                data = data[os.write(fd, data):]
            except OSError:
                return False
        return True

    def close(self):
        self.running = False
        for thread in self.threads:
            thread.join()
        for fd in self.fds:
            os.close(fd)


class RelayedLine:
    """ZARN's pty pair ("near") and the peer's ("far"), joined by a relay."""

    def __init__(self, work, seed, seconds=120, relay=FaultyRelay):
        os.mkdir(work.file("near"))
        os.mkdir(work.file("far"))
        self.near = PtyPair(work.file("near"))  # ZARN <-> relay
        self.far = PtyPair(work.file("far"))    # relay <-> peer
        self.relay = relay(self.near.b, self.far.a, seed=seed, seconds=seconds)

    def hang_up(self):
        """Ends the link at both ends, so that retries on either see the carrier go."""
        if self.relay is not None:
            # The pairs go first: a relay thread blocked writing to a pty that
            # nobody reads any more then fails and ends, and close can join it.
            self.near.close()
            self.far.close()
            self.relay.close()
            self.relay = None


# --- C-Kermit as the peer ---

# The online loop's key for the local command prompt.
COMMAND_TRIGGER = "\x1c"  # the installed default, ^\
COMMAND_PROMPT = b"Local Command (or ?): "

# What C-Kermit is told in every run: the pty is its line, no modem.
CKERMIT_LINE = "set line %s, set carrier-watch off, set flow none, set file names literal, "
STOP_AND_WAIT = "set window 1, set receive packet-length 90, set send packet-length 90, "
LONG_WINDOWS = "set window 31, set receive packet-length 9024, set streaming off, "
STREAMING = "set reliable on, set streaming on, set receive packet-length 9024, "


def ckermit(line, cwd, commands):
    """C-Kermit running `commands` on the line, then exiting with their status."""
    script = CKERMIT_LINE % line + commands + ", exit \\v(status)"
    return subprocess.Popen(["kermit", "-Y", "-B", "-C", script], cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# --- two copies through the virtual Hayes modem ---

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answer_and_set_the_number(answerer, caller, port):
    """The answering side waits for calls; the caller's dial header and
    number lead to it. Both end at their main menus' prompts."""
    answerer.step("P", ANY_PROMPT)
    answerer.step("R", b"Role (ANS/ORG)      = ANS")
    answerer.step("X", MENU_PROMPT)
    answerer.step("G", AWAITING)
    caller.step("P", ANY_PROMPT)
    caller.step("H", b"Enter dial header string: ")
    caller.step("ATDT\r", ANY_PROMPT)
    caller.step("N", b"Enter new phone number: ")
    caller.step("127.0.0.1:%d\r" % port, ANY_PROMPT)
    caller.step("X", MENU_PROMPT)


class TwoCopiesOnACall:
    """Test mixin: an answering and a calling ZARN, each with a drive of its
    own ("answer", "call"), joined through the virtual modem by call()."""

    def setUp(self):
        self.dirs = {"answer": Workdir(), "call": Workdir()}
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        for d in self.dirs.values():
            d.cleanup()

    def start(self, side, line):
        work = self.dirs[side]
        record = work.install("--port", "COM1", "--line", line, "--emulation", "")
        z = Zarn(["--install", record], work.path, env={"ZARN_LOCK_DIR": work.lockdir})
        self.procs.append(z)
        z.expect(MENU_PROMPT)
        return z

    def call(self):
        """Both copies started and the call made; (answerer, caller), both
        online once the caller has the greeting."""
        port = free_port()
        answerer = self.start("answer", "modem:listen=%d,autoanswer=1" % port)
        caller = self.start("call", "modem")
        answer_and_set_the_number(answerer, caller, port)
        caller.step("G", b"\x07Carrier Detected\r\n")
        caller.wait_for(b"Remote Trigger Character  = 12H = ^R\r\n\r\n")
        return answerer, caller

    def put(self, side, files):
        for name, data in files.items():
            with open(self.dirs[side].file(name), "wb") as f:
                f.write(data)

    def content(self, side, name):
        with open(self.dirs[side].file(name), "rb") as f:
            return f.read()

    def names(self, side):
        return set(os.listdir(self.dirs[side].path))

    @staticmethod
    def transfer_menu(screen, keys=""):
        """From online, the transfer menu, with its options set by keys (P
        and the protocol's code choose a protocol)."""
        screen.step(ESCAPE_TRIGGER, MENU_PROMPT)
        screen.step("B", TRANSFER_MENU_TAIL)
        for key in keys:
            screen.step(key, PROTOCOL_PROMPT if key == "P" else TRANSFER_MENU_TAIL)


# --- a caller reaching ZARN in the answer role ---

class Caller:
    """The far end of the line: reads what ZARN sends, types commands."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.output = b""

    def read(self, timeout=0.1):
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                self.output += os.read(self.fd, 65536)
            except OSError:
                return

    def expect(self, pattern, since=0, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if pattern in self.output[since:]:
                return
            self.read(0.05)
        raise AssertionError("caller did not see %r; it saw:\n%r" % (pattern, self.output[since:][-2000:]))

    def type(self, text):
        for c in text:
            os.write(self.fd, c.encode())
            time.sleep(0.005)

    def remote_line(self, line):
        """Opens the remote prompt and types the line; where the output for
        it starts."""
        start = len(self.output)
        os.write(self.fd, REMOTE_TRIGGER)
        self.expect(REMOTE_PROMPT, start)
        self.type(line + "\r")
        return start

    def command(self, line, answers=()):
        """Opens the remote prompt, types the line and the answers to the
        prompts it brings; answers what came back until the command ended."""
        start = self.remote_line(line)
        for prompt, reply in answers:
            self.expect(prompt, start)
            self.type(reply)
        end = command_end(self, start)
        return self.output[start:end]

    def close(self):
        os.close(self.fd)


def command_end(caller, start):
    """Where the output of the remote command typed at the prompt after
    `start` ends. The online loop takes a remote trigger only once the
    command is over, so one typed now opens a prompt just after its output;
    an empty line closes that prompt again."""
    opened = caller.output.index(REMOTE_PROMPT, start) + len(REMOTE_PROMPT)
    caller.type(REMOTE_TRIGGER.decode())
    caller.expect(REMOTE_PROMPT, opened)
    end = caller.output.index(REMOTE_PROMPT, opened)
    caller.type("\r")
    return end


class AnswerRole:
    """Test mixin: ZARN in the answer role on a pty pair, its drive A: in
    self.drive, a Caller on the far end once online_in_answer_role() has
    made the parameter file and started it."""

    def setUp(self):
        self.work = Workdir()
        self.drive = os.path.join(self.work.path, "a")
        os.mkdir(self.drive)
        self.pair = PtyPair(self.work.path)
        self.record = self.work.install("--port", "COM1", "--line", "tty:" + self.pair.a, "--emulation", "",
                                        "--escape", "^Y")
        self.procs = []
        self.caller = None

    def tearDown(self):
        for p in self.procs:
            p.kill()
        if self.caller:
            self.caller.close()
        self.pair.close()
        self.work.cleanup()

    def start(self, *args):
        z = Zarn(["--install", self.record, *args], self.drive, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.procs.append(z)
        return z

    def leave(self, z):
        """From the main menu, out of the program, leaving the line up."""
        z.send("x")
        z.expect(b"Are you sure (Y/N)? ")
        z.send("y")
        z.expect(b"Hangup (Y/N)? ")
        z.send("n")
        self.assertEqual(z.wait(), 0)
        self.procs.remove(z)

    def answer_role_parameter_file(self):
        """Saves the defaults from the main menu, then makes ZARN.PAR of them
        with the answer role."""
        z = self.start()
        z.expect(MENU_PROMPT)
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("DEF\r")
        z.expect(b"Enter Access Password (or <CR> for None): ")
        z.send("\r")
        z.expect(MENU_PROMPT)
        self.leave(z)
        with open(os.path.join(self.drive, "DEF.PAR"), "rb") as f:
            data = bytearray(f.read())
        self.assertEqual(len(data), 1024)
        data[10 + 0x42] = 1  # role: answer
        with open(os.path.join(self.drive, "ZARN.PAR"), "wb") as f:
            f.write(data)

    def online_in_answer_role(self):
        self.answer_role_parameter_file()
        self.caller = Caller(self.pair.b)
        z = self.start()
        z.expect(MENU_PROMPT)
        z.send("g")
        z.expect(b"Now resuming previous call\r\n")
        return z


class ZarnAndPeerOnAPtyPair:
    """A test case's set-up for transfers with a real peer: ZARN on one end of
    a socat pty pair, the peer's end free, and a folder for the peer's files."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.pair = PtyPair(self.work.path)
        self.peerdir = os.path.join(self.work.path, "peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.pair.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        if self.pair.proc.poll() is None:
            self.pair.close()
        self.work.cleanup()


class TmuxPane:
    """zarn in a detached tmux session of its own, 80x25."""

    def __init__(self, work, args, env=None, after=None, clipboard=False):
        """`after`: a shell command the pane runs once zarn has ended (so the
        modes it left can still be read); `clipboard`: tmux takes the
        clipboard sequences a program sends, as a terminal that allows them."""
        self.socket = os.path.join(work.path, "tmux.sock")
        self.env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", ZARN_LOCK_DIR=work.lockdir, **(env or {}))
        self.env.pop("TMUX", None)
        command = " ".join("'%s'" % a for a in [ZARN, *args])
        if after:
            command += "; " + after
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "zarn", "-c", work.path, command)
        if clipboard:
            self.tmux("set-option", "-g", "set-clipboard", "on")
        self.tmux("set-option", "-t", "zarn", "remain-on-exit", "on")

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def tmux(self, *args):
        return self.run(*args).stdout.decode(errors="replace")

    def show(self, formats):
        """The pane's tmux formats (mode flags and the like) by name."""
        out = self.tmux("display", "-p", "-t", "zarn", " ".join("#{%s}" % f for f in formats))
        return dict(zip(formats, out.split()))

    def keys(self, *keys, literal=False):
        for key in keys:
            self.tmux("send-keys", "-t", "zarn", *(["-l"] if literal else []), key)
            time.sleep(0.05)

    def type(self, text):
        self.keys(text, literal=True)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "zarn")

    def wait_until(self, check, timeout=15):
        """Waits until check(screen) holds; answers the screen."""
        end = time.time() + timeout
        shown = self.screen()
        while not check(shown) and time.time() < end:
            time.sleep(0.05)
            shown = self.screen()
        return shown

    def wait_for(self, text, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.05)
        raise AssertionError("did not see %r; the pane shows:\n%s" % (text, self.screen()))

    def close(self):
        self.run("kill-server", check=False)
