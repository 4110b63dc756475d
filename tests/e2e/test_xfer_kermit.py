"""Kermit against C-Kermit and G-Kermit over socat pty pairs, both ways:
stop-and-wait with short packets, long packets with sliding windows,
streaming, text and image mode, several files, a refused file; a 7E1 relay
that keeps only seven bits and adds even parity; an 8N1 relay that shows
which bytes went bare; a scripted sender with an
Error packet and a hostile name; ESC; two copies of ZARN through the virtual
modem."""

import os
import select
import time
import unittest

from zarnlib import (ALL_RECEIVED, ALL_SENT, COMMAND_PROMPT, COMMAND_TRIGGER, ESCAPE_TRIGGER, LONG_WINDOWS,
                     MENU_PROMPT, RESUMING, STOP_AND_WAIT, STREAMING, TRANSFER_MENU_TAIL, AnswerRole, PtyPair,
                     Relay, TwoCopiesOnACall, Workdir, ckermit, start_peer, start_zarn, strip_ansi)


def all_bytes():
    return bytes(range(256)) * 4 + bytes(300) + b"\xff" * 200 + os.urandom(20000)


def packet(seq, kind, data=b""):
    """A Kermit packet with the type 1 check, as the scripted sender sends it."""
    body = bytes([32 + len(data) + 3, 32 + seq]) + kind + data
    s = sum(body)
    return b"\x01" + body + bytes([32 + ((s + ((s & 0xC0) >> 6)) & 0x3F)]) + b"\r"


class SevenEvenRelay(Relay):
    """Joins two ptys as a 7E1 line: each byte loses its top bit and gets even
    parity there instead."""

    chunk = 65536

    def alter(self, data):
        out = bytearray()
        for b in data:
            b &= 0x7F
            out.append(b | (0x80 if bin(b).count("1") % 2 else 0))
        return bytes(out)


class KermitTransfers(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.peers = []
        self.pair = PtyPair(self.work.path)
        self.peerdir = os.path.join(self.work.path, "peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.pair.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")

    def tearDown(self):
        for p in self.procs:
            p.kill()
        for p in self.peers:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.pair.close()
        self.work.cleanup()

    def command(self, line, shown=b"\r\n"):
        self.z.local_command(line, shown)

    def put(self, directory, files):
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)

    def content(self, directory, name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    def finish(self, peer, ending, timeout=60, peer_timeout=30):
        """Waits for ZARN's closing texts and the peer's end; the screen since the mark."""
        start = self.z.mark
        self.z.wait_for(ending, timeout=timeout)
        out, _ = peer.communicate(timeout=peer_timeout)
        return strip_ansi(self.z.output[start:]), peer.returncode, out

    def send_to_ckermit(self, settings, files, protocol="KERMIT/I", receive="receive"):
        self.put(self.work.path, files)
        peer = ckermit(self.pair.b, self.peerdir, settings + receive)
        self.peers.append(peer)
        time.sleep(0.5)
        self.command("PROT " + protocol)
        self.command("SEND " + "+".join(files), b"Current Protocol = ")
        return peer

    def receive_from_ckermit(self, settings, files, protocol="KERMIT/I", send=None):
        self.put(self.peerdir, files)
        self.command("PROT " + protocol)
        self.command("RECV", b"Current Protocol = ")
        peer = ckermit(self.pair.b, self.peerdir, settings + (send or "msend " + " ".join(files)))
        self.peers.append(peer)
        return peer

    def test_image_files_to_and_from_ckermit_in_each_mode(self):
        files = {"ONE.BIN": all_bytes(), "TWO.DAT": os.urandom(70000), "EMPTY.BIN": b""}
        for name, settings in (("stop-and-wait", STOP_AND_WAIT), ("windows", LONG_WINDOWS), ("streaming", STREAMING)):
            with self.subTest(name, direction="to ckermit"):
                for f in os.listdir(self.peerdir):
                    os.remove(os.path.join(self.peerdir, f))
                peer = self.send_to_ckermit(settings, files)
                shown, status, out = self.finish(peer, ALL_SENT)
                self.assertEqual(status, 0, out)
                self.assertEqual(shown.count(b"File Sent\r\n"), 3, shown)
                for f, data in files.items():
                    self.assertEqual(self.content(self.peerdir, f), data, f)
            with self.subTest(name, direction="from ckermit"):
                back = {"B" + f: data for f, data in files.items() if "EMPTY" not in f}
                peer = self.receive_from_ckermit(settings, back)
                shown, status, out = self.finish(peer, ALL_RECEIVED)
                self.assertEqual(status, 0, out)
                self.assertEqual(shown.count(b"File Received\r\n"), 2, shown)
                for f, data in back.items():
                    self.assertEqual(self.content(self.work.path, f), data, f)

    def test_text_mode_turns_dos_lines_into_unix_lines_and_back(self):
        dos = b"first line\r\nsecond line\r\n\r\nlast line\r\n"
        # A DOS text file ends in Ctrl-Z fill, which is not sent.
        peer = self.send_to_ckermit("set file type text, ", {"NOTES.TXT": dos + b"\x1a" * 90}, "KERMIT")
        shown, status, out = self.finish(peer, ALL_SENT)
        self.assertEqual(status, 0, out)
        self.assertEqual(self.content(self.peerdir, "NOTES.TXT"), dos.replace(b"\r\n", b"\n"))

        unix = b"alpha\nbeta\n\ngamma\n" * 500
        peer = self.receive_from_ckermit("set file type text, ", {"UNIX.TXT": unix}, "KERMIT")
        shown, status, out = self.finish(peer, ALL_RECEIVED)
        self.assertEqual(status, 0, out)
        self.assertEqual(self.content(self.work.path, "UNIX.TXT"), unix.replace(b"\n", b"\r\n"))

    def test_a_file_the_receiver_refuses_is_skipped(self):
        # C-Kermit refuses a name it has, through the Attribute packet.
        self.put(self.peerdir, {"OLD.DAT": b"keep me"})
        files = {"OLD.DAT": b"new data", "NEW.DAT": os.urandom(5000)}
        peer = self.send_to_ckermit("set file collision discard, ", files)
        shown, status, out = self.finish(peer, ALL_SENT)
        self.assertIn(b"File Skipped - refused by the receiver\r\n", shown)
        self.assertEqual(self.content(self.peerdir, "OLD.DAT"), b"keep me")
        self.assertEqual(self.content(self.peerdir, "NEW.DAT"), files["NEW.DAT"])

        # ZARN refuses under IGNORE: the old file stays, the sender is told.
        self.z.step(ESCAPE_TRIGGER, MENU_PROMPT)
        self.z.step("B", TRANSFER_MENU_TAIL)
        for _ in range(3):
            self.z.step("O", TRANSFER_MENU_TAIL)
        self.z.step("X", MENU_PROMPT)
        self.z.step("G", b"Now resuming previous call\r\n")
        self.put(self.work.path, {"MINE.DAT": b"mine"})
        peer = self.receive_from_ckermit("", {"MINE.DAT": b"theirs", "MORE.DAT": b"more"})
        shown, status, out = self.finish(peer, ALL_RECEIVED)
        self.assertIn(b"already exists. Ignoring new file\r\n", shown)
        self.assertEqual(self.content(self.work.path, "MINE.DAT"), b"mine")
        self.assertEqual(self.content(self.work.path, "MORE.DAT"), b"more")

    def test_gkermit_both_ways_text_and_binary(self):
        binary = all_bytes()
        text_dos = b"one\r\ntwo\r\n" * 300
        for mode, flag, protocol in (("binary", "-i", "KERMIT/I"), ("text", "-T", "KERMIT")):
            with self.subTest(mode):
                name = "G" + mode[:3].upper() + ".DAT"
                data = binary if mode == "binary" else text_dos
                self.put(self.work.path, {name: data})
                peer = start_peer(["gkermit", flag, "-q", "-r"], self.pair.b, self.peerdir)
                self.peers.append(peer)
                self.command("PROT " + protocol)
                self.command("SEND " + name, b"Current Protocol = ")
                self.z.wait_for(ALL_SENT, timeout=60)
                self.assertEqual(peer.wait(timeout=20), 0)
                arrived = self.content(self.peerdir, name.lower())
                self.assertEqual(arrived, data if mode == "binary" else data.replace(b"\r\n", b"\n"))

                os.remove(self.work.file(name))
                self.command("RECV", b"Current Protocol = ")
                peer = start_peer(["gkermit", flag, "-q", "-s", name.lower()], self.pair.b, self.peerdir)
                self.peers.append(peer)
                self.z.wait_for(ALL_RECEIVED, timeout=60)
                self.assertEqual(peer.wait(timeout=20), 0)
                self.assertEqual(self.content(self.work.path, name), data)

    def test_escape_sends_an_error_packet_and_keeps_the_line_clean(self):
        peer = self.send_to_ckermit(STOP_AND_WAIT, {"BIG.BIN": os.urandom(3000000)})
        self.z.wait_for(b"of    3000000 bytes")
        self.z.send("\x1b")
        # On a loaded machine the Error packet may reach C-Kermit while it
        # is not reading; ZARN tells it again when it speaks, and at worst
        # C-Kermit's own retries end it, within the time allowed here.
        shown, status, out = self.finish(peer, RESUMING, peer_timeout=90)
        self.assertIn(b"Send Aborted Cancelled\r\n", shown)
        self.assertNotIn(b"All Files Sent", shown)
        # C-Kermit ends with a failure: it was told by an Error packet.
        self.assertNotEqual(status, 0, out)


class ScriptedSender(unittest.TestCase):
    """A sender that speaks the protocol by hand: what ZARN makes of a name
    with a path, and of the peer's Error packet."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.pair = PtyPair(self.work.path)
        self.z = start_zarn(self.work, self.pair.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        self.fd = os.open(self.pair.b, os.O_RDWR | os.O_NOCTTY)

    def tearDown(self):
        os.close(self.fd)
        for p in self.procs:
            p.kill()
        self.pair.close()
        self.work.cleanup()

    def answer(self, timeout=10):
        got = b""
        end = time.time() + timeout
        while not got.endswith(b"\r") and time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                got += os.read(self.fd, 1)
        return bytes(b & 0x7F for b in got)

    def test_a_path_in_the_name_stays_in_the_drive_and_an_error_packet_is_shown(self):
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("PROT KERMIT/I\r", b"\r\n")
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("RECV\r", b"Current Protocol = ")
        # Plain settings: short packets, type 1 checks, no prefixes but '#'.
        os.write(self.fd, packet(0, b"S", b"~* @-#Y1"))
        self.assertIn(b"Y", self.answer())
        os.write(self.fd, packet(1, b"F", b"../../etc/pass#Jwd"))
        self.assertEqual(self.answer()[3:4], b"Y")
        os.write(self.fd, packet(2, b"D", b"root:x:0:0"))
        self.assertEqual(self.answer()[3:4], b"Y")
        os.write(self.fd, packet(3, b"E", b"Disk on fire"))
        self.z.wait_for(RESUMING)
        shown = strip_ansi(self.z.output)
        self.assertIn(b"Now Receiving A:PASS!WD .   \r\n", shown)
        self.assertIn(b"Receive Aborted Remote error: Disk on fire\r\n", shown)
        self.assertNotIn(b"File Received", shown)
        # The part that came is kept, inside the drive.
        self.assertEqual(self.content("PASS!WD"), b"root:x:0:0")
        self.assertFalse(os.path.exists(os.path.join(self.work.path, "..", "etc")))

    def content(self, name):
        with open(self.work.file(name), "rb") as f:
            return f.read()


class SevenBitLine(unittest.TestCase):
    """ZARN on its default 7E1 line and C-Kermit set to even parity, joined
    by a relay that keeps seven bits and adds parity: every byte value goes
    through with 8th-bit prefixing, both ways."""

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.zpair = PtyPair(self.work.path)
        os.mkdir(self.work.file("k"))
        self.kpair = PtyPair(self.work.file("k"))
        self.relay = SevenEvenRelay(self.zpair.b, self.kpair.a, seconds=600)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.zpair.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        self.peers = []

    def tearDown(self):
        for p in self.procs + self.peers:
            p.kill()
        self.relay.close()
        self.zpair.close()
        self.kpair.close()
        self.work.cleanup()

    def test_every_byte_value_arrives_both_ways(self):
        data = bytes(range(256)) * 8 + bytes(range(255, -1, -1))
        with open(self.work.file("ALL.BIN"), "wb") as f:
            f.write(data)
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("PROT KERMIT/I\r", b"\r\n")
        peer = ckermit(self.kpair.b, self.peerdir, "set parity even, receive")
        self.peers.append(peer)
        time.sleep(0.5)
        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("SEND ALL.BIN\r", b"Current Protocol = ")
        self.z.wait_for(ALL_SENT, timeout=60)
        self.assertEqual(peer.wait(timeout=20), 0)
        with open(os.path.join(self.peerdir, "ALL.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)

        self.z.step(COMMAND_TRIGGER, COMMAND_PROMPT)
        self.z.step("RECV\r", b"Current Protocol = ")
        peer = ckermit(self.kpair.b, self.peerdir, "set parity even, send ALL.BIN ALLBACK.BIN")
        self.peers.append(peer)
        self.z.wait_for(ALL_RECEIVED, timeout=60)
        self.assertEqual(peer.wait(timeout=20), 0)
        with open(self.work.file("ALLBACK.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)


class TappedRelay(Relay):
    """Joins two ptys and keeps what crossed, both ways together."""

    chunk = 65536

    def __init__(self, left, right, seconds=120):
        self.seen = bytearray()
        super().__init__(left, right, seconds)

    def alter(self, data):
        self.seen += data
        return data


class EightBitLine(unittest.TestCase):
    """ZARN on 8N1 sends C1 and FFh bare (the twins of XON and XOFF too, with
    FLOW OFF): C-Kermit and G-Kermit take every byte value so, and send
    every one back."""

    # Bare on the line with FLOW OFF: MARK's, CR's, XON's and XOFF's twins,
    # IAC, and '#' and '~' with bit 7.
    BARE = bytes([0x81, 0x8D, 0x91, 0x93, 0xFF, 0xA3, 0xFE])

    def setUp(self):
        self.work = Workdir()
        self.procs = []
        self.zpair = PtyPair(self.work.path)
        os.mkdir(self.work.file("k"))
        self.kpair = PtyPair(self.work.file("k"))
        self.relay = TappedRelay(self.zpair.b, self.kpair.a, seconds=300)
        self.peerdir = self.work.file("peer")
        os.mkdir(self.peerdir)
        self.z = start_zarn(self.work, self.zpair.a, self.procs)
        self.z.step("g", b"Now resuming previous call\r\n")
        for line in ("DBIT 8", "PARI N", "PROT KERMIT/I"):
            self.command(line)
        self.peers = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        for p in self.peers:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.relay.close()
        self.zpair.close()
        self.kpair.close()
        self.work.cleanup()

    def command(self, line, shown=b"\r\n"):
        self.z.local_command(line, shown)

    def content(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_every_byte_value_to_and_from_each_peer_with_flow_control_off_and_on(self):
        data = bytes(range(256)) * 8 + bytes(range(255, -1, -1)) + os.urandom(30000)
        peers = (("ckermit", lambda: ckermit(self.kpair.b, self.peerdir, LONG_WINDOWS + "receive"),
                  lambda name: ckermit(self.kpair.b, self.peerdir, LONG_WINDOWS + "send " + name)),
                 ("gkermit", lambda: start_peer(["gkermit", "-i", "-q", "-r"], self.kpair.b, self.peerdir),
                  lambda name: start_peer(["gkermit", "-i", "-q", "-s", name], self.kpair.b, self.peerdir)))
        for flow in ("OFF", "ON"):
            self.command("FLOW " + flow)
            for name, receiver, sender in peers:
                with self.subTest(name, flow=flow):
                    upper = (name + flow).upper() + ".BIN"
                    with open(self.work.file(upper), "wb") as f:
                        f.write(data)
                    self.relay.seen.clear()
                    peer = receiver()
                    self.peers.append(peer)
                    if name == "ckermit":
                        time.sleep(0.5)
                    self.command("SEND " + upper, b"Current Protocol = ")
                    self.z.wait_for(ALL_SENT, timeout=60)
                    peer.communicate(timeout=20)
                    self.assertEqual(peer.returncode, 0)
                    arrived = [f for f in os.listdir(self.peerdir) if f.lower() == upper.lower()]
                    self.assertEqual(self.content(os.path.join(self.peerdir, arrived[0])), data)
                    # The peers' answers are printable: what is bare on the line is ours.
                    for b in self.BARE:
                        wanted = flow == "OFF" or b not in (0x91, 0x93)
                        self.assertEqual(b in self.relay.seen, wanted, hex(b))

                    os.remove(self.work.file(upper))
                    self.command("RECV", b"Current Protocol = ")
                    peer = sender(arrived[0])
                    self.peers.append(peer)
                    self.z.wait_for(ALL_RECEIVED, timeout=60)
                    peer.communicate(timeout=20)
                    self.assertEqual(peer.returncode, 0)
                    self.assertEqual(self.content(self.work.file(upper)), data)


class RemoteCaller(AnswerRole, unittest.TestCase):
    """In the answer role, the caller picks Kermit and runs SEND and RC at the
    remote prompt; C-Kermit on the caller's end moves the files."""

    def setUp(self):
        super().setUp()
        self.peerdir = os.path.join(self.work.path, "peer")
        os.mkdir(self.peerdir)

    def remote_line(self, line):
        """Opens the remote prompt and types a line, leaving what follows
        on the line to the program that takes it over."""
        start = self.caller.remote_line(line)
        self.caller.expect((line + "\r\n").encode(), start)

    def test_send_and_rc_for_the_caller(self):
        z = self.online_in_answer_role()
        data = all_bytes()
        with open(os.path.join(self.drive, "FOR.BIN"), "wb") as f:
            f.write(data)
        self.remote_line("PROT KERMIT/I")
        self.caller.read(0.5)

        # C-Kermit starts after the command: its NAKs would be typing.
        self.remote_line("SEND FOR.BIN")
        peer = ckermit(self.pair.b, self.peerdir, "receive")
        self.assertEqual(peer.wait(timeout=60), 0)
        z.expect(ALL_SENT, timeout=20)
        with open(os.path.join(self.peerdir, "FOR.BIN"), "rb") as f:
            self.assertEqual(f.read(), data)

        self.caller.read(0.5)
        with open(os.path.join(self.peerdir, "UP.BIN"), "wb") as f:
            f.write(data[::-1])
        self.remote_line("RC")
        peer = ckermit(self.pair.b, self.peerdir, "send UP.BIN")
        self.assertEqual(peer.wait(timeout=60), 0)
        z.expect(ALL_RECEIVED, timeout=20)
        with open(os.path.join(self.drive, "UP.BIN"), "rb") as f:
            self.assertEqual(f.read(), data[::-1])


class TwoCopiesThroughTheVirtualModem(TwoCopiesOnACall, unittest.TestCase):
    def test_both_codes_each_way(self):
        answerer, caller = self.call()
        cases = ((caller, answerer, "call", "answer", "I", {"PIC.BIN": all_bytes(), "B.BIN": os.urandom(40000)}),
                 (answerer, caller, "answer", "call", "K", {"README.TXT": b"line one\r\nline two\r\n" * 100}))
        for sender, receiver, from_side, to_side, key, files in cases:
            with self.subTest(key):
                self.put(from_side, files)
                for screen in (receiver, sender):
                    self.transfer_menu(screen, "P" + key)
                receiver.step("R", b"Current Protocol = ")
                sender.step("S", b"Enter Filename: ")
                sender.step("+".join(files) + "\r", b"\r\n")
                receiver.wait_for(ALL_RECEIVED, timeout=60)
                sender.wait_for(ALL_SENT, timeout=20)
                for name, data in files.items():
                    self.assertEqual(self.content(to_side, name), data, name)


if __name__ == "__main__":
    unittest.main()
