"""What a message shows is what its readers may read, and a path that no
folder of the domain holds opens only where it lay when it was loaded.

A user's login message shows the file its name leads to exactly when her
download of that file is granted, whatever host link a shell account puts
in its place; a domain's message shows only what lies in the folder it lay
in when it was loaded, whether a Domain administrator set it inside the
domain's folders or a System administrator outside them, and does not
follow a file or folder replaced by a link after the start. And what a Domain administrator hands on in a new
account's rules: no P it lacks, a write-only right it holds.

The drive C: holds d1 (the users' folders, with a refused folder, a
list-only one and an open one), data (outside every rule with P) and
outside (outside every rule)."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402

# The same rules, held by the account itself or split with a group:
# the security layer walks the account's own first, then its groups'.
RULES = ("C:\\d1\\private|", "C:\\d1\\listonly|L", "C:\\d1|RLP")


def user(name, own, group=None, extra=""):
    keys = "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(own))
    if group:
        keys += "Group=%s\n" % group
    return ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\d1\nRelPaths=1\n"
            "LoginMesFile=C:\\d1\\%s\\welcome.txt\n%s%s" % (name, name, keys, extra))


# The domain's keys each scenario starts with.
DOMAIN_KEYS = {
    "test_a_domain_message_shows_only_what_lies_in_its_folder": "SignOn=C:\\d1\\dom\\motd.txt\n",
    # C:\data\msgs lies below no rule with P: only a System administrator
    # could set this, here in the settings file.
    "test_a_message_no_folder_of_the_domain_holds_stays_where_it_lay_at_the_start":
        "SignOn=C:\\data\\msgs\\motd.txt\n",
}


class MessageRightsTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("d1/private", "d1/listonly", "d1/pub", "d1/bob", "d1/ann", "d1/dom",
                       "data/msgs", "outside", "drop"):
            os.makedirs(self.path(folder))
        for folder in ("private", "listonly", "pub"):
            self.write("d1/%s/secret.txt" % folder, "TEXT OF %s\n" % folder.upper())
        self.write("outside/secret.txt", "TEXT OF OUTSIDE\n")
        self.write("outside/motd.txt", "OUTSIDE motd\n")
        self.write("data/msgs/motd.txt", "INSIDE motd\n")
        self.write("d1/dom/motd.txt", "DOMAIN motd\n")
        for name in ("bob", "ann"):
            self.write("d1/%s/welcome.txt" % name, "WELCOME %s\n" % name)
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Dom|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=C:\\d1\\dom\\d1.log\n%s"
                    "User1=bob|1|0\nUser2=ann|1|0\nUser3=dom|1|0\nGroup1=crew\n"
                    "[GROUP=crew|1]\nAccess1=C:\\d1|RLP\n" % (self.port, DOMAIN_KEYS.get(self._testMethodName, ""))
                    + user("bob", RULES)
                    + user("ann", RULES[:2], group="crew")
                    + user("dom", ("C:\\drop|W", "C:\\d1|RL"), extra="Maintenance=Domain\n"))
        self.start_bob_server()  # waits until self.port listens

    # ---- helpers

    def ftp(self, name):
        ftp = ftplib.FTP()
        greeting = ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        login = ftp.login(name, "secret")
        return ftp, greeting, login

    def retr_granted(self, ftp, virtual):
        try:
            ftp.retrbinary("RETR " + virtual, lambda _: None)
            return True
        except ftplib.error_perm:
            return False

    def domain_log(self):
        with open(self.path("d1/dom/d1.log"), encoding="latin-1") as f:
            return f.read()

    def user_section(self, name):
        """The lines of an account's section in the settings file."""
        with open(self.settings, encoding="latin-1") as f:
            text = f.read()
        at = text.lower().find("[user=%s|1]" % name)
        if at < 0:
            return ""
        end = text.find("\n[", at + 1)
        return text[at:end if end >= 0 else len(text)]

    # ---- scenarios

    def test_a_users_login_message_shows_exactly_what_her_download_would(self):
        # Each target: where the link leads, the path her download names,
        # whether that download is granted.
        targets = (
            ("../private/secret.txt", "/private/secret.txt", False),
            ("../listonly/secret.txt", "/listonly/secret.txt", False),
            ("../pub/secret.txt", "/pub/secret.txt", True),
            (self.path("outside/secret.txt"), None, False),
        )
        for name in ("bob", "ann"):
            for target, virtual, granted in targets:
                with self.subTest(user=name, target=target):
                    self.link("d1/%s/welcome.txt" % name, target)
                    ftp, _, login = self.ftp(name)
                    if virtual:
                        self.assertEqual(self.retr_granted(ftp, virtual), granted, virtual)
                    self.assertTrue(login.startswith("230"), login)
                    self.assertEqual("TEXT OF" in login, granted, login)
                    ftp.quit()

    def test_a_domain_message_shows_only_what_lies_in_its_folder(self):
        # Judged when it was set; a link made since leads nowhere, even to a
        # file the domain's accounts may read.
        rows = (
            (None, "DOMAIN motd"),
            ("../listonly/secret.txt", None),
            ("../private/secret.txt", None),
            ("../pub/secret.txt", None),
        )
        for target, shown in rows:
            with self.subTest(target=target):
                if target:
                    self.link("d1/dom/motd.txt", target)
                greeting = ftplib.FTP().connect("127.0.0.1", self.port, timeout=10)
                self.assertTrue(greeting.startswith("220"), greeting)
                self.assertNotIn("TEXT OF", greeting)
                if shown:
                    self.assertIn(shown, greeting)

    def test_a_message_no_folder_of_the_domain_holds_stays_where_it_lay_at_the_start(self):
        self.assertIn("INSIDE motd", ftplib.FTP().connect("127.0.0.1", self.port, timeout=10))
        self.link("data/msgs", self.path("outside"))
        for _ in range(3):
            greeting = ftplib.FTP().connect("127.0.0.1", self.port, timeout=10)
            self.assertNotIn("OUTSIDE", greeting)
            self.assertTrue(greeting.startswith("220"), greeting)
        told = [line for line in self.domain_log().splitlines()
                if "SignOnFile C:\\data\\msgs\\motd.txt is not shown" in line]
        self.assertEqual(len(told), 1, told)

    def test_a_domain_administrator_hands_on_only_the_rights_it_holds(self):
        # dom's own rules: C:\drop|W (a folder nobody reads), then C:\d1|RL (no P).
        self.write("d1/top.txt", "TOP\n")
        admin = velto_admin.connect(self, self.port, "dom")
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        rows = (
            # asked, the rule stored (None: the request is refused)
            ("C:\\d1|RLP", "C:\\d1|RL"),               # P its own rule lacks
            ("C:\\|RLP", ""),                            # nothing held on the drive: dropped
            ("C:\\drop|W", "C:\\drop|W"),  # write-only and held: handed on
            ("C:\\drop|WRP", "C:\\drop|W"),
        )
        for n, (asked, stored) in enumerate(rows):
            with self.subTest(asked):
                name = "new%d" % n
                reply = admin.request("SETUSERSETUP", *scope, "User=" + name, "Password=secret",
                                      "HomeDir=C:\\d1", "Access=" + asked)
                if stored is None:
                    self.assertEqual(reply, ["550 Access is outside the domain's folders"])
                    self.assertEqual(self.user_section(name), "")
                    continue
                self.assertEqual(reply[-1], "200 User settings saved", reply)
                self.assertTrue(wait_for(lambda: "Password=secret" in self.user_section(name), 5))
                rules = [line.split("=", 1)[1].lower() for line in self.user_section(name).splitlines()
                         if line.lower().startswith("access")]
                self.assertEqual(rules, [stored.lower()] if stored else [], rules)
        # What the account handed C:\d1|RL may read: C:\d1, not below it.
        # (Locked in C:\d1, as its administrator is.)
        ftp, _, _ = self.ftp("new0")
        self.assertTrue(self.retr_granted(ftp, "/top.txt"))
        self.assertFalse(self.retr_granted(ftp, "/pub/secret.txt"))


if __name__ == "__main__":
    unittest.main()
