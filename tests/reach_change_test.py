"""A Domain administrator's request never widens the domain's reach, even
one that adds no new granting rule: a membership, a refusal dropped or
moved, groups reordered or left, a group's refusal removed or the group
deleted, a rule without P over a folder where a name refusal decided, a
message the accounts may only list, a log where they may only read. Each
is refused with nothing stored, the account still cannot read what it
could not, and a sign-on file there is refused and never shown; the
requests that stay inside the reach are taken.

And a message or log file that no reach holds, loaded through a folder
that another account replaced by its link before the start, opens
nothing, and the log says why.

The drive C: holds r (the domain's folders: admin, users and drop for the
Domain administrator dadm, pat's and shar's folders with a private folder
each that a refusal keeps from them, d2 of the Domain administrator dadm2
who may not read *.bak files, crew), m (a folder accounts may only list,
one they may only read) and outside (no account's)."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, greeting, port_listening, wait_for, wait_until  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ACCOUNTS = (
    # name, keys; each with the password "secret", and the home C:\r\admin
    # unless it names one
    ("dadm", "Maintenance=Domain\nAccess1=C:\\r\\admin|RWLP\nAccess2=C:\\r\\users|RL\nAccess3=C:\\r\\drop|WAP\n"),
    ("dadm2", "Maintenance=Domain\nHomeDir=C:\\r\\d2\nAccess1=*.bak|\nAccess2=C:\\r\\d2|RWLP\n"),
    ("pat", "Access1=C:\\r\\pat\\private|\nAccess2=C:\\r\\pat|RLP\n"),
    ("shar", "Group=g_deny|g_sh\n"),
    ("plain", "Access1=C:\\r\\users|RL\n"),
    ("lister", "Access1=C:\\m\\lo|LP\n"),
    ("reader", "Access1=C:\\m\\rd|RLP\n"),
)
GROUPS = (
    # Made by the System administrator; nobody is in wide, ugrp or crew.
    ("wide", "C:\\|RLP"),
    ("ugrp", "C:\\r\\users|RLP"),
    ("crew", "C:\\r\\crew|RLP"),
    ("g_deny", "C:\\r\\sh\\private|"),
    ("g_sh", "C:\\r\\sh|RLP"),
)
SECRETS = {
    # the file no account reads, as a Windows path: its text
    "C:\\outside\\secret.txt": "OUTSIDE SECRET",
    "C:\\r\\users\\u1\\secret.txt": "USERS SECRET",
    "C:\\r\\crew\\secret.txt": "CREW SECRET",
    "C:\\r\\pat\\private\\secret.txt": "PAT SECRET",
    "C:\\r\\sh\\private\\secret.txt": "SHAR SECRET",
    "C:\\r\\d2\\sub\\x.bak": "BAK SECRET",
    "C:\\m\\lo\\motd.txt": "LISTED MOTD",
}

def refused(account):
    """The start of the refusal that names what account would gain."""
    return "550 The change gives %s " % account


def settings_text(port, domain_keys=""):
    return domain_settings(port, "Reach", ACCOUNTS, GROUPS, "C:\\r\\admin", domain_keys=domain_keys)


class ReachChangeTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("r/admin/hidden", "r/users/u1", "r/drop", "r/pat/private", "r/sh/private", "r/d2/sub",
                       "r/crew", "m/lo", "m/rd", "outside"):
            os.makedirs(self.path(folder))
        for path, text in SECRETS.items():
            self.write(self.windows(path), text + "\n")
        self.write("r/admin/welcome.txt", "ADMIN WELCOME\n")
        self.write("r/admin/hidden/h.txt", "ADMIN HIDDEN\n")
        self.write("r/sh/pub.txt", "SHAR PUB\n")
        self.write("m/rd/m.txt", "seven\n\n")
        start_domain(self, settings_text(self.port))
        self.admins = {name: velto_admin.connect(self, self.port, name) for name in ("dadm", "dadm2")}

    @staticmethod
    def windows(path):
        return path[3:].replace("\\", "/")

    def request(self, admin, command, *pairs):
        return self.admins[admin].request(command, *self.scope, *pairs)

    def can_read(self, user, path):
        """Whether user (password "secret") may download the file."""
        ftp = ftplib.FTP()
        try:
            ftp.connect("127.0.0.1", self.port, timeout=10)
            ftp.login(user, "secret")
            got = []
            ftp.retrbinary("RETR /C:/" + self.windows(path), got.append)
            return b"".join(got).decode("latin-1")
        except ftplib.error_perm:
            return None
        finally:
            ftp.close()

    def greeting(self):
        return greeting(self.port)

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def test_requests_that_would_widen_the_reach_are_refused(self):
        rows = (
            # what, administrator, request, the account that would gain, the file it would read
            ("a membership of a new account", "dadm",
             ("SETUSERSETUP", "User=nw1", "Password=secret", "HomeDir=C:\\r\\admin", "Group=wide"),
             "nw1", "C:\\outside\\secret.txt"),
            ("a membership added on a re-save", "dadm",
             ("SETUSERSETUP", "User=plain", "Password=secret", "Access=C:\\r\\users|RL", "Group=ugrp"),
             "plain", "C:\\r\\users\\u1\\secret.txt"),
            ("a membership of a group made elsewhere", "dadm",
             ("SETUSERSETUP", "User=plain", "Password=secret", "Access=C:\\r\\users|RL", "Group=crew"),
             "plain", "C:\\r\\crew\\secret.txt"),
            ("a refusing rule dropped", "dadm",
             ("SETUSERSETUP", "User=pat", "Password=secret", "Access=C:\\r\\pat|RLP"),
             "pat", "C:\\r\\pat\\private\\secret.txt"),
            ("a refusing rule moved last", "dadm",
             ("SETUSERSETUP", "User=pat", "Password=secret", "Access=C:\\r\\pat|RLP", "Access=C:\\r\\pat\\private|"),
             "pat", "C:\\r\\pat\\private\\secret.txt"),
            ("groups reordered", "dadm", ("SETUSERSETUP", "User=shar", "Password=secret", "Group=g_sh", "Group=g_deny"),
             "shar", "C:\\r\\sh\\private\\secret.txt"),
            ("a refusing group left", "dadm", ("SETUSERSETUP", "User=shar", "Password=secret", "Group=g_sh"),
             "shar", "C:\\r\\sh\\private\\secret.txt"),
            ("a group's refusing rule removed", "dadm", ("SETGROUPSETUP", "Group=g_deny"),
             "shar", "C:\\r\\sh\\private\\secret.txt"),
            ("a refusing group deleted", "dadm", ("DELETEGROUP", "Group=g_deny"),
             "shar", "C:\\r\\sh\\private\\secret.txt"),
            ("a rule without P over a name refusal", "dadm2",
             ("SETUSERSETUP", "User=nw2", "Password=secret", "HomeDir=C:\\r\\d2", "Access=C:\\r\\d2\\sub\\|RLP"),
             "nw2", "C:\\r\\d2\\sub\\x.bak"),
        )
        for what, admin, (command, *pairs), account, path in rows:
            with self.subTest(what):
                before = self.settings_bytes()
                reply = self.request(admin, command, *pairs)
                self.assertEqual(len(reply), 1, reply)
                self.assertTrue(reply[0].startswith(refused(account)), reply)
                self.assertTrue(reply[0].endswith(", which the administrator does not hold"), reply)
                self.assertEqual(self.settings_bytes(), before, "the refused request changed the settings file")
                self.assertIsNone(self.can_read(account, path))
                self.assertEqual(self.request(admin, "SETDOMAINSETUP", "SignOnFile=" + path),
                                 ["550 SignOnFile lies where the administrator may not read"])
                self.assertNotIn(SECRETS[path], self.greeting())

    def test_the_rule_on_everything_and_name_rules_open_nothing_outside(self):
        # They name no folder: the screening keeps of them only what the
        # administrator holds, or the request is refused; either way the
        # account reads nothing the administrator may not.
        for n, rule in enumerate(("\\|RLP", "secret.txt|R", "*.txt|RL", "C:\\*\\secret.txt|R")):
            with self.subTest(rule):
                name = "nr%d" % n
                reply = self.request("dadm", "SETUSERSETUP", "User=" + name, "Password=secret",
                                     "HomeDir=C:\\r\\admin", "Access=" + rule)
                self.assertTrue(reply[-1] in ("200 User settings saved",) or reply[-1].startswith("550 "), reply)
                for path in ("C:\\outside\\secret.txt", "C:\\r\\users\\u1\\secret.txt",
                             "C:\\r\\pat\\private\\secret.txt"):
                    self.assertIsNone(self.can_read(name, path), path)

    def test_a_message_or_log_needs_the_right_the_server_uses_there(self):
        before = self.settings_bytes()
        self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "SignOnFile=C:\\m\\lo\\motd.txt"),
                         ["550 SignOnFile lies where the administrator may not read"])
        self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "Logging=1", "Logfile=C:\\m\\rd\\m.txt"),
                         ["550 Logfile lies where the administrator may not write"])
        self.assertEqual(self.settings_bytes(), before)
        self.assertNotIn("LISTED MOTD", self.greeting())
        self.assertEqual(os.path.getsize(self.path("m/rd/m.txt")), 7)

    def test_requests_inside_the_reach_stay_accepted(self):
        saved = "200 User settings saved"
        # A refusal the administrator set within its own rights, taken out again.
        self.assertEqual(self.request("dadm", "SETUSERSETUP", "User=own", "Password=secret", "HomeDir=C:\\r\\admin",
                                      "Access=C:\\r\\admin\\hidden|", "Access=C:\\r\\admin|RLP")[-1], saved)
        self.assertIsNone(self.can_read("own", "C:\\r\\admin\\hidden\\h.txt"))
        self.assertEqual(self.request("dadm", "SETUSERSETUP", "User=own", "Password=secret", "HomeDir=C:\\r\\admin",
                                      "Access=C:\\r\\admin|RLP")[-1], saved)
        self.assertEqual(self.can_read("own", "C:\\r\\admin\\hidden\\h.txt"), "ADMIN HIDDEN\n")
        # A group whose rules lie inside the reach, and its first member with
        # a home in its folder.
        self.assertEqual(self.request("dadm", "SETGROUPSETUP", "Group=adm", "Access=C:\\r\\admin|RL")[-1],
                         "220 Group settings saved")
        self.assertEqual(self.request("dadm", "SETUSERSETUP", "User=first", "Password=secret",
                                      "HomeDir=C:\\r\\admin", "Group=adm")[-1], saved)
        self.assertEqual(self.can_read("first", "C:\\r\\admin\\welcome.txt"), "ADMIN WELCOME\n")
        # Groups whose rights the administrator does not hold are not its to
        # hand on, though they have members.
        reply = self.request("dadm", "SETUSERSETUP", "User=third", "Password=secret", "HomeDir=C:\\r\\admin",
                             "Group=g_deny", "Group=g_sh")
        self.assertTrue(reply[-1].startswith(refused("third")), reply)
        self.assertIsNone(self.can_read("third", "C:\\r\\sh\\pub.txt"))


class LinkBeforeTheStartTest(DriveFiles, DaemonTestCase):
    """Before the start another account replaced C:\\data\\msgs, which no
    rule of the domain reaches below (C:\\data|RL), by its link to a folder
    outside: neither the sign-on file nor a log file there opens."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("only root gives a link to another account")
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("data/msgs", "outside", "logs"):
            os.makedirs(self.path(folder))
        self.write("data/msgs/motd.txt", "INSIDE motd\n")
        self.write("outside/motd.txt", "OUTSIDE motd\n")
        self.env["VELTO_DRIVES"] = "C=" + self.drive

    def start_with(self, domain_keys, owner):
        self.link("data/msgs", self.path("outside"))
        os.lchown(self.path("data/msgs"), owner, owner)
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Link|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\n%sUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n" % (self.port, domain_keys))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain did not start")

    def greeting(self):
        return greeting(self.port)

    def test_a_message_through_another_accounts_link_is_not_shown(self):
        self.start_with("SignOn=C:\\data\\msgs\\motd.txt\nLogging=1\nLogfile=C:\\logs\\d.log\n", 65534)
        for _ in range(2):
            greeting = self.greeting()
            self.assertTrue(greeting.startswith("220"), greeting)
            self.assertNotIn("OUTSIDE", greeting)
        told = lambda: [line for line in (self.read("logs/d.log") or "").splitlines()
                        if "SignOnFile C:\\data\\msgs\\motd.txt is not shown: a link on its way belongs to "
                           "another account" in line and "(uid 65534)" in line]
        self.assertTrue(wait_for(lambda: len(told()) == 1, 5), self.read("logs/d.log"))

    def test_a_log_through_another_accounts_link_is_not_written(self):
        self.start_with("Logging=1\nLogfile=C:\\data\\msgs\\d.log\n", 65534)
        self.greeting()
        self.assertTrue(wait_for(lambda: any("Log file C:\\data\\msgs\\d.log is not written: a link on its way"
                                             in line for line in self.startup_lines()), 5), self.startup_lines())
        self.assertFalse(os.path.exists(self.path("outside/d.log")))

    def test_a_link_the_server_s_own_account_made_is_its_set_up(self):
        self.start_with("SignOn=C:\\data\\msgs\\motd.txt\n", os.geteuid())
        self.assertIn("OUTSIDE motd", self.greeting())


if __name__ == "__main__":
    unittest.main()
