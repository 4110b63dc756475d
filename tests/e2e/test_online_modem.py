"""Two ZARN processes through the virtual Hayes modem: one waits for callers
in the answer role, the other dials it by number. The caller sees the
greeting; text goes both ways by the duplex rules; a call dropped by the
caller sends the answering side back to waiting, and one dropped by the
answering side shows "{Carrier Lost}" to the caller."""

import os
import socket
import unittest

from zarnlib import Workdir, Zarn

MENU_PROMPT = b"Enter option (? for help): "
ANY_PROMPT = b"(? for help): "
AWAITING = b"Awaiting Incoming Call - abort with ESC\r\n"
ESCAPE_TRIGGER = "\n"  # the installed default, ^J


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TwoZarnsThroughTheVirtualModem(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        self.work.cleanup()

    def start(self, name, line):
        record = self.work.install("--port", "COM1", "--line", line, "--emulation", "")
        renamed = self.work.file(name + ".install")
        os.rename(record, renamed)
        z = Zarn(["--install", renamed], self.work.path, env={"ZARN_LOCK_DIR": self.work.lockdir})
        self.procs.append(z)
        z.expect(MENU_PROMPT)
        return z

    def test_call_greeting_text_both_ways_and_hang_ups(self):
        port = free_port()
        answerer = self.start("answer", "modem:listen=%d,autoanswer=1" % port)
        caller = self.start("call", "modem")

        answer_and_set_the_number(answerer, caller, port)

        # The call, and the greeting.
        caller.step("G", b"Now Dialing: 127.0.0.1:%d\r\n" % port)
        caller.wait_for(b"\x07Carrier Detected\r\n")
        # The modem's echo of the dial and its CONNECT come after: carrier
        # is looked at first.
        caller.wait_for(b"CONNECT\r\n")
        caller.wait_for(b"ZARN Communications Program  Version ")
        caller.wait_for(b"Remote Trigger Character  = 12H = ^R\r\n\r\n")

        # The caller types in full duplex: nothing local, the answering side
        # shows it and echoes it, with an LF after the CR.
        caller.step("hello from B\r", b"hello from B\r\n")
        answerer.wait_for(b"hello from B\r\n")
        answerer.step("hi from A\r", b"hi from A\r\n")
        caller.wait_for(b"hi from A\r\n")

        # The caller hangs up: the answering side waits for the next caller.
        caller.step(ESCAPE_TRIGGER, MENU_PROMPT)
        caller.step("H", MENU_PROMPT)
        answerer.wait_for(b"Carrier Lost\r\n" + AWAITING)

        # A second call; the answering side hangs up this time.
        caller.step("G", b"\x07Carrier Detected\r\n")
        caller.wait_for(b"Remote Trigger Character  = 12H = ^R\r\n\r\n")
        answerer.step(ESCAPE_TRIGGER, MENU_PROMPT)
        answerer.step("H", MENU_PROMPT)
        caller.wait_for(b"Carrier Lost\r\nType <CR> to continue")
        caller.step("\r", MENU_PROMPT)


if __name__ == "__main__":
    unittest.main()
