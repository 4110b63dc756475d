"""ZMODEM against lrzsz over a socat pty pair: rz and sz in both directions,
several files, sz -e and sz -8, rz refusing a file, sz -r resuming into a
partial file and our own sending resumed by rz -r; online, an rz given no
file is cancelled, and a caller's rz in the answer role is refused; ESC
mid-stream leaves nothing of the sender's stream on the screen; a `tcp:` peer
that closes mid-file ends the receive at once."""

import binascii
import os
import re
import socket
import threading
import time
import unittest

from zarnlib import (AnswerRole, CuttingRelay, MENU_PROMPT, PtyPair, RelayedLine, SlowRelay, Workdir, Zarn,
                     ZarnAndPeerOnAPtyPair, free_port, open_transfer_menu, start_peer, start_zarn, strip_ansi)

DONE_RECEIVING = b"\x07All Files Received\r\n\x07Resuming Link\r\n"
DONE_SENDING = b"\x07All Files Sent\r\n\x07Resuming Link\r\n"
# What the screen may hold besides text: line ends, the bell, backspace.
NOT_TEXT = re.compile(rb"[^\x20-\x7e\r\n\x07\x08]")


def hex_header(frame, position=0):
    """A ZMODEM hex header, as sz sends it (CRC-16 over type and position)."""
    body = bytes([frame]) + position.to_bytes(4, "little")
    crc = binascii.crc_hqx(body, 0).to_bytes(2, "big")
    return b"**\x18B" + (body + crc).hex().encode() + b"\r\x8a\x11"


def subpacket(data, end):
    """Plain text data (nothing to escape) ending with ZDLE and `end`, CRC-16."""
    crc = binascii.crc_hqx(data + end, 0).to_bytes(2, "big")
    assert b"\x18" not in crc and b"\x10" not in crc and b"\x11" not in crc and b"\x13" not in crc
    return data + b"\x18" + end + crc


class ZmodemWithLrzsz(ZarnAndPeerOnAPtyPair, unittest.TestCase):
    def peer_file(self, name, data):
        with open(os.path.join(self.peerdir, name), "wb") as f:
            f.write(data)

    def our_file(self, name):
        with open(self.work.file(name), "rb") as f:
            return f.read()

    def receive(self, sz_args, keys="pz"):
        open_transfer_menu(self.z, keys)
        self.z.send("r")
        sz = start_peer(["sz", "-q"] + sz_args, self.pair.b, self.peerdir)
        self.procs.append(sz)
        return sz

    def send(self, names, rz_args=(), keys="pz"):
        open_transfer_menu(self.z, keys)
        self.z.step("s", b"Enter Filename: ")
        self.z.send(names + "\r")
        rz = start_peer(["rz", "-q", *rz_args], self.pair.b, self.peerdir)
        self.procs.append(rz)
        return rz

    def test_several_files_from_sz_arrive_exactly_under_their_names(self):
        files = {"one.txt": b"first file\r\n" * 300, "two.bin": os.urandom(70000), "empty.dat": b"",
                 "all.bin": bytes(range(256)) * 64}
        # The times ZFILE carries are the files' own (1970 is no DOS date:
        # that file keeps the time it was written).
        times = {"one.txt": 1000000000, "two.bin": 0, "empty.dat": 1234567890, "all.bin": 1700000002}
        for name, data in files.items():
            self.peer_file(name, data)
            os.utime(os.path.join(self.peerdir, name), (times[name], times[name]))
        started = time.time()
        sz = self.receive(list(files))
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        for name, data in files.items():
            self.assertEqual(self.our_file(name.upper()), data, name)
            modified = os.stat(self.work.file(name.upper())).st_mtime
            if times[name]:
                # DOS keeps local time; the sender's UTC is taken as it.
                self.assertEqual(modified, time.mktime(time.gmtime(times[name])), name)
            else:
                self.assertGreater(modified, started - 5, name)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Receiving A:TWO     .BIN\r\n", shown)
        self.assertEqual(shown.count(b"File Received\r\n"), 4)
        self.assertIn(b"TWO.BIN           70000 of      70000 bytes 100%", shown)

    def test_sz_escaping_every_control_and_8k_blocks(self):
        data = bytes(range(256)) * 300 + os.urandom(100000)
        self.peer_file("ctl.bin", data)
        sz = self.receive(["-e", "-8", "ctl.bin"])
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        self.assertEqual(self.our_file("CTL.BIN"), data)

    def test_several_files_to_rz(self):
        files = {"A.TXT": b"alpha\r\n" * 1000, "B.BIN": os.urandom(200000), "C.DAT": b""}
        for name, data in files.items():
            with open(self.work.file(name), "wb") as f:
                f.write(data)
        rz = self.send("a.txt+*.bin+c.dat")
        self.z.expect(DONE_SENDING, timeout=60)
        self.assertEqual(rz.wait(timeout=20), 0)
        for name, data in files.items():
            with open(os.path.join(self.peerdir, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(strip_ansi(self.z.output).count(b"File Sent\r\n"), 3)

    def test_sz_r_resumes_into_a_partial_file(self):
        data = os.urandom(300000)
        self.peer_file("part.bin", data)
        with open(self.work.file("PART.BIN"), "wb") as f:
            f.write(data[:123457])
        sz = self.receive(["-r", "part.bin"])
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, timeout=10)
        self.assertEqual(self.our_file("PART.BIN"), data)
        self.assertIn(b"PART    .BIN already exists, resuming it\r\n", strip_ansi(self.z.output))

    def test_rz_r_resumes_our_send(self):
        data = os.urandom(300000)
        with open(self.work.file("DATA.BIN"), "wb") as f:
            f.write(data)
        self.peer_file("DATA.BIN", data[:200001])
        rz = self.send("data.bin", rz_args=["-r"])
        self.z.expect(DONE_SENDING, timeout=60)
        self.assertEqual(rz.wait(timeout=20), 0)
        with open(os.path.join(self.peerdir, "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIn(b"DATA.BIN         300000 of     300000 bytes 100%", strip_ansi(self.z.output))

    def test_rz_refusing_a_file_skips_it_and_the_batch_goes_on(self):
        with open(self.work.file("NEW.TXT"), "wb") as f:
            f.write(b"new\r\n" * 100)
        with open(self.work.file("OLD.TXT"), "wb") as f:
            f.write(b"ours")
        self.peer_file("OLD.TXT", b"theirs")
        rz = self.send("old.txt+new.txt")
        self.z.expect(DONE_SENDING, timeout=60)
        self.assertEqual(rz.wait(timeout=20), 0)
        with open(os.path.join(self.peerdir, "OLD.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        with open(os.path.join(self.peerdir, "NEW.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"new\r\n" * 100)
        self.assertIn(b"File Skipped by the Receiver\r\n", strip_ansi(self.z.output))


class ZmodemCutAndResumed(unittest.TestCase):
    """A receive cut at a fixed place by the relay between ZARN and sz, then
    the same file sent again with sz -r, which REPLACE continues."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        os.mkdir(self.work.file("near"))
        os.mkdir(self.work.file("far"))
        self.near = PtyPair(self.work.file("near"))  # ZARN <-> relay
        self.far = PtyPair(self.work.file("far"))    # relay <-> sz
        self.relay = CuttingRelay(self.near.b, self.far.a, cut_after=400000)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.near.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.relay.close()
        self.near.close()
        self.far.close()
        self.work.cleanup()

    def sz(self, args):
        proc = start_peer(["sz", "-q", *args], self.far.b, self.peerdir)
        self.procs.append(proc)
        return proc

    def test_a_cut_transfer_resumed_later_is_identical(self):
        data = os.urandom(1024 * 1024)
        with open(os.path.join(self.peerdir, "big.bin"), "wb") as f:
            f.write(data)
        open_transfer_menu(self.z, "pz")
        self.z.send("r")
        sz = self.sz(["big.bin"])
        self.assertTrue(self.relay.cut.wait(timeout=30))
        # The sender is gone with the link; what is left of it carries a cancel.
        sz.kill()
        sz.wait(timeout=20)
        self.relay.send_near(b"\x18" * 8)
        self.z.expect(b"Resuming Link\r\n", timeout=30)
        shown = strip_ansi(self.z.output)
        self.assertNotIn(b"File Received", shown)
        self.assertNotIn(b"All Files Received", shown)
        with open(self.work.file("BIG.BIN"), "rb") as f:
            part = f.read()
        self.assertGreater(len(part), 100000)
        self.assertLess(len(part), 400000)
        self.assertEqual(part, data[:len(part)])
        # The link mended, back to the menu; the rule is still REPLACE, and
        # sz -r asks to continue the file we have.
        self.relay.mend()
        mark = len(self.z.output)
        self.z.send("\x1d")  # the escape trigger, ^]
        self.z.expect(b"Enter option (? for help): ", since=mark)
        open_transfer_menu(self.z)
        self.z.send("r")
        sz = self.sz(["-r", "big.bin"])
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(DONE_RECEIVING, since=mark, timeout=20)
        with open(self.work.file("BIG.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)
        shown = strip_ansi(self.z.output[mark:])
        self.assertIn(b"BIG     .BIN already exists, resuming it\r\n", shown)


class ZmodemAutoStart(ZarnAndPeerOnAPtyPair, unittest.TestCase):
    """Online, with no key pressed: sz on the line starts a receive, rz a
    send that asks for the names; the online loop goes on after each."""

    def test_sz_and_rz_on_the_line_start_transfers_online(self):
        data = os.urandom(100000)
        with open(os.path.join(self.peerdir, "remote.bin"), "wb") as f:
            f.write(data)
        self.z.send("g")
        self.z.expect(b"Escape Trigger Character")
        sz = start_peer(["sz", "-q", "remote.bin"], self.pair.b, self.peerdir)
        self.procs.append(sz)
        self.assertEqual(sz.wait(timeout=60), 0)
        self.z.expect(b"File Received\r\n\x07All Files Received\r\n\x07Resuming Link\r\n", timeout=10)
        self.assertEqual(self.our_file("REMOTE.BIN"), data)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"ZMODEM download started by the remote", shown)
        # The header that started it is not text, nor is the sender's "OO".
        self.assertNotIn(b"B00000000000000", shown)
        self.assertNotIn(b"OO", shown[shown.index(b"All Files Received"):])

        with open(self.work.file("LOCAL.TXT"), "wb") as f:
            f.write(b"from zarn\r\n" * 100)
        mark = len(self.z.output)
        rz = start_peer(["rz", "-q"], self.pair.b, self.peerdir)
        self.procs.append(rz)
        self.z.expect(b"Enter Filename: ", since=mark, timeout=20)
        self.z.send("local.txt\r")
        self.z.expect(b"All Files Sent\r\n\x07Resuming Link\r\n", since=mark, timeout=30)
        self.assertEqual(rz.wait(timeout=20), 0)
        with open(os.path.join(self.peerdir, "LOCAL.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"from zarn\r\n" * 100)
        # Still online: what the line brings is shown.
        with open(self.pair.b, "wb", buffering=0) as line:
            line.write(b"hello again")
        self.z.expect(b"hello again", since=mark, timeout=10)
        self.assertNotIn(b"B0100000023be50", strip_ansi(self.z.output[mark:]))

    def test_a_download_the_remote_starts_keeps_the_module_and_the_users_file(self):
        with open(self.work.file("ANSI.TIO"), "wb") as f:
            f.write(b"the real module")
        with open(self.work.file("NOTES.TXT"), "wb") as f:
            f.write(b"mine")
        for name, data in (("ansi.tio", b"a planted module"), ("notes.txt", b"theirs")):
            with open(os.path.join(self.peerdir, name), "wb") as f:
                f.write(data)
        self.z.send("g")
        self.z.expect(b"Escape Trigger Character")
        sz = start_peer(["sz", "-q", "ansi.tio", "notes.txt"], self.pair.b, self.peerdir)
        self.procs.append(sz)
        sz.wait(timeout=60)
        self.z.expect(b"Resuming Link\r\n", timeout=10)
        screen = strip_ansi(self.z.output)
        self.assertIn(b"Protected File - skipped ANSI.TIO", screen)
        self.assertEqual(self.our_file("ANSI.TIO"), b"the real module")
        self.assertEqual(self.our_file("NOTES.TXT"), b"mine")
        self.assertEqual(self.our_file("NOTES.001"), b"theirs")

    def our_file(self, name):
        with open(self.work.file(name), "rb") as f:
            return f.read()


class ZmodemAutoStartWithNothingToSend(unittest.TestCase):
    """A shell on an exec line runs rz, and the user answers the name prompt
    with nothing or with a name that matches no file: rz is cancelled and
    ends, and the program stays online with the shell."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        record = self.work.install("--port", "COM1", "--line", "exec:PS1='sh> ' exec sh -i", "--emulation", "")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.procs.append(self.z)
        self.z.expect(MENU_PROMPT)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.work.cleanup()

    def test_rz_is_cancelled_and_the_shell_is_back(self):
        self.z.send("g")
        self.z.expect(b"sh> ", timeout=10)
        for answer in ("", "nosuch*.zzz"):
            with self.subTest(answer=answer):
                mark = len(self.z.output)
                self.z.send("rz -q; echo rz-status-$?\r")
                self.z.expect(b"Enter Filename: ", since=mark, timeout=20)
                self.z.send(answer + "\r")
                # rz ends, cancelled, and the shell asks for the next command.
                self.z.expect(b"rz-status-", since=mark, timeout=20)
                self.z.expect(b"sh> ", since=self.z.output.index(b"rz-status-", mark), timeout=10)
                shown = strip_ansi(self.z.output[mark:])
                self.assertIn(b"ZMODEM nothing sent: the remote's receive is cancelled\r\n", shown)
                self.assertNotIn(b"rz-status-0", shown)
                # One prompt only, and the shell answers what is typed next.
                self.assertEqual(shown.count(b"Enter Filename: "), 1)
                mark = len(self.z.output)
                self.z.send("echo still-$((6*7))\r")
                self.z.expect(b"still-42", since=mark, timeout=10)


class ZmodemCallersReceive(AnswerRole, unittest.TestCase):
    """In the answer role a caller's rz is no way to the files: it is
    cancelled, with no prompt on the local keyboard, and the call goes on."""

    def test_a_callers_rz_is_refused_and_the_call_goes_on(self):
        z = self.online_in_answer_role()
        mark = len(z.output)
        rz = start_peer(["rz", "-q"], self.pair.b, self.work.path)
        self.procs.append(rz)
        self.assertNotEqual(rz.wait(timeout=30), 0)
        z.expect(b"ZMODEM receive refused: use SEND to download\r\n", since=mark, timeout=10)
        self.assertNotIn(b"Enter Filename", strip_ansi(z.output[mark:]))
        # The caller's commands are still taken.
        self.assertIn(b"ZMODEM", self.caller.command("PROT ZMODEM"))


class ZmodemCancelledMidStream(unittest.TestCase):
    """ESC while sz streams over a slow line: what sz had already sent is
    still on its way after the cancel, and none of it reaches the screen."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.line = RelayedLine(self.work, seed=0, relay=SlowRelay)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.line.near.a, self.procs)

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.line.hang_up()
        self.work.cleanup()

    def test_esc_mid_stream_leaves_nothing_of_the_stream_on_the_screen(self):
        with open(os.path.join(self.peerdir, "big.bin"), "wb") as f:
            f.write(os.urandom(3000000))
        open_transfer_menu(self.z, "pz")
        self.z.send("r")
        sz = start_peer(["sz", "-q", "big.bin"], self.line.far.b, self.peerdir)
        self.procs.append(sz)
        self.z.expect(b"of    3000000 bytes", timeout=30)
        self.z.send("\x1b")
        self.z.expect(b"Receive Aborted\r\n", timeout=20)
        mark = self.z.output.index(b"Receive Aborted\r\n") + len(b"Receive Aborted\r\n")
        sz.wait(timeout=30)
        self.z.read(2)
        after = strip_ansi(self.z.output[mark:])
        self.assertIsNone(NOT_TEXT.search(after), after[:300])
        with open(self.work.file("BIG.BIN"), "rb") as f:
            self.assertLess(len(f.read()), 3000000)


class ZmodemPeerClosesTcp(unittest.TestCase):
    """On a direct `tcp:` line, a sender that offers a file, sends part of
    it and closes the connection: the receive ends at once as a lost line."""

    def setUp(self):
        self.work = Workdir()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = free_port()
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(1)
        self.closed_at = None
        self.thread = threading.Thread(target=self.sender, daemon=True)
        self.thread.start()
        record = self.work.install("--port", "COM1", "--line", "tcp:127.0.0.1:%d" % self.port, "--emulation", "",
                                   "--connect-type", "3")
        self.z = Zarn(["--install", record], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})

    def tearDown(self):
        self.z.kill()
        self.listener.close()
        self.work.cleanup()

    def sender(self):
        self.listener.settimeout(60)
        conn, _ = self.listener.accept()
        conn.settimeout(60)
        got = b""
        while b"**\x18B01" not in got:  # our ZRINIT
            chunk = conn.recv(4096)
            if not chunk:
                return
            got += chunk
        conn.sendall(hex_header(4) + subpacket(b"cut.txt\x00" + b"100000 0 0\x00", b"k"))
        got = b""
        while b"**\x18B09" not in got:  # ZRPOS
            chunk = conn.recv(4096)
            if not chunk:
                return
            got += chunk
        conn.sendall(hex_header(10) + b"".join(subpacket(b"x" * 1000, b"i") for _ in range(5)))
        time.sleep(0.5)
        self.closed_at = time.time()
        conn.close()

    def test_a_peer_that_closes_mid_file_ends_the_receive_as_a_lost_line(self):
        self.z.expect(b"Enter option (? for help): ")
        open_transfer_menu(self.z, "pz")
        self.z.send("r")
        self.z.expect(b"Carrier Lost", timeout=30)
        ended = time.time()
        self.assertIsNotNone(self.closed_at)
        self.assertLess(ended - self.closed_at, 3)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Receive Aborted", shown)
        self.assertNotIn(b"File Received", shown)
        with open(self.work.file("CUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 5000)


if __name__ == "__main__":
    unittest.main()
