"""ZMODEM, YMODEM/B and YMODEM between two copies of ZARN through the virtual
Hayes modem (a telnet line): every byte value 00h-FFh, IAC included, travels
unchanged, in both directions over one call."""

import os
import unittest

from test_online_modem import ESCAPE_TRIGGER, MENU_PROMPT, answer_and_set_the_number, free_port
from test_xfer_lrzsz import padded
from zarnlib import Workdir, Zarn, strip_ansi

TRANSFER_MENU_TAIL = b"X - Exit to Main Menu\r\n\r\nEnter option: "
PROTOCOL_PROMPT = b"Enter new protocol code or CR for no change: "
ALL_RECEIVED = b"\x07All Files Received\r\n\x07Resuming Link\r\n"
ALL_SENT = b"\x07All Files Sent\r\n\x07Resuming Link\r\n"


class StreamingProtocolsThroughTheVirtualModem(unittest.TestCase):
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

    def put(self, side, files):
        for name, data in files.items():
            with open(self.dirs[side].file(name), "wb") as f:
                f.write(data)

    def content(self, side, name):
        with open(self.dirs[side].file(name), "rb") as f:
            return f.read()

    @staticmethod
    def transfer_menu(screen, protocol):
        """From online, the transfer menu with the protocol chosen."""
        screen.step(ESCAPE_TRIGGER, MENU_PROMPT)
        screen.step("B", TRANSFER_MENU_TAIL)
        screen.step("P", PROTOCOL_PROMPT)
        screen.step(protocol, TRANSFER_MENU_TAIL)

    def transfer(self, sender, receiver, protocol, names, receive_name=None):
        self.transfer_menu(receiver, protocol)
        self.transfer_menu(sender, protocol)
        receiver.step("R", b"Current Protocol = ")
        if receive_name:
            receiver.wait_for(b"Enter Filename: ")
            receiver.step(receive_name + "\r", b"\r\n")
        start = len(receiver.output)
        sender.step("S", b"Enter Filename: ")
        sender.step(names + "\r", names.encode() + b"\r\n")
        receiver.wait_for(ALL_RECEIVED, timeout=60)
        sender.wait_for(ALL_SENT, timeout=30)
        return strip_ansi(receiver.output[start:])

    def test_each_protocol_carries_every_byte_value(self):
        port = free_port()
        answerer = self.start("answer", "modem:listen=%d,autoanswer=1" % port)
        caller = self.start("call", "modem")
        answer_and_set_the_number(answerer, caller, port)
        caller.step("G", b"\x07Carrier Detected\r\n")
        caller.wait_for(b"Remote Trigger Character  = 12H = ^R\r\n\r\n")
        every = bytes(range(256)) * 64 + b"\xff\xff\xfa\xf0\r\n\r\0" * 50

        # ZMODEM, caller to answerer: two files, exact lengths.
        files = {"ALL.BIN": every, "RND.BIN": os.urandom(50001)}
        self.put("call", files)
        shown = self.transfer(caller, answerer, "Z", "all.bin+rnd.bin")
        for name, data in files.items():
            self.assertEqual(self.content("answer", name), data, name)
        self.assertEqual(shown.count(b"File Received\r\n"), 2, shown)

        # YMODEM/B, answerer to caller.
        files = {"BACK.BIN": every[::-1], "ODD.TXT": b"odd length\r\n" * 77 + b"x"}
        self.put("answer", files)
        self.transfer(answerer, caller, "G", "back.bin+odd.txt")
        for name, data in files.items():
            self.assertEqual(self.content("call", name), data, name)

        # YMODEM, caller to answerer: one file, the name typed at each end.
        self.put("call", {"ONE.BIN": every})
        self.transfer(caller, answerer, "Y", "one.bin", receive_name="got.bin")
        self.assertEqual(self.content("answer", "GOT.BIN"), padded(every))


if __name__ == "__main__":
    unittest.main()
