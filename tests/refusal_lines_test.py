"""One connection cannot flood the domain log with refused links: whatever
the number of links it takes in turn or the logins it makes, at most ten
such lines a minute are written, and the rest are counted and told in one
line when the session ends.

C:\\data holds forty links, each leading to C:\\outside, which no rule
grants bob."""

import ftplib
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

LINKS = 40
PER_MINUTE = 10
TOLD = "The host link "
HELD = re.compile(r"(\d+) more lines? of refused links and folders (?:was|were) not written for this session: "
                  r"at most 10 are written a minute$")


class RefusalLinesTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("data", "outside", "logs"):
            os.makedirs(self.path(folder))
        self.write("outside/secret.txt", "S\n")
        for n in range(LINKS):
            os.symlink("../outside", self.path("data/l%d" % n))
        rule = "Access1=C:\\data|RWAMCDLP\n"
        text = domain_settings(self.port, "Flood", (("bob", rule), ("open", rule)), (), "C:\\data",
                               domain_keys="Logging=1\nLogfile=C:\\logs\\d1.log\n", global_keys="DirCacheEnable=0\n")
        # open has no password: USER alone logs it in.
        start_domain(self, text.replace("[USER=open|1]\nPassword=secret\n", "[USER=open|1]\n"))

    def lines(self, text):
        return [line for line in (self.read("logs/d1.log") or "").splitlines() if text in line]

    def refused(self, ftp, name):
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("SIZE %s/secret.txt" % name)

    def links_in_turn(self, ftp):
        """Each link once, three rounds: more links than a session keeps."""
        for _ in range(3):
            for n in range(LINKS):
                self.refused(ftp, "l%d" % n)
        return 3 * LINKS

    def login_again_each_time(self, ftp):
        """Two links, each met twice after a new login (an account without
        a password logs in by USER alone): each login tells them anew, and
        the repeats of the one before."""
        for _ in range(30):
            self.assertEqual(ftp.sendcmd("USER open")[:4], "230 ")
            for name in ("l0", "l1", "l0", "l1"):
                self.refused(ftp, name)
        return 30 * 4

    def test_a_session_writes_ten_lines_a_minute_and_counts_the_rest(self):
        for what, flood in (("forty links in turn", self.links_in_turn),
                            ("a login again after each command", self.login_again_each_time)):
            with self.subTest(what):
                before_told, before_held = len(self.lines(TOLD)), len(self.lines("more line"))
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=20)
                ftp.login("bob", "secret")
                began = time.monotonic()
                meant = flood(ftp)
                minutes = int((time.monotonic() - began) // 60) + 1
                ftp.quit()
                ftp.close()
                self.assertTrue(wait_for(lambda: len(self.lines("more line")) > before_held, 15),
                                "no count line; %d lines told" % (len(self.lines(TOLD)) - before_told))
                told = self.lines(TOLD)[before_told:]
                held_lines = self.lines("more line")[before_held:]
                self.assertEqual(len(held_lines), 1, held_lines)
                held = HELD.search(held_lines[0])
                self.assertIsNotNone(held, held_lines[0])
                # Each refusal either written or counted, none lost.
                self.assertLessEqual(len(told), PER_MINUTE * minutes, told)
                self.assertGreaterEqual(len(told), PER_MINUTE, told)
                self.assertEqual(len(told) + int(held.group(1)), meant, told)

    def test_a_quiet_session_writes_every_line_and_no_count(self):
        ftp = self.open_ftp("bob", "secret")
        for n in range(3):
            self.refused(ftp, "l%d" % n)
        self.refused(ftp, "l0")
        ftp.quit()
        self.assertTrue(wait_for(lambda: self.lines("Closing connection for user BOB"), 15), self.lines(TOLD))
        # Three links and the repeat of the first, told at the end.
        self.assertEqual(len(self.lines(TOLD)), 4, self.lines(TOLD))
        self.assertIn("The host link C:\\data\\l0 was not followed 1 more time for BOB", self.lines(TOLD)[-1])
        self.assertEqual(self.lines("more line"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
