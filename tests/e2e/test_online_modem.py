"""Two ZARN processes through the virtual Hayes modem: one waits for callers
in the answer role, the other dials it by number. The caller sees the
greeting; text goes both ways by the duplex rules; a call dropped by the
caller sends the answering side back to waiting, and one dropped by the
answering side shows "{Carrier Lost}" to the caller."""

import unittest

from zarnlib import (AWAITING, ESCAPE_TRIGGER, MENU_PROMPT, TwoCopiesOnACall, answer_and_set_the_number,
                     free_port)


class TwoZarnsThroughTheVirtualModem(TwoCopiesOnACall, unittest.TestCase):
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
