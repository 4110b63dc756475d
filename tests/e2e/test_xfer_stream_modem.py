"""ZMODEM, YMODEM/B and YMODEM between two copies of ZARN through the virtual
Hayes modem (a telnet line): every byte value 00h-FFh, IAC included, travels
unchanged, in both directions over one call."""

import os
import unittest

from zarnlib import ALL_RECEIVED, ALL_SENT, TwoCopiesOnACall, padded, strip_ansi


class StreamingProtocolsThroughTheVirtualModem(TwoCopiesOnACall, unittest.TestCase):
    def transfer(self, sender, receiver, protocol, names, receive_name=None):
        self.transfer_menu(receiver, "P" + protocol)
        self.transfer_menu(sender, "P" + protocol)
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
        answerer, caller = self.call()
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
