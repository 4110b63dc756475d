"""XMODEM/B between two copies of ZARN through the virtual Hayes modem: one
answers on modem:listen=PORT, the other's dialer calls 127.0.0.1:PORT. Over
the one call, three batches in turn, each way: files arrive under their
names, the end mark ends each batch with no stray file, and the receiving
side applies REPLACE, ENQUIRE (yes and no) and IGNORE to names it has."""

import os
import unittest

from zarnlib import ALL_RECEIVED, ALL_SENT, TwoCopiesOnACall, padded, strip_ansi

WARNING = b"Warning... File A:"


class BatchThroughTheVirtualModem(TwoCopiesOnACall, unittest.TestCase):
    def batch(self, sender, receiver, names, answers=()):
        """One batch; answers go to ENQUIRE's questions in turn. Returns what
        the receiver showed for it."""
        receiver.step("R", b"Current Protocol = XMODEM/B")
        start = len(receiver.output)
        sender.step("S", b"Enter Filename: ")
        sender.step(names + "\r", names.encode() + b"\r\n")
        for answer in answers:
            receiver.wait_for(b"already exists. Overwrite? (Y/N) ")
            receiver.step(answer, b"\r\n")
        receiver.wait_for(ALL_RECEIVED, timeout=40)
        sender.wait_for(ALL_SENT, timeout=20)
        return strip_ansi(receiver.output[start:])

    def test_three_batches_each_way_with_each_conflict_rule(self):
        answerer, caller = self.call()

        # 1. Caller to answerer, CRC, REPLACE (the installed rule).
        first = {"REPORT.TXT": b"new report\r\n" * 40, "ALLBYTES.BIN": bytes(range(256)) * 150,
                 "NOEXT": os.urandom(3000)}
        self.put("call", first)
        self.put("answer", {"REPORT.TXT": b"old report"})
        self.transfer_menu(answerer, "PBC")
        self.transfer_menu(caller, "PB")
        before = self.names("answer")
        shown = self.batch(caller, answerer, "report.txt+allbytes.bin+noext")
        self.assertIn(WARNING + b"REPORT  .TXT already exists, replacing it\r\n", shown)
        for name in (b"REPORT  .TXT", b"ALLBYTES.BIN", b"NOEXT   .   "):
            self.assertIn(b"Now Receiving A:" + name + b" - using CRC\r\n", shown)
        self.assertEqual(shown.count(b"\r\nFile Received\r\n"), 3, shown)
        for name, data in first.items():
            self.assertEqual(self.content("answer", name), padded(data), name)
        # The end mark named no further file.
        self.assertEqual(self.names("answer"), before | set(first))

        # 2. Answerer to caller, checksum, ENQUIRE: yes for one, no for the other.
        second = {"KEEP.DAT": b"new keep", "SWAP.DAT": b"new swap" * 100, "FRESH.BIN": os.urandom(1000)}
        self.put("answer", second)
        self.put("call", {"KEEP.DAT": b"old keep", "SWAP.DAT": b"old swap"})
        self.transfer_menu(caller, "OO")
        self.transfer_menu(answerer)
        before = self.names("call")
        shown = self.batch(answerer, caller, "swap.dat+keep.dat+fresh.bin", answers="yn")
        self.assertIn(WARNING + b"SWAP    .DAT already exists. Overwrite? (Y/N) y\r\n", shown)
        self.assertIn(WARNING + b"KEEP    .DAT already exists. Overwrite? (Y/N) n\r\n"
                      + WARNING + b"KEEP    .DAT already exists. Ignoring new file\r\n", shown)
        self.assertNotIn(b"using CRC", shown)
        self.assertEqual(self.content("call", "SWAP.DAT"), padded(second["SWAP.DAT"]))
        self.assertEqual(self.content("call", "KEEP.DAT"), b"old keep")
        self.assertEqual(self.content("call", "FRESH.BIN"), padded(second["FRESH.BIN"]))
        self.assertEqual(self.names("call"), before | {"FRESH.BIN"})

        # 3. Caller to answerer again, IGNORE: the old file stays, the batch goes on.
        third = {"REPORT.TXT": b"third report", "LAST.ONE": b"the last"}
        self.put("call", third)
        self.transfer_menu(answerer, "OOO")
        self.transfer_menu(caller)
        before = self.names("answer")
        shown = self.batch(caller, answerer, "report.txt+last.one")
        self.assertIn(WARNING + b"REPORT  .TXT already exists. Ignoring new file\r\n", shown)
        self.assertEqual(self.content("answer", "REPORT.TXT"), padded(first["REPORT.TXT"]))
        self.assertEqual(self.content("answer", "LAST.ONE"), padded(third["LAST.ONE"]))
        self.assertEqual(self.names("answer"), before | {"LAST.ONE"})


if __name__ == "__main__":
    unittest.main()
