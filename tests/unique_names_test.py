"""STOU picks the first free name it may know of and stores there where
the account may write: a name the account may see taken (a listing shows
it, or a STOR there would tell) is passed over, whether or not it may
write that name; a name it may neither know nor write ends the search as
a refused STOR, so that it learns nothing of it, and so does a free
name it may not write.

Drive C: holds C:\\up with report.txt and report1.txt (and a subfolder
report2.txt, also taken)."""

import ftplib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

# Each row: the account's rules, the STOU argument, and the name the upload
# lands under in C:\up (None: refused, nothing stored).
ROWS = (
    # Read or listed, not written: the next free name.
    (("C:\\up\\report.txt|R", "C:\\up|RWL"), "report.txt", "report3.txt"),
    (("C:\\up\\report.txt|L", "C:\\up\\report1.txt|RL", "C:\\up|RWL"), "report.txt", "report3.txt"),
    (("C:\\up\\report*|L", "C:\\up|RWL"), "report.txt", None),
    # A drop box: written, never listed.
    (("C:\\up|W",), "report.txt", "report3.txt"),
    (("C:\\up|W",), "fresh.txt", "fresh.txt"),
    # Seen taken, and the free name may not be written.
    (("C:\\up|RL",), "report.txt", None),
    # A name it may not know ends the search, taken or not.
    (("C:\\up\\report.txt|", "C:\\up|RWL"), "report.txt", None),
    (("C:\\up\\report1.txt|", "C:\\up|RWL"), "report.txt", None),
    (("C:\\up\\fresh.txt|", "C:\\up|RWL"), "fresh.txt", None),
)


class UniqueNamesTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        os.makedirs(self.path("up/report2.txt"))
        accounts = tuple(("u%d" % i, "HomeDir=C:\\up\n" + "".join(
            "Access%d=%s\n" % (k + 1, rule) for k, rule in enumerate(rules))) for i, (rules, _, _) in enumerate(ROWS))
        start_domain(self, domain_settings(self.port, "Unique", accounts, (), "C:\\up",
                                           global_keys="DirCacheEnable=0\n"))

    def files(self):
        return sorted(os.listdir(self.path("up")))

    def test_stou_stores_under_the_first_free_name_it_may_know_and_write(self):
        for i, (rules, argument, lands) in enumerate(ROWS):
            for name, text in (("report.txt", "FIRST\n"), ("report1.txt", "SECOND\n")):
                self.write("up/" + name, text)
            before = self.files()
            with self.subTest(rules=rules, argument=argument):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=20)
                try:
                    ftp.login("u%d" % i, "secret")
                    try:
                        reply = ftp.storbinary("STOU " + argument, io.BytesIO(b"UNIQUE\n"))
                    except ftplib.error_perm as e:
                        reply = str(e)
                finally:
                    ftp.close()
                if lands is None:
                    self.assertTrue(reply.startswith("550 "), reply)
                    self.assertEqual(self.files(), before)
                else:
                    self.assertTrue(reply.startswith("226 "), reply)
                    self.assertEqual(self.read("up/" + lands), "UNIQUE\n")
                    self.assertEqual(self.files(), sorted(before + [lands]))
                self.assertEqual((self.read("up/report.txt"), self.read("up/report1.txt")), ("FIRST\n", "SECOND\n"))
            for name in set(self.files()) - {"report.txt", "report1.txt", "report2.txt"}:
                os.remove(self.path("up/" + name))


if __name__ == "__main__":
    unittest.main()
