"""Helpers for end-to-end tests: the real zarn binary on a pty, its line on
another pty or a socket, against real peers."""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

BUILD = os.environ.get("ZARN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
# A build with AddressSanitizer and UBSan: everything runs several times slower.
SANITIZED = os.environ.get("ZARN_SANITIZED") == "1"
ZARN = os.path.join(BUILD, "src", "zarn")
ZARN_INSTALL = os.path.join(BUILD, "src", "zarn-install")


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
