"""A command that reports on a file tells the facts of the file its own
lookup reached, never those of another file that a name swapped on the way
led to in between.

wes is locked in C:\\d1 and refused C:\\d1\\private. A local account keeps
swapping (renameat2 with RENAME_EXCHANGE) its folder C:\\d1\\wes\\own with a
link of its own, C:\\d1\\wes\\swap, that leads to the refused folder, while
wes asks about own\\f.txt. Each answer is either the facts of wes's file or
a refusal; the refused file's size and time never show."""

import ftplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, OTHER_UID, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402

MINE = b"MINE\n"
REFUSED_SIZE = 123457
REFUSED_TIME = 978307200  # 2001-01-01 00:00:00 UTC

# How long each command is asked about, and at most how often.
TRIES = 4000
SECONDS = 20

# command, what it names, the text of an answer that would tell the
# refused file's facts.
CASES = (
    ("SIZE", "/wes/own/f.txt", str(REFUSED_SIZE)),
    ("MDTM", "/wes/own/f.txt", "20010101"),
    ("LIST", "/wes/own/f.txt", str(REFUSED_SIZE)),
    ("LIST", "/wes/own", str(REFUSED_SIZE)),
)


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of another account")
class LinkSwapTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("d1/private", "d1/wes/own", "d1/logs"):
            os.makedirs(self.path(folder))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.write_link_settings("C:\\d1\\logs\\d1.log",
                                 "User1=wes|1|0\n[USER=wes|1]\nPassword=secret\nHomeDir=C:\\d1\nRelPaths=1\n"
                                 "Access1=C:\\d1\\private|\nAccess2=C:\\d1|RWAMLCDP\n")
        with open(self.path("d1/wes/own/f.txt"), "wb") as f:
            f.write(MINE)
        with open(self.path("d1/private/f.txt"), "wb") as f:
            f.write(b"S" * REFUSED_SIZE)
        os.utime(self.path("d1/private/f.txt"), (REFUSED_TIME, REFUSED_TIME))
        os.symlink("../private", self.path("d1/wes/swap"))
        os.lchown(self.path("d1/wes/swap"), OTHER_UID, OTHER_UID)
        self.start_bob_server()

    def start_swapping(self):
        self.exchange_in_background(self.path("d1/wes/own"), self.path("d1/wes/swap"))

    def test_a_swapped_folder_never_shows_the_refused_file(self):
        ftp = self.open_ftp("wes", "secret")
        self.start_swapping()
        for verb, name, refused in CASES:
            with self.subTest(command=verb, name=name):
                answers = {}
                ends = time.monotonic() + SECONDS
                for _ in range(TRIES):
                    code, text = self.ask(ftp, verb, name)
                    answers[code] = answers.get(code, 0) + 1
                    self.assertNotIn(refused, text, answers)
                    if time.monotonic() > ends:
                        break
                # The race ran: wes's own file was seen between the swaps.
                self.assertIn("226" if verb == "LIST" else "213", answers, answers)

    def ask(self, ftp, verb, name):
        """The reply code, and the reply or listing text."""
        lines = []
        try:
            if verb == "LIST":
                reply = ftp.retrlines("LIST " + name, lines.append)
            else:
                reply = ftp.sendcmd("%s %s" % (verb, name))
        except ftplib.error_perm as error:
            reply = str(error)
        return reply[:3], "\n".join(lines + [reply])


if __name__ == "__main__":
    unittest.main()
