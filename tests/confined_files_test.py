"""Message and log files that an administrator named, with host links made
after the name was accepted, the way a local account makes them: a link to
a file outside, a link on a folder on the way, and one that stays inside
and must still be followed. The server shows a message and writes a log
file only while what it opens lies where the name was accepted (the very
folder it lay in for the domain's keys, where the user's own rules let her
read for a user's own), and says once why it does not.

The domain's folder is C:\\d1\\dom, where its accounts read and write;
its Domain administrator sets the keys over the administration protocol.
C:\\outside lies outside every folder of the domain."""

import ftplib
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402
from velto_admin import AdminClient  # noqa: E402

# The connection manager applies domain changes at its one-second tick;
# the rest is room for a loaded machine.
APPLIED_WITHIN = 10

# The messages, by the file that holds each and the reply that shows it.
MESSAGES = (
    ("motd.txt", "SignOnFile"),
    ("bye.txt", "SignOffFile"),
    ("welcome.txt", "LoginMesFile"),
    ("dir.txt", "DirChangeMesFile"),
)


class ConfinedFilesTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("d1/dom/msgs", "d1/dom/other", "d1/dom/logs", "d1/dom/pub", "outside"):
            os.makedirs(self.path(folder))
        for name, _ in MESSAGES:
            self.write("d1/dom/msgs/" + name, "INSIDE %s\n" % name)
            self.write("d1/dom/other/" + name, "OTHER %s\n" % name)
            self.write("outside/" + name, "OUTSIDE %s\n" % name)
        self.write("outside/d1.log", "")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Dom|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=dom|1|0\nUser2=bob|1|0\n"
                    "[USER=dom|1]\nPassword=secret\nHomeDir=C:\\d1\\dom\nMaintenance=Domain\n"
                    "Access1=C:\\d1\\dom|RWLP\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\d1\\dom\nAccess1=C:\\d1\\dom|RWLP\n"
                    % self.port)
        self.start_bob_server()  # waits until self.port listens
        self.admin = velto_admin.connect(self, self.port, "dom")
        self.scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)

    # ---- helpers

    def change_domain(self, **changes):
        current = AdminClient.values(self.admin.request("GETDOMAINSETUP", *self.scope))
        pairs = [(k, v) for k, v in current if k not in changes] + list(changes.items())
        reply = self.admin.request("SETDOMAINSETUP", *self.scope, *("%s=%s" % p for p in pairs))
        self.assertEqual(reply, ["220 Domain settings saved"])

    def set_messages(self):
        """The Domain administrator names every message file inside the
        domain's folders; each is accepted (220)."""
        self.change_domain(SignOnFile="C:\\d1\\dom\\msgs\\motd.txt", SignOffFile="C:\\d1\\dom\\msgs\\bye.txt",
                           DirChangeMesFile="C:\\d1\\dom\\msgs\\dir.txt")
        reply = self.admin.request("SETUSERSETUP", *self.scope, "User=bob", "Password=secret",
                                   "HomeDir=C:\\d1\\dom", "Access=C:\\d1\\dom|RLP",
                                   "LoginMesFile=C:\\d1\\dom\\msgs\\welcome.txt")
        self.assertEqual(reply[-1], "200 User settings saved", reply)
        def applied():
            shown = self.session()
            return all("INSIDE " + name in " ".join(shown[key]) for name, key in MESSAGES)
        self.assertTrue(wait_for(applied, APPLIED_WITHIN, step=0.1), "the message files did not show")

    def session(self):
        """One FTP session of bob: the message lines each reply carried."""
        ftp = ftplib.FTP()
        shown = {}
        greeting = ftp.connect("127.0.0.1", self.port, timeout=10)
        shown["SignOnFile"] = greeting.split("\n")[1:]
        shown["LoginMesFile"] = ftp.login("bob", "secret").split("\n")[:-1]
        shown["DirChangeMesFile"] = ftp.cwd("/C:/d1/dom/pub").split("\n")[:-1]
        shown["SignOffFile"] = ftp.quit().split("\n")
        ftp.close()
        return shown

    def domain_log(self):
        return self.read("d1/dom/logs/d1.log") or ""

    # ---- scenarios

    def test_message_files_follow_a_later_link_only_while_it_stays_inside(self):
        self.change_domain(Logging="1", Logfile="C:\\d1\\dom\\logs\\d1.log")
        self.set_messages()
        # What each kind of link makes every message show: a word of its text.
        # A domain's message opens only in the folder it lay in when it was
        # accepted; the user's own follows her rules wherever the link leads.
        rows = (
            ("as accepted", None, None, "INSIDE", "INSIDE"),
            ("the file, to a file outside", "", os.path.join(self.drive, "outside", "%s"), None, None),
            ("a folder on the way, to one outside", "msgs", os.path.join(self.drive, "outside"), None, None),
            ("the file, to one that stays inside", "", "../other/%s", None, "OTHER"),
            ("a folder on the way, to one inside", "msgs", "other", None, "OTHER"),
        )
        for what, place, target, domains, users in rows:
            with self.subTest(what):
                planted = []
                try:
                    if place == "msgs":
                        self.link("d1/dom/msgs", target)
                        planted.append("d1/dom/msgs")
                    elif place == "":
                        for name, _ in MESSAGES:
                            self.link("d1/dom/msgs/" + name, target % name)
                            planted.append("d1/dom/msgs/" + name)
                    lines = self.session()
                    for name, key in MESSAGES:
                        text = " ".join(lines[key])
                        self.assertNotIn("OUTSIDE", text, key)
                        shown = users if key == "LoginMesFile" else domains
                        if shown:
                            self.assertIn("%s %s" % (shown, name), text, key)
                        else:
                            self.assertNotIn(name, text, key)
                finally:
                    for name in reversed(planted):
                        self.unlink(name)
    def test_a_refusal_is_told_once_while_it_lasts(self):
        self.change_domain(Logging="1", Logfile="C:\\d1\\dom\\logs\\d1.log")
        self.set_messages()
        self.link("d1/dom/msgs/motd.txt", os.path.join(self.drive, "outside", "motd.txt"))
        for _ in range(3):
            self.assertEqual(self.session()["SignOnFile"], [])
        told = [line for line in self.domain_log().splitlines() if "SignOnFile" in line and "is not shown" in line]
        self.assertEqual(len(told), 1, told)

    def test_log_files_follow_a_later_link_only_while_it_stays_inside(self):
        rows = (
            ("as accepted", None, None, "d1/dom/logs/d1.log"),
            ("the file, to a file outside", "d1/dom/logs/d1.log", os.path.join(self.drive, "outside", "d1.log"),
             None),
            ("the folder, to one outside", "d1/dom/logs", os.path.join(self.drive, "outside"), None),
            ("the file, to one that stays inside", "d1/dom/logs/d1.log", "../other/kept.log", None),
            ("the folder, to one inside", "d1/dom/logs", "other", "d1/dom/other/d1.log"),
        )
        for n, (what, place, target, lands) in enumerate(rows):
            with self.subTest(what):
                for name in ("d1/dom/logs", "d1/dom/logs.was"):
                    if os.path.islink(self.path(name)):
                        os.remove(self.path(name))
                    elif os.path.exists(self.path(name)):
                        # The server may still be writing the last session's
                        # lines there: move the folder aside before removing it.
                        gone = tempfile.mkdtemp(dir=self.path("d1/dom"), prefix="gone")
                        os.rename(self.path(name), os.path.join(gone, "logs"))
                        shutil.rmtree(gone, ignore_errors=True)
                os.makedirs(self.path("d1/dom/logs"))
                for name in ("d1/dom/other/kept.log", "d1/dom/other/d1.log"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.write("d1/dom/other/kept.log", "")
                self.write("outside/d1.log", "")
                # Accepted with the folder as it stood; the link comes after.
                self.change_domain(Logging="1", Logfile="C:\\d1\\dom\\logs\\d1.log", MaxNrUsers=str(100 + n))
                try:
                    if place:
                        self.link(place, target)
                    # A settings change opens the log file and its folder anew.
                    self.change_domain(MaxNrUsers=str(200 + n))
                    self.session()
                    self.assertEqual(self.read("outside/d1.log"), "", "a line reached the file outside")
                    if lands:
                        self.assertTrue(wait_for(lambda: "Closing connection" in (self.read(lands) or ""), 5),
                                        "no line in " + lands)
                finally:
                    if place:
                        self.unlink(place)
        with open(self.startup_log, encoding="latin-1") as log:
            told = [line for line in log
                    if "Log file C:\\d1\\dom\\logs\\d1.log is not written: it leads outside the folder it was set in" in line]
        self.assertGreaterEqual(len(told), 1)


class UsersOwnLoginMessageTest(DaemonTestCase):
    """No administrator needed: carol's login message lies in her own home,
    and she (or anyone with a shell there) replaces it with a link."""

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        self.home = os.path.join(self.drive, "home", "carol")
        os.makedirs(os.path.join(self.home, "sub"))
        os.makedirs(os.path.join(self.drive, "outside"))
        with open(os.path.join(self.drive, "outside", "secret.txt"), "w") as f:
            f.write("OUTSIDE secret\n")
        with open(os.path.join(self.home, "welcome.txt"), "w") as f:
            f.write("Welcome, carol\n")
        with open(os.path.join(self.home, "sub", "news.txt"), "w") as f:
            f.write("News for carol\n")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Home|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=carol|1|0\n"
                    "[USER=carol|1]\nPassword=secret\nHomeDir=C:\\home\\carol\nRelPaths=1\n"
                    "LoginMesFile=C:\\home\\carol\\welcome.txt\nAccess1=C:\\home\\carol|RWLCDMP\n" % self.port)
        self.start_bob_server()  # waits until self.port listens

    def login_reply(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        reply = ftp.login("carol", "secret")
        ftp.quit()
        return reply

    def replace(self, target):
        welcome = os.path.join(self.home, "welcome.txt")
        os.remove(welcome)
        os.symlink(target, welcome)

    def test_a_link_out_of_her_home_shows_nothing_and_one_inside_shows(self):
        self.assertIn("Welcome, carol", self.login_reply())
        self.replace(os.path.join(self.drive, "outside", "secret.txt"))
        reply = self.login_reply()
        self.assertNotIn("OUTSIDE", reply)
        self.assertTrue(reply.startswith("230 "), reply)
        self.replace("sub/news.txt")
        self.assertIn("News for carol", self.login_reply())


if __name__ == "__main__":
    unittest.main()
