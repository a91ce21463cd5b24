"""A rule on a host link is judged where the link leads.

Root made the link C:\\r\\admin\\lnk, which leads to C:\\outside. The Domain
administrator dadm holds C:\\r\\admin, so the link's name lies in its folder,
but it may not read or list C:\\outside: the link below its folder leads
nowhere for it. A rule that gives an account the link's folder would give
the account C:\\outside (a session follows a link on its rule's own folder),
so it is refused, the settings file stays as it was and the account reads
nothing there; a rule on a plain folder of dadm's stays accepted. A rule on
a link another account made is refused too: what it leads to is no place
the server judges."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, fork_as_other, free_port, port_listening, wait_for  # noqa: E402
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
        self.assertTrue(wait_for(lambda: port_listening(self.port), 10, step=0.1), "the domain did not start")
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

    def test_a_rule_on_a_link_is_judged_where_it_leads(self):
        before = self.settings_bytes()
        for rule in ("C:\\r\\admin\\lnk|RL", "C:\\r\\admin\\lnk|RLP", "C:\\r\\admin\\lnk\\*.txt|R"):
            with self.subTest(rule=rule):
                reply = self.give_bob(rule)[-1]
                self.assertTrue(reply.startswith("550 The change gives bob "), reply)
                self.assertIn("C:\\outside", reply)
                self.assertTrue(reply.endswith(", which the administrator does not hold"), reply)
                self.assertEqual(self.settings_bytes(), before)
                self.assertFalse(self.bob_reads("r/admin/lnk/secret.txt"))
        self.assertEqual(self.give_bob("C:\\r\\admin\\plain|RL")[-1], "200 User settings saved")
        self.assertTrue(self.bob_reads("r/admin/plain/open.txt"))

    def test_a_rule_on_another_accounts_link_is_refused(self):
        for folder in (self.root, self.drive, self.path("r")):
            os.chmod(folder, 0o755)
        os.chmod(self.path("r/admin"), 0o777)
        pid = fork_as_other(lambda: os.symlink(self.path("outside"), self.path("r/admin/planted")))
        self.assertEqual(os.waitpid(pid, 0)[1], 0)
        before = self.settings_bytes()
        reply = self.give_bob("C:\\r\\admin\\planted|RL")
        self.assertEqual(reply[-1], "550 The rule C:\\r\\admin\\planted|RL leads through a host link to a place "
                                    "that cannot be checked")
        self.assertEqual(self.settings_bytes(), before)


if __name__ == "__main__":
    unittest.main()
