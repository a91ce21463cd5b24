"""A rule a Domain administrator gives that keeps none of its rights is
left out, and the save's reply says which: dadm holds C:\\ and D:\\, so a
rule on every drive (?:\\|RWLP) would hand on drives it does not hold.
The account is stored without it, the reply names it before its last
line, and the account reaches nothing through it."""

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
    ("dadm", "HomeDir=C:\\\nMaintenance=Domain\nAccess1=C:\\|RWLP\nAccess2=D:\\|RWLP\n"),
)


class DelegationDroppedRuleTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        os.makedirs(self.path("pub"))
        self.write("pub/a.txt", "A\n")
        start_domain(self, domain_settings(self.port, "Dropped", ACCOUNTS, (), "C:\\"))

    def test_a_rule_dropped_whole_is_named_in_the_reply(self):
        admin = velto_admin.connect(self, self.port, "dadm")
        rows = (
            # rules asked, lines of the reply between User= and the last
            (("?:\\|RWLP",), ["200-DroppedAccess=?:\\|RWLP"]),
            (("C:\\pub|RL", "?:\\|RWLP", "E:\\x|R"),
             ["200-DroppedAccess=?:\\|RWLP", "200-DroppedAccess=E:\\x|R"]),
            (("C:\\pub|RL",), []),
        )
        for n, (rules, named) in enumerate(rows):
            with self.subTest(rules=rules):
                user = "u%d" % n
                reply = admin.request("SETUSERSETUP", *self.scope, "User=" + user, "Password=secret",
                                      "HomeDir=C:\\pub", *("Access=" + rule for rule in rules))
                self.assertEqual(reply, ["200-User=" + user] + named + ["200 User settings saved"])
                stored = admin.request("GETUSERSETUP", *self.scope, "User=" + user)
                access = [line.split("=", 1)[1] for line in stored if line.startswith("200-Access=")]
                self.assertEqual(access, [rule for rule in rules if rule == "C:\\pub|RL"])
        # The account stored without the rule reaches nothing through it.
        ftp = self.account_session("u0")
        with self.assertRaises(ftplib.error_perm):
            ftp.retrbinary("RETR /C:/pub/a.txt", lambda _: None)


if __name__ == "__main__":
    unittest.main()
