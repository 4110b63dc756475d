"""The manual pages, the --help texts and the programs agree: every option
(with the name of its value) in `zarn --help` and `zarn-install --help` is in
the program's manual page and the other way round, each one is really
accepted, and `cmake --install` puts both pages in place."""

import os
import re
import subprocess
import tempfile
import unittest

from zarnlib import BUILD, ZARN, ZARN_INSTALL

SOURCE = os.environ.get("ZARN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# "  --line LINE   the host line ..." (the value name is optional)
HELP_OPTION = re.compile(r"^\s+(--[a-z][a-z-]*)(?: (\S+))?(?:\s|$)", re.M)
# ".BI \-\-line " LINE"" or ".B \-\-help"
MAN_OPTION = re.compile(r'^\.BI? (\\-\\-[a-z\\-]+)(?: "\s*([^"]*)")?\s*$', re.M)


def help_options(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=10)
    assert result.returncode == 0, result.stderr
    return {name: value or "" for name, value in HELP_OPTION.findall(result.stdout)}


def man_options(page):
    with open(os.path.join(SOURCE, "docs", page)) as f:
        text = f.read()
    section = text.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
    return {name.replace("\\-", "-"): value.replace("\\-", "-").strip() for name, value in MAN_OPTION.findall(section)}


class ManualPages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarn-man-")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.tmp])

    def assert_agree(self, program, page):
        shown = help_options(program)
        documented = man_options(page)
        self.assertGreater(len(shown), 3, "no options found in --help")
        self.assertEqual(sorted(shown), sorted(documented), "options of --help vs %s" % page)
        for name in shown:
            self.assertEqual(shown[name], documented[name], "value name of %s" % name)
        return shown

    def test_zarn_help_and_page_agree_and_every_option_is_accepted(self):
        options = self.assert_agree(ZARN, "zarn.1")
        record = os.path.join(self.tmp, "zarn.install")
        samples = {"--line": "loopback", "--drive": "B=" + self.tmp, "--install": record, "--printer": "null",
                   "--speed": "115200", "--bits": "8N1", "--charset": "utf8",
                   "--script": "any.lua"}
        for name, value in options.items():
            with self.subTest(option=name):
                # Options are read in order, and --version ends the run once
                # those before it were taken.
                args = [name] if not value else [name, samples[name]]
                if name not in ("--help", "--version"):
                    args.append("--version")
                result = subprocess.run([ZARN, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_zarn_install_help_and_page_agree_and_every_option_is_accepted(self):
        options = self.assert_agree(ZARN_INSTALL, "zarn-install.1")
        record = os.path.join(self.tmp, "zarn.install")
        samples = {"--file": record, "--port": "COM2", "--vector": "0x2C", "--module-args": "1,2,3,4",
                   "--escape": "^K", "--command": "27", "--break": "1BH", "--emulation": "VT52",
                   "--connect-type": "3", "--line": "loopback", "--drive": "B=" + self.tmp, "--printer": "null", "--callers-drive": "B",
                   "--charset": "cp437"}
        for name, value in options.items():
            with self.subTest(option=name):
                args = [name] if not value else [name, samples[name]]
                if name not in ("--help", "--version"):
                    # --file alone names the record but sets nothing in it.
                    args = ["--file", record, "--port", "COM1", *args]
                result = subprocess.run([ZARN_INSTALL, *args], capture_output=True, text=True, timeout=10,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_install_puts_both_pages_in_place(self):
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True, timeout=120)
        for page in ("zarn.1", "zarn-install.1"):
            with open(os.path.join(SOURCE, "docs", page), "rb") as source:
                with open(os.path.join(prefix, "share", "man", "man1", page), "rb") as installed:
                    self.assertEqual(installed.read(), source.read())
        for program in ("zarn", "zarn-install"):
            self.assertTrue(os.access(os.path.join(prefix, "bin", program), os.X_OK))


if __name__ == "__main__":
    unittest.main()
