"""A folder's own rule binds the delegated administrator as it binds a session.

Removing or renaming a folder (D) and changing its attributes (C) need the
right at the folder's parent and from the first rule naming the folder
itself. A Domain administrator whose own rules keep D or C from a folder
may not give an account that right there, by adding it to the parent's
rule or by dropping the account's own rule on the folder, in the account's
rules or in a group's: each such request is refused with one 550 line, the
settings file stays as it was, and the account still may not remove,
rename or change the folder.

dadm holds C:\\ftp with everything, but its own rules keep D from carol and
dave and C from eve; dadm2 holds C:\\ftp2 without D."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ACCOUNTS = (
    # name, keys; each with the password "secret"
    ("dadm", "HomeDir=C:\\ftp\nMaintenance=Domain\nAccess1=C:\\ftp\\carol|RWAMLC\n"
             "Access2=C:\\ftp\\dave|RWAMLC\nAccess3=C:\\ftp\\eve|RWAMLD\nAccess4=C:\\ftp|RWAMCDLP\n"),
    ("acc1", "HomeDir=C:\\ftp\nAccess1=C:\\ftp|RWAMLP\n"),
    ("dadm2", "HomeDir=C:\\ftp2\nMaintenance=Domain\nAccess1=C:\\ftp2|RWAMCLP\n"),
    ("acc3", "HomeDir=C:\\ftp2\nAccess1=C:\\ftp2|RWAMCDL\nAccess2=b|\n"),
    ("acc4", "HomeDir=C:\\ftp2\nGroup=grp3\n"),
)
GROUPS = (("grp3", "C:\\ftp2|RWAMCDL\nAccess2=b|"),)


class DelegationFolderRuleTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("ftp/carol", "ftp/dave", "ftp/eve", "ftp2/b"):
            os.makedirs(self.path(folder))
        self.write("ftp/dave/d.txt", "DAVE\n")
        start_domain(self, domain_settings(self.port, "Own", ACCOUNTS, GROUPS, "C:\\ftp"))
        self.admins = {name: velto_admin.connect(self, self.port, name) for name in ("dadm", "dadm2")}

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def ftp(self, user, commands):
        """The last reply of each command, as user."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login(user, "secret")
            replies = []
            for command in commands:
                try:
                    replies.append(ftp.sendcmd(command))
                except ftplib.error_reply as e:
                    replies.append(str(e))
                except ftplib.error_perm as e:
                    replies.append(str(e))
            return replies
        finally:
            ftp.close()

    def assert_keeps(self, user, commands):
        for command, reply in zip(commands, self.ftp(user, commands)):
            self.assertTrue(reply.startswith("550"), "%s: %s answered %s" % (user, command, reply))

    def test_a_folder_the_administrators_own_rule_keeps_is_not_handed_on(self):
        acc1 = ("RMD /C:/ftp/carol", "RNFR /C:/ftp/dave", "SITE CHMOD 555 /C:/ftp/eve")
        acc3 = ("RMD /C:/ftp2/b",)
        self.assert_keeps("acc1", acc1)
        self.assert_keeps("acc3", acc3)
        self.assert_keeps("acc4", acc3)
        rows = (
            ("D and C added to the parent's rule", "dadm",
             ("SETUSERSETUP", "User=acc1", "Password=secret", "HomeDir=C:\\ftp", "Access=C:\\ftp|RWAMCDLP"),
             "acc1", acc1),
            ("the account's rule on the folder dropped", "dadm2",
             ("SETUSERSETUP", "User=acc3", "Password=secret", "HomeDir=C:\\ftp2", "Access=C:\\ftp2|RWAMCDL"),
             "acc3", acc3),
            ("the group's rule on the folder dropped", "dadm2",
             ("SETGROUPSETUP", "Group=grp3", "Access=C:\\ftp2|RWAMCDL"), "acc4", acc3),
        )
        for what, admin, (command, *pairs), account, checks in rows:
            with self.subTest(what):
                before = self.settings_bytes()
                reply = self.admins[admin].request(command, *self.scope, *pairs)
                self.assertEqual(len(reply), 1, reply)
                self.assertRegex(reply[0], r"^550 The change gives %s [DC] on C:\\ftp2?\\\w+, which the "
                                           r"administrator does not hold$" % account)
                self.assertEqual(self.settings_bytes(), before, "the refused request changed the settings file")
                self.assert_keeps(account, checks)
        for folder in ("ftp/carol", "ftp/dave", "ftp2/b"):
            self.assertTrue(os.path.isdir(self.path(folder)), folder)
        self.assertEqual(self.read("ftp/dave/d.txt"), "DAVE\n")

    def test_the_same_right_kept_by_the_accounts_own_rules_is_accepted(self):
        reply = self.admins["dadm"].request(
            "SETUSERSETUP", *self.scope, "User=acc1", "Password=secret",
            "HomeDir=C:\\ftp", "Access=C:\\ftp\\carol|RWAMLC", "Access=C:\\ftp\\dave|RWAMLC",
            "Access=C:\\ftp\\eve|RWAMLD", "Access=C:\\ftp|RWAMCDLP")
        self.assertEqual(reply[-1], "200 User settings saved")
        self.assert_keeps("acc1", ("RMD /C:/ftp/carol", "RNFR /C:/ftp/dave", "SITE CHMOD 555 /C:/ftp/eve"))
        self.assertEqual(self.ftp("acc1", ("MKD /C:/ftp/new", "RMD /C:/ftp/new"))[-1][:3], "250")


if __name__ == "__main__":
    unittest.main()
