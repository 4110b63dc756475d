"""XMODEM and Kermit over a telnet line: ZARN on telnet:127.0.0.1:PORT against
a telnet peer that agrees to binary mode both ways and runs lrzsz, G-Kermit
or C-Kermit behind it, so a real transfer crosses a real telnet session. A
file with every byte value (IAC, CR NUL and IAC commands among them) goes
both ways unchanged."""

import os
import select
import socket
import subprocess
import threading
import time
import tty
import unittest

from zarnlib import (ALL_RECEIVED, ALL_SENT, COMMAND_PROMPT, COMMAND_TRIGGER, LONG_WINDOWS, Workdir, Zarn, ckermit,
                     padded, start_transfer, strip_ansi)

MENU_TAIL = b"Enter option (? for help): "

IAC, DONT, DO, WONT, WILL, SB, SE = 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF0
BINARY, SUPPRESS_GO_AHEAD = 0, 3

# Every byte value, then the sequences a telnet path could mangle: runs of
# IAC, IAC commands as data, CR NUL and CR LF. Over 32 KiB, so that in
# 128-byte blocks the block number passes FFh (itself an IAC on the wire).
DATA = (bytes(range(256)) * 140 + b"\xff" * 300 + bytes([IAC, WILL, BINARY, IAC, DO, SUPPRESS_GO_AHEAD, IAC, SB, 1, IAC, SE])
        + b"\r\x00" * 64 + b"\r\n" * 64 + bytes(range(255, -1, -1)) + b"\xff\r")


class TelnetPeer:
    """A telnet server for one call. It asks for binary mode both ways (and
    agrees to it and to suppress-go-ahead when asked; anything else is
    refused), un-doubles IAC coming in and doubles it going out, and relays
    the data to and from a pty on which an lrzsz program runs.

    The peer never applies the NVT rule that drops the NUL after a CR: the
    test checks that binary mode was agreed both ways, and in binary mode a
    NUL is data."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.conn = None
        self.ours = {BINARY: "wanted", SUPPRESS_GO_AHEAD: "wanted"}    # options we perform
        self.theirs = {BINARY: "wanted", SUPPRESS_GO_AHEAD: "wanted"}  # options ZARN performs
        self.escaped_in = 0   # IAC IAC pairs from ZARN
        self.escaped_out = 0  # IAC IAC pairs to ZARN
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def binary_both_ways(self):
        return self.ours[BINARY] == "yes" and self.theirs[BINARY] == "yes"

    def run_program(self, args, cwd):
        return subprocess.Popen(args, stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL, cwd=cwd)

    def negotiate(self, command, option):
        """One WILL/WONT/DO/DONT from ZARN; returns the answer, if one is due."""
        table, agree, refuse = ((self.theirs, DO, DONT) if command in (WILL, WONT) else (self.ours, WILL, WONT))
        state = table.get(option, "no")
        if command in (WILL, DO):
            if state == "wanted":
                table[option] = "yes"  # the answer to our request
                return b""
            if state == "yes":
                return b""
            if option in (BINARY, SUPPRESS_GO_AHEAD):
                table[option] = "yes"
                return bytes([IAC, agree, option])
            return bytes([IAC, refuse, option])
        table[option] = "no"
        return b"" if state != "yes" else bytes([IAC, refuse, option])

    def decode(self, data, state):
        """Telnet data from ZARN to plain bytes; state carries a split command."""
        out = bytearray()
        replies = bytearray()
        for b in data:
            if state[0] == "data":
                if b == IAC:
                    state[0] = "iac"
                else:
                    out.append(b)
            elif state[0] == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.escaped_in += 1
                    state[0] = "data"
                elif b in (WILL, WONT, DO, DONT):
                    state[:] = ["option", b]
                elif b == SB:
                    state[0] = "sub"
                else:
                    state[0] = "data"
            elif state[0] == "option":
                replies += self.negotiate(state[1], b)
                state[:] = ["data"]
            elif state[0] == "sub":
                if b == IAC:
                    state[0] = "sub-iac"
            elif state[0] == "sub-iac":
                state[0] = "data" if b == SE else "sub"
        return bytes(out), bytes(replies)

    def encode(self, data):
        self.escaped_out += data.count(IAC)
        return data.replace(b"\xff", b"\xff\xff")

    def run(self):
        self.listener.settimeout(15)
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return
        self.conn.sendall(bytes([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD,
                                 IAC, DO, SUPPRESS_GO_AHEAD]))
        state = ["data"]
        end = time.time() + 120  # bounded, whatever happens
        while self.running and time.time() < end:
            ready, _, _ = select.select([self.conn, self.master], [], [], 0.1)
            try:
                if self.conn in ready:
                    data = self.conn.recv(65536)
                    if not data:
                        return
                    plain, replies = self.decode(data, state)
                    if replies:
                        self.conn.sendall(replies)
                    if plain:
                        os.write(self.master, plain)
                if self.master in ready:
                    self.conn.sendall(self.encode(os.read(self.master, 65536)))
            except OSError:
                return

    def hang_up(self):
        self.running = False
        self.thread.join()
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def close(self):
        self.hang_up()
        self.listener.close()
        os.close(self.master)
        os.close(self.slave)


class XmodemOverTelnet(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.peer = TelnetPeer()
        record = self.work.install("--port", "COM1", "--line", "telnet:127.0.0.1:%d" % self.peer.port, "--emulation", "")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.z.expect(MENU_TAIL)

    def tearDown(self):
        self.z.kill()
        self.peer.close()
        self.work.cleanup()

    def check_telnet_path(self, escaped):
        self.assertTrue(self.peer.binary_both_ways(), (self.peer.ours, self.peer.theirs))
        # The file's FFh bytes crossed the connection doubled.
        self.assertGreaterEqual(escaped, DATA.count(IAC))

    def test_sending_to_rx_in_checksum_mode_every_byte_arrives(self):
        with open(self.work.file("ALLBYTES.BIN"), "wb") as f:
            f.write(DATA)
        start_transfer(self.z, "s", "allbytes.bin")
        rx = self.peer.run_program(["rx", "-b", "-q", "got.bin"], self.peerdir)
        self.assertEqual(rx.wait(timeout=60), 0)
        with open(os.path.join(self.peerdir, "got.bin"), "rb") as f:
            self.assertEqual(f.read(), padded(DATA))
        self.check_telnet_path(self.peer.escaped_in)
        # rx may flush its last ACK away as it exits; hanging up ends our
        # side's EOT retries at once.
        time.sleep(0.5)
        self.peer.hang_up()
        self.z.expect(b"\x07Resuming Link\r\n", timeout=10)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Sending A:ALLBYTES.BIN\r\n", shown)
        self.assertRegex(shown, rb"\r\n(File Sent\r\n\x07All Files Sent|\r\nSend Aborted)\r\n\x07Resuming Link")

    def test_receiving_one_k_crc_blocks_from_sx_every_byte_arrives(self):
        with open(os.path.join(self.peerdir, "allbytes.bin"), "wb") as f:
            f.write(DATA)
        start_transfer(self.z, "r", "in.bin", "c")
        sx = self.peer.run_program(["sx", "-b", "-q", "-k", "allbytes.bin"], self.peerdir)
        self.assertEqual(sx.wait(timeout=60), 0)
        self.z.expect(b"File Received\r\n\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=10)
        with open(self.work.file("IN.BIN"), "rb") as f:
            got = f.read()
        # sx fills out the last block with ^Z.
        self.assertEqual(got[:len(DATA)], DATA)
        self.assertEqual(got[len(DATA):], b"\x1a" * (len(got) - len(DATA)))
        self.check_telnet_path(self.peer.escaped_out)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Receiving A:IN      .BIN - using CRC\r\n", shown)


class KermitOverTelnet(unittest.TestCase):
    """Kermit on an 8-bit telnet line sends FFh bare: the telnet layers of
    both ends double it, and every byte value arrives, at G-Kermit and at
    C-Kermit and back from each."""

    def setUp(self):
        self.work = Workdir()
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.peer = TelnetPeer()
        record = self.work.install("--port", "COM1", "--line", "telnet:127.0.0.1:%d" % self.peer.port, "--emulation", "")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.z.expect(MENU_TAIL)
        self.z.step("g", b"Now resuming previous call\r\n")
        for line in ("DBIT 8", "PARI N", "FLOW OFF", "PROT KERMIT/I"):
            self.command(line)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.z.kill()
        self.peer.close()
        self.work.cleanup()

    def command(self, line, shown=b"\r\n"):
        self.z.local_command(line, shown)

    def content(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_every_byte_value_to_and_from_each_peer(self):
        line = os.ttyname(self.peer.slave)
        peers = (("gkermit", lambda: self.peer.run_program(["gkermit", "-i", "-q", "-r"], self.peerdir),
                  lambda name: self.peer.run_program(["gkermit", "-i", "-q", "-s", name], self.peerdir)),
                 ("ckermit", lambda: ckermit(line, self.peerdir, LONG_WINDOWS + "receive"),
                  lambda name: ckermit(line, self.peerdir, LONG_WINDOWS + "send " + name)))
        for name, receiver, sender in peers:
            with self.subTest(name):
                upper = name.upper()[:8] + ".BIN"
                with open(self.work.file(upper), "wb") as f:
                    f.write(DATA)
                escaped = self.peer.escaped_in
                program = receiver()
                self.programs.append(program)
                self.command("SEND " + upper, b"Current Protocol = ")
                self.z.expect(ALL_SENT, timeout=60)
                program.communicate(timeout=20)
                self.assertEqual(program.returncode, 0)
                arrived = [f for f in os.listdir(self.peerdir) if f.lower() == upper.lower()]
                self.assertEqual(self.content(os.path.join(self.peerdir, arrived[0])), DATA)
                # FFh went bare, doubled by our telnet layer.
                self.assertTrue(self.peer.binary_both_ways(), (self.peer.ours, self.peer.theirs))
                self.assertGreater(self.peer.escaped_in, escaped)

                os.remove(self.work.file(upper))
                self.command("RECV", b"Current Protocol = ")
                program = sender(arrived[0])
                self.programs.append(program)
                self.z.expect(ALL_RECEIVED, timeout=60)
                program.communicate(timeout=20)
                self.assertEqual(program.returncode, 0)
                self.assertEqual(self.content(self.work.file(upper)), DATA)


if __name__ == "__main__":
    unittest.main()
