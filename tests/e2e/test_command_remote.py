"""The command language end to end: a caller on the far end of a pty pair
reaches a ZARN in the answer role, opens the remote prompt with the remote
trigger and runs commands; a password-protected parameter file made that way
survives a restart byte for byte."""

import os
import subprocess
import unittest

from zarnlib import MENU_PROMPT, AnswerRole, strip_ansi

ESCAPE_TRIGGER = "\x19"  # ^Y, installed by AnswerRole
BODY = slice(10, 944)
MACROS = slice(10 + 0xD0, 10 + 0x350)


def unscramble(data):
    """Our scrambling of a protected file's macro bytes: XOR BBh, swap halves."""
    out = bytearray()
    for b in data:
        m = b ^ 0xBB
        out.append(((m << 4) | (m >> 4)) & 0xFF)
    return bytes(out)


class RemoteCommands(AnswerRole, unittest.TestCase):
    def stop(self, z):
        """Back to the main menu and out, leaving the line up."""
        z.send(ESCAPE_TRIGGER)
        z.expect(MENU_PROMPT)
        self.leave(z)

    def test_the_caller_runs_commands_and_cannot_end_the_program(self):
        with open(os.path.join(self.drive, "NOTES.TXT"), "wb") as f:
            f.write(b"Hello from drive A\r\nSecond line\r\n")
        with open(os.path.join(self.work.path, "SECRET.TXT"), "wb") as f:
            f.write(b"outside the drive\r\n")
        z = self.online_in_answer_role()
        c = self.caller

        listing = c.command("DIR")
        self.assertIn(b"NOTES", listing)
        self.assertIn(b"ZARN", listing)

        # The line's settings are the local operator's.
        before = subprocess.run(["stty", "-F", self.pair.a, "speed"], capture_output=True, text=True).stdout
        self.assertIn(b"BAUD 1200\r\n\r\nCommand Error\r\n", c.command("BAUD 1200"))
        stty = subprocess.run(["stty", "-F", self.pair.a, "speed"], capture_output=True, text=True)
        self.assertEqual(stty.stdout, before)

        helped = c.command("HELP P")
        self.assertIn(b"\r\n\r\nBAUD     number    Set baud rate\r\n", helped)
        self.assertIn(b"BAUD     number    Set baud rate\r\n"
                      b"                   Local only: the next caller would meet the wrong line settings\r\n", helped)
        self.assertIn(b"MHDR     string    Set modem dial header string\r\n", helped)

        typed = c.command("TYPE NOTES.TXT")
        self.assertIn(b"Hello from drive A\r\nSecond line\r\n", typed)

        # Nothing outside the drive's root is reached, by any spelling.
        for line in ("TYPE ..\\SECRET.TXT", "TYPE ../SECRET.TXT", "TYPE \\..\\SECRET.TXT"):
            self.assertNotIn(b"outside the drive", c.command(line), line)
        c.command("CD ..")
        self.assertNotIn(b"SECRET", c.command("DIR"))

        refused = c.command("EXIT")
        self.assertIn(b"EXIT\r\n\r\nCommand Error\r\n", refused)
        self.assertIn(b"SEND     afn", c.command("HELP B"), "online mode went on")
        self.assertEqual(os.waitpid(z.pid, os.WNOHANG), (0, 0), "the caller ended the program")

    def test_remote_prompts_and_messages_show_without_braces_on_both_sides(self):
        z = self.online_in_answer_role()
        c = self.caller
        c.command("EXIT")
        c.command("REDI 12X")
        z.expect(b"REDI 12X\r\n\r\nIllegal Value\r\n")
        self.assertNotIn(b"{", c.output)
        self.assertNotIn(b"}", c.output)
        screen = strip_ansi(z.output)
        self.assertIn(b"Remote Command (or ?): EXIT\r\n\r\nCommand Error\r\n", screen)
        self.assertIn(b"Remote Command (or ?): REDI 12X\r\n\r\nIllegal Value\r\n", screen)
        self.assertNotIn(b"{", screen)

    def test_a_protected_parameter_file_survives_a_restart_byte_for_byte(self):
        z = self.online_in_answer_role()
        c = self.caller
        c.command("MACR 0 hello^M")
        c.command("MACR 5 ATDT5551234@W")
        c.command("SITE e2e site")
        c.command("FILT D ^Z ^C")
        saved = c.command("SAVE SAFE", [(b"Enter Access Password (or <CR> for None): ", "Secret\r")])
        self.assertIn(b"Enter Access Password (or <CR> for None): ******\r\n", saved)
        self.assertNotIn(b"Secret", saved)
        self.stop(z)

        with open(os.path.join(self.drive, "SAFE.PAR"), "rb") as f:
            safe = f.read()
        self.assertEqual(len(safe), 1024)
        self.assertEqual(safe[:2], b"\x5A\x40")
        self.assertNotEqual(safe[2:10], bytes(8))
        for text in (b"hello", b"ATDT", b"5551234", b"SECRET", b"Secret"):
            self.assertNotIn(text, safe)
        self.assertIn(b"e2e site", safe)  # only the macros are scrambled
        self.assertIn(b"ATDT5551234@W\0", unscramble(safe[MACROS]))

        z = self.start("SAFE")
        z.expect(b"Protected File - Enter Password to Access: ")
        z.send("secrex\r")
        z.expect(b"Incorrect Password - Access Denied")
        z.expect(MENU_PROMPT)
        self.assertIn(b"Site ID = \r\n", strip_ansi(z.output))
        self.leave(z)

        z = self.start("SAFE")
        z.expect(b"Protected File - Enter Password to Access: ")
        z.send("SECRET\r")
        z.expect(MENU_PROMPT)
        self.assertIn(b"Site ID = e2e site\r\n", strip_ansi(z.output))
        self.assertNotIn(b"SECRET", z.output)
        z.send("s")
        z.expect(b"Enter Filename: ")
        z.send("PLAIN\r")
        z.expect(b"Enter Access Password (or <CR> for None): ")
        z.send("\r")
        z.expect(MENU_PROMPT)
        with open(os.path.join(self.drive, "PLAIN.PAR"), "rb") as f:
            plain = f.read()
        self.assertEqual(plain[:10], b"\x5A\x40" + bytes(8))
        restored = bytearray(safe[BODY])
        restored[0xD0:0x350] = unscramble(safe[MACROS])
        self.assertEqual(plain[BODY], bytes(restored))
        self.assertEqual(plain[944:], b"\x1A" * 80)


if __name__ == "__main__":
    unittest.main()
