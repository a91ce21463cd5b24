"""A settings file written the Linux way (a home folder and rules named by
host paths, as /srv/ftp/bob) lets the account log in to no files at all:
the load logs one line per account and key, naming the drive form to
write instead, and nothing for the paths written in drive form."""

import io
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_for, wait_until  # noqa: E402

RIGHTS = "RWAMLCDP"
STAMP = re.compile(r"^\w{3} \d\d\w{3}\d\d \d\d:\d\d:\d\d - ")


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
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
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

    def test_the_lines_reach_the_start_up_log_and_standard_error_whatever_the_domain_logs(self):
        with open(self.settings) as f:
            text = f.read().replace("Logging=1\n", "Logging=0\n")
        # A host path no drive holds: the line names the drives in force,
        # not an example drive path that would lead elsewhere.
        text = text.replace("User2=alice|1|0\n", "User2=alice|1|0\nUser3=carol|1|0\n")
        text += "[USER=carol|1]\nPassword=secret\nHomeDir=/elsewhere/carol\n"
        with open(self.settings, "w") as f:
            f.write(text)
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        outside = ("User carol: HomeDir /elsewhere/carol names no drive or share, so the account reaches nothing "
                   "there; no drive of the drive table in force holds /elsewhere/carol (C: is %s): map a drive to "
                   "a folder holding it in the drive table file of these settings (with the server stopped), then "
                   "write it in that drive's form" % self.drive)
        expected = [outside] + ["%s: %s %s names no drive or share, so the account reaches nothing there; write it "
                                "in drive form: %s" % case for case in self.cases if case[3]]
        stderr = os.path.join(self.root, "stdout-%d.txt" % (len(self.procs) - 1))
        for name, path, prefix in (("the start-up log", self.startup_log, ""),
                                   ("standard error", stderr, "VeltoDaemon: ")):
            with self.subTest(name):
                self.assertTrue(wait_for(lambda: all(prefix + line in read_lines(path) for line in expected), 10),
                                read_lines(path))
        self.assertEqual(self.logged(), [], "the domain logs nothing")
        self.assertIsNone(proc.poll())


def read_lines(path):
    """The lines of a file, each as written and without the stamp a log
    line starts with; none when it is not there."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [STAMP.sub("", line) for line in lines]


if __name__ == "__main__":
    unittest.main()
