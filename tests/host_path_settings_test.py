"""A settings file written the Linux way (a home folder and rules named by
host paths, as /srv/ftp/bob) lets the account log in to no files at all:
the load logs one line per account and key, naming the drive form to
write instead, and nothing for the paths written in drive form."""

import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_for  # noqa: E402

RIGHTS = "RWAMLCDP"


class HostPathSettingsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for user in ("bob", "alice"):
            os.makedirs(os.path.join(self.drive, "srv", "ftp", user))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.log_path = os.path.join(self.root, "files.log")
        host = os.path.join(self.drive, "srv", "ftp")
        # account, key, the value written, the drive form the log names
        # (None: written in drive form, nothing logged).
        self.cases = [
            ("User bob", "HomeDir", host + "/bob", "C:\\srv\\ftp\\bob"),
            ("User bob", "Access1", host + "/bob", "C:\\srv\\ftp\\bob"),
            ("User bob", "Access2", host + "/bob/*.tmp", "C:\\srv\\ftp\\bob\\*.tmp"),
            ("Group staff", "Access1", host, "C:\\srv\\ftp"),
            ("User alice", "HomeDir", "C:\\srv\\ftp\\alice", None),
            ("User alice", "Access1", "C:\\srv\\ftp\\alice", None),
        ]
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n"
                    "User1=bob|1|0\nUser2=alice|1|0\nGroup1=staff\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=%s/bob\nRelPaths=1\n"
                    "Access1=%s/bob|%s\nAccess2=%s/bob/*.tmp|\nGroup=staff\n"
                    "[GROUP=staff|1]\nAccess1=%s|RL\n"
                    "[USER=alice|1]\nPassword=secret\nHomeDir=C:\\srv\\ftp\\alice\nRelPaths=1\n"
                    "Access1=C:\\srv\\ftp\\alice|%s\n"
                    % (self.port, self.log_path, host, host, RIGHTS, host, host, RIGHTS))

    def logged(self):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_each_host_path_is_logged_with_its_drive_form(self):
        self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: port_listening(self.port), 10, step=0.1), "domain did not listen")
        self.assertTrue(wait_for(lambda: any("names no drive or share" in line for line in self.logged()), 10),
                        self.logged())
        lines = [line for line in self.logged() if "names no drive or share" in line]
        for account, key, value, form in self.cases:
            with self.subTest(account=account, key=key):
                told = [line for line in lines if "%s: %s %s " % (account, key, value) in line]
                if form is None:
                    self.assertEqual(told, [], lines)
                else:
                    self.assertEqual(len(told), 1, lines)
                    self.assertTrue(told[0].endswith("write it in drive form: " + form), told[0])
        self.assertEqual(len(lines), sum(1 for case in self.cases if case[3]), lines)
        # alice, written in drive form, reaches her files.
        ftp = self.open_ftp("alice", "secret")
        self.assertTrue(ftp.storbinary("STOR x.txt", io.BytesIO(b"x")).startswith("226"))
        self.assertEqual(ftp.nlst(), ["x.txt"])
        ftp.quit()


if __name__ == "__main__":
    unittest.main()
