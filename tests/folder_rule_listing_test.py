"""A listing shows each name its account may list, asked as the session
asks every other question: a folder's rule without P covers the names
directly inside it, so an account with C:\\g|RL, which may enter C:\\g
and read every file there, also lists them; so does a group's rule, and a
name rule ahead still hides its names. C:\\g holds a.txt, x.key and the
folder sub; C:\\lnk is a host link to it.

An existing empty folder (C:\\g\\sub) answers as the listing commands answer a
listing with no lines: LIST sends an empty listing, NLST names none."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, ask, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402


def rules(*own):
    return "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(own))


ALL = ["a.txt", "sub", "x.key"]
# Each account, the folder it lists (as a client path) and what LIST shows.
ROWS = (
    ("own", rules("C:\\g|RL"), "/C:/g", ALL),
    ("group", "Group=readers\n", "/C:/g", ALL),
    ("nameahead", rules("*.key|", "C:\\g|RL"), "/C:/g", ["a.txt", "sub"]),
    ("control", rules("C:\\g|RLP"), "/C:/g", ALL),
    # Through the link each name is also judged where it lies, a folder as
    # a folder (entered and listed there): C:\\g\\sub may not be entered.
    ("linked", rules("C:\\g|RL", "C:\\lnk|RL"), "/C:/lnk", ["a.txt", "x.key"]),
    ("linkedahead", rules("*.key|", "C:\\g|RL", "C:\\lnk|RL"), "/C:/lnk", ["a.txt"]),
)


class FolderRuleListingTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        os.makedirs(self.path("g/sub"))
        self.write("g/a.txt", "A\n")
        self.write("g/x.key", "KEY\n")
        os.symlink("g", self.path("lnk"))
        accounts = tuple((name, "HomeDir=C:\\g\n" + keys) for name, keys, _, _ in ROWS)
        start_domain(self, domain_settings(self.port, "Rules", accounts, (("readers", "C:\\g|RL"),), "C:\\g"))

    def login(self, name):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(name, "secret")
        return ftp

    def listed(self, ftp, verb, path):
        """The names shown ("." and ".." left out, base names), or the
        reply of a listing that was refused or had no lines."""
        lines = []
        command = verb if path is None else "%s %s" % (verb, path)
        try:
            ftp.retrlines(command, lines.append)
        except ftplib.error_perm as error:
            return str(error)
        if verb == "NLST":
            return sorted(line.rsplit("/", 1)[-1] for line in lines)
        return sorted(line.split()[-1] for line in lines
                      if not line.startswith("total ") and line.split()[-1] not in (".", ".."))

    def test_a_folder_rule_lists_the_names_it_covers(self):
        for name, _, folder, shown in ROWS:
            ftp = self.login(name)
            files = [n for n in shown if n != "sub"]
            # NLST names files only.
            for verb, cwd, expected in (("LIST", False, shown), ("NLST", False, files),
                                        ("LIST", True, shown), ("NLST", True, files)):
                with self.subTest("%s: %s%s" % (name, "CWD, then " if cwd else "", verb)):
                    if cwd:
                        self.assertEqual(ask(ftp, "CWD " + folder)[:3], "250")
                        self.assertEqual(self.listed(ftp, verb, None), expected)
                        self.assertEqual(ask(ftp, "CWD /C:/g")[:3], "250")
                    else:
                        self.assertEqual(self.listed(ftp, verb, folder), expected)
            # Each file alone, as its folder's listing shows it.
            for entry in files + [n for n in ALL if n not in shown]:
                with self.subTest("%s: LIST %s/%s" % (name, folder, entry)):
                    self.assertEqual(self.listed(ftp, "LIST", "%s/%s" % (folder, entry)),
                                     [entry] if entry in shown else [])
            ftp.close()

    def test_an_existing_empty_folder_lists_no_names(self):
        ftp = self.login("control")
        # LIST: the data connection opens and carries no name.
        self.assertEqual(self.listed(ftp, "LIST", "/C:/g/sub"), [])
        # NLST without a line: the path given, or no files found.
        self.assertEqual(self.listed(ftp, "NLST", "/C:/g/sub"), "550 /C:/g/sub: No such file or directory.")
        self.assertEqual(ask(ftp, "CWD /C:/g/sub")[:3], "250")
        self.assertEqual(self.listed(ftp, "NLST", None), "550 No files found.")
        self.assertEqual(self.listed(ftp, "LIST", None), [])


if __name__ == "__main__":
    unittest.main()
