"""Making a folder is one question, asked alike by a session and by the
delegation judge: may the account make the folder it would make, at any
depth. A group's rule that grants no C and no P at C:\\ narrows no
session's MKD anywhere, so a Domain administrator who drops the
membership hands on nothing, and the session answers before and after
as the judge said.

acc holds C:\\|RWCP and the groups g1 (C:\\|RWAML) and g2 (no rule);
dadm, a Domain administrator, holds ab|MC and C:\\e\\*.txt\\a?|RL and
makes no folder under C:\\d itself."""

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
    ("acc", "HomeDir=C:\\\nGroup=g1|g2\nAccess1=C:\\|RWCP\n"),
    ("dadm", "HomeDir=C:\\\nMaintenance=Domain\nAccess1=ab|MC\nAccess2=C:\\e\\*.txt\\a?|RL\n"),
)
GROUPS = (("g1", "C:\\|RWAML"), ("g2", ""))

# New folders at three depths: directly in C:\\, in a folder there, and
# one level deeper.
PLACES = ("/C:/x_%s", "/C:/d/AQ_%s", "/C:/d/b/q_%s")


class DelegationNewFolderTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("d/b", "e"):
            os.makedirs(self.path(folder))
        start_domain(self, domain_settings(self.port, "NewFolder", ACCOUNTS, GROUPS, "C:\\"))

    def mkd(self, ftp, path):
        try:
            return ftp.sendcmd("MKD " + path)[:3]
        except ftplib.error_perm as e:
            return str(e)[:3]

    def assert_made(self, tag):
        ftp = self.account_session("acc")
        for place in PLACES:
            path = place % tag
            with self.subTest(tag=tag, path=path):
                self.assertEqual(self.mkd(ftp, path), "257")
                self.assertTrue(os.path.isdir(self.path(path[len("/C:/"):])))

    def test_a_new_folder_is_answered_alike_before_and_after_a_membership_is_dropped(self):
        self.assert_made("m")
        admin = velto_admin.connect(self, self.port, "dadm")
        reply = admin.request("SETUSERSETUP", *self.scope, "User=acc", "Password=secret", "HomeDir=C:\\",
                              "Access=C:\\|RWCP", "Group=g2")
        self.assertEqual(reply[-1], "200 User settings saved", reply)
        with open(self.settings) as f:
            self.assertIn("Group=g2\n", f.read())
        self.assert_made("n")
        # The administrator makes no folder there itself.
        self.assertEqual(self.mkd(self.account_session("dadm"), "/C:/d/AQ_o"), "550")
        self.assertFalse(os.path.exists(self.path("d/AQ_o")))


if __name__ == "__main__":
    unittest.main()
