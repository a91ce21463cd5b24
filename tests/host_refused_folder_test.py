"""A folder the host keeps the server's account out of, where the rules
grant the way: the server runs as another account than root (root passes
everywhere), and a command that meets such a folder gets its refusal and
one log line naming the folder and that the host refuses it, not a rule.
A home below such a folder is logged as unreachable, naming the folder,
and told to the client as not found, not as missing."""

import ftplib
import io
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (ask, OTHER_UID, DaemonTestCase, become_other, free_port, port_listening,  # noqa: E402
                       wait_for, wait_until)

RIGHTS = "RWAMLCDP"
HOST_REFUSES = "The host refuses the server's account the folder "



class HostRefusedFolderTest(DaemonTestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the server as another account")
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        self.bob = os.path.join(self.drive, "ftp", "bob")
        os.makedirs(os.path.join(self.bob, "closed", "in"))
        os.makedirs(os.path.join(self.drive, "locked", "alice"))
        for n in range(20):
            os.makedirs(os.path.join(self.bob, "unread", "sub%d" % n))
        with open(os.path.join(self.bob, "closed", "in", "x.txt"), "w") as f:
            f.write("x")
        self.log_path = os.path.join(self.root, "files.log")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n"
                    "User1=bob|1|0\nUser2=alice|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\ftp\\bob\nRelPaths=1\nAccess1=C:\\ftp\\bob|%s\n"
                    "[USER=alice|1]\nPassword=secret\nHomeDir=C:\\locked\\alice\nRelPaths=1\n"
                    "Access1=C:\\locked\\alice|%s\n" % (self.port, self.log_path, RIGHTS, RIGHTS))
        self.give_setup_port(self.settings)
        # Everything is the server's account's but two folders of root's
        # it may not pass.
        os.chmod(self.root, 0o755)
        for top, folders, files in os.walk(self.root):
            for name in [top] + [os.path.join(top, n) for n in folders + files]:
                os.chown(name, OTHER_UID, OTHER_UID)
        for closed in (os.path.join(self.bob, "closed"), os.path.join(self.drive, "locked")):
            os.chown(closed, 0, 0)
            os.chmod(closed, 0o700)
        os.chown(os.path.join(self.bob, "unread"), 0, 0)
        os.chmod(os.path.join(self.bob, "unread"), 0o711)
        self.start_as_other()

    def start_as_other(self):
        out = open(os.path.join(self.root, "stdout.txt"), "wb")
        self.addCleanup(out.close)
        self.procs.append(subprocess.Popen([self.program], cwd=self.root, env=self.env, stdout=out,
                                           stderr=subprocess.STDOUT, preexec_fn=become_other))
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")

    def logged(self, text):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return [line.rstrip("\n") for line in f if text in line]
        except FileNotFoundError:
            return []

    def test_a_folder_the_host_refuses_is_logged_once_per_command(self):
        ftp = self.open_ftp("bob", "secret")
        closed = os.path.join(self.bob, "closed")
        unread = os.path.join(self.bob, "unread")
        listed = []
        # command, how it is sent, the reply it gets (the names below the
        # folder do not exist for the session), the folder the log names.
        commands = [
            ("CWD closed/in", lambda: ftp.sendcmd("CWD closed/in"), "550 /closed/in: No such file or directory.",
             closed),
            ("LIST closed/in", lambda: ftp.retrlines("LIST closed/in", listed.append), "226 Transfer complete.",
             closed),
            ("RETR closed/in/x.txt", lambda: ftp.retrbinary("RETR closed/in/x.txt", listed.append),
             "550 /closed/in/x.txt: No such file or directory.", closed),
            ("STOR closed/in/new.txt", lambda: ftp.storbinary("STOR closed/in/new.txt", io.BytesIO(b"new")),
             "550 new.txt: Cannot create file.", closed),
            # Passed but not read: a listing of it, of many entries, is
            # told once.
            ("LIST unread", lambda: ftp.retrlines("LIST unread", listed.append), "226 Transfer complete.", unread),
        ]
        for n, (command, run, expected, folder) in enumerate(commands, 1):
            with self.subTest(command=command):
                try:
                    reply = run()
                except ftplib.Error as e:
                    reply = str(e)
                self.assertEqual(reply, expected)
                self.assertEqual([line for line in listed if line != "total 0"], [])
                told = lambda: self.logged(HOST_REFUSES)  # noqa: E731
                self.assertTrue(wait_for(lambda: len(told()) >= n, 10), told())
                self.assertEqual(len(told()), n, told())
                self.assertTrue(told()[-1].endswith(HOST_REFUSES + folder + " (the host's rights, not a rule): "
                                                    "what lies in it cannot be reached for BOB"), told()[-1])
        # An open way logs nothing of the host.
        ftp.storbinary("STOR open.txt", io.BytesIO(b"open"))
        self.assertIn("open.txt", ftp.nlst())
        self.assertEqual(len(self.logged(HOST_REFUSES)), len(commands))
        # The folder that holds the home, closed to its owner after the
        # login.
        above = os.path.dirname(self.bob)
        os.chmod(above, 0)
        self.addCleanup(os.chmod, above, 0o755)
        self.assertEqual(ask(ftp, "CWD open"), "550 /open: No such file or directory.")
        told = self.logged(HOST_REFUSES)
        self.assertTrue(wait_for(lambda: len(self.logged(HOST_REFUSES)) > len(commands), 10), told)
        told = self.logged(HOST_REFUSES)
        self.assertEqual(len(told), len(commands) + 1, told)
        self.assertIn(HOST_REFUSES + above + " ", told[-1])
        ftp.quit()

    def test_a_home_below_a_folder_the_host_refuses_is_unreachable(self):
        # The client is not told that a home which is there does not exist.
        with self.assertRaises(ftplib.error_perm) as refused:
            self.open_ftp("alice", "secret")
        self.assertEqual(str(refused.exception), "530 Not logged in, cannot find home directory.")
        told = lambda: self.logged("home dir C:\\locked\\alice")  # noqa: E731
        self.assertTrue(wait_for(told, 10), told())
        self.assertEqual(len(told()), 1, told())
        self.assertIn("cannot be reached", told()[0])
        self.assertIn(os.path.join(self.drive, "locked"), told()[0])
        self.assertNotIn("does not exist", told()[0])


if __name__ == "__main__":
    unittest.main()
