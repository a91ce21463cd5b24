"""A rule on a host link is judged as written; the link only narrows.

Root made the link C:\\r\\admin\\lnk, which leads to C:\\outside. The Domain
administrator dadm holds C:\\r\\admin, so the link's name lies in its folder,
but it may not read or list C:\\outside. A rule that gives an account the
link's folder gives nothing behind it: the session follows the link only
where the account's rules grant C:\\outside as well, so the rule is accepted
and the account reads nothing there; a rule on C:\\outside itself is
screened out. The same holds for a link another
account made."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, fork_as_other, free_port, port_listening, wait_until  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402


def settings_text(port):
    return ("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Links|1|0|0\n"
            "[Domain1]\nEncryptPasswords=FALSE\nUser1=dadm|1|0\nUser2=bob|1|0\n"
            "[USER=dadm|1]\nPassword=secret\nHomeDir=C:\\r\\admin\nMaintenance=Domain\n"
            "Access1=C:\\r\\admin|RWLP\n"
            "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\r\\admin\n" % port)


class DelegationLinkTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("r/admin/plain", "outside", "other"):
            os.makedirs(self.path(folder))
        self.write("outside/secret.txt", "OUTSIDE SECRET\n")
        self.write("r/admin/plain/open.txt", "OPEN\n")
        os.symlink(self.path("outside"), self.path("r/admin/lnk"))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write(settings_text(self.port))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain did not start")
        self.admin = velto_admin.connect(self, self.port, "dadm")

    def give_bob(self, rule):
        return self.admin.request("SETUSERSETUP", "IP=127.0.0.1", "PortNo=%d" % self.port, "User=bob",
                                  "Access=" + rule)

    def bob_reads(self, path):
        ftp = ftplib.FTP()
        try:
            ftp.connect("127.0.0.1", self.port, timeout=10)
            ftp.login("bob", "secret")
            ftp.retrbinary("RETR /C:/" + path, lambda _: None)
            return True
        except ftplib.error_perm:
            return False
        finally:
            ftp.close()

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def test_a_rule_on_a_link_hands_on_nothing_behind_it(self):
        for rule in ("C:\\r\\admin\\lnk|RL", "C:\\r\\admin\\lnk|RLP", "C:\\r\\admin\\lnk\\*.txt|R",
                     "C:\\r\\admin\\l*|RL"):
            with self.subTest(rule=rule):
                self.assertEqual(self.give_bob(rule)[-1], "200 User settings saved")
                self.assertFalse(self.bob_reads("r/admin/lnk/secret.txt"))
                self.assertFalse(self.bob_reads("outside/secret.txt"))
        # The place itself is no rule dadm may give: screened out.
        self.give_bob("C:\\outside|RL")
        self.assertNotIn(b"C:\\outside", self.settings_bytes())
        self.assertFalse(self.bob_reads("outside/secret.txt"))
        self.assertEqual(self.give_bob("C:\\r\\admin\\plain|RL")[-1], "200 User settings saved")
        self.assertTrue(self.bob_reads("r/admin/plain/open.txt"))

    def test_a_rule_on_another_accounts_link_hands_on_nothing_behind_it(self):
        for folder in (self.root, self.drive, self.path("r")):
            os.chmod(folder, 0o755)
        os.chmod(self.path("r/admin"), 0o777)
        pid = fork_as_other(lambda: os.symlink(self.path("outside"), self.path("r/admin/planted")))
        self.assertEqual(os.waitpid(pid, 0)[1], 0)
        self.assertEqual(self.give_bob("C:\\r\\admin\\planted|RL")[-1], "200 User settings saved")
        self.assertFalse(self.bob_reads("r/admin/planted/secret.txt"))

if __name__ == "__main__":
    unittest.main()
