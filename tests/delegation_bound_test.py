"""A Domain or Group administrator hands on only what it holds itself.

After its request, an account the request touches may do nothing, with any
right and through rules on folders, names or wildcards, that it could not
do before and that the administrator may not do by its own rules; a
message, log, virtual folder, link or home lies only where the
administrator may itself read, write or list. Each widening request is
refused with one 550 line, the settings file stays as it was, and the
account reads, writes or deletes nothing new over FTP. The ordinary tasks
stay accepted.

The drive C: holds r (admin, own, users, drop for the Domain administrator
dadm; team for the Group administrator gadm; p3 whose private folder a
refusal keeps from its owner) and outside (no account's but the System
administrator sysadm's own rule on everything)."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, greeting, port_listening, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402

ACCOUNTS = (
    # name, enabled, keys; each with the password "secret" and the home
    # C:\r\admin unless it names one
    ("dadm", True, "Maintenance=Domain\nAccess1=C:\\r\\admin|RWLP\nAccess2=C:\\r\\users|RL\n"
                   "Access3=C:\\r\\drop|WAP\nAccess4=C:\\r\\own|RWAMCDLP\n"),
    ("gadm", True, "Maintenance=Group\nGroup=team\nAccess1=C:\\r\\admin|RWLP\n"),
    ("sysadm", True, "Maintenance=System\nAccess1=C:\\|RWAMDCELP\n"),
    ("tm1", True, "Group=team\n"),
    ("old", False, "Group=team\nAccess1=C:\\outside|RLP\n"),
    ("archive", False, "Group=wide2\nAccess1=C:\\|RLP\n"),
    ("dormant", False, "Access1=C:\\r\\admin|RL\n"),
    ("p3", True, "HomeDir=C:\\r\\p3\nAccess1=C:\\r\\p3\\private|\nAccess2=C:\\r\\p3\\*|RL\n"),
    ("lister2", True, "Group=ghost\n"),
    ("plainx", True, "Group=gusers\n"),
)
GROUPS = (
    # Made by the System administrator.
    ("gname", "secret.txt|R"),
    ("gwild", "C:\\outside\\*|RL"),
    ("gdel", "C:\\outside|DP"),
    ("gapp", "C:\\outside|AP"),
    ("gmk", "C:\\outside|CP"),
    ("gmod", "C:\\r\\users|MP"),
    ("wide2", "C:\\|RLP"),
    ("gcopy", "C:\\outside|RLP"),
    ("team", "C:\\r\\team\\private|\nAccess2=C:\\r\\team|RLP"),
    ("gusers", "C:\\r\\users|RL"),
    ("gadmin", "C:\\r\\admin|RL"),
)
FILES = {
    "outside/secret.txt": "OUTSIDE SECRET\n",
    "r/users/sealed/secret.txt": "USERS SECRET\n",
    "r/users/pub.txt": "USERS PUB\n",
    "r/p3/private/secret.txt": "P3 SECRET\n",
    "r/team/private/secret.txt": "TEAM SECRET\n",
    "r/admin/welcome.txt": "ADMIN WELCOME\n",
    "r/admin/hidden/h.txt": "ADMIN HIDDEN\n",
}


def settings_text(port):
    listed = "".join("User%d=%s|%d|0\n" % (i + 1, name, 1 if enabled else 0)
                     for i, (name, enabled, _) in enumerate(ACCOUNTS))
    listed += "".join("Group%d=%s\n" % (i + 1, name) for i, (name, _) in enumerate(GROUPS))
    sections = "".join("[USER=%s|1]\nPassword=secret\n%s%s%s"
                       % (name, "" if enabled else "Enable=FALSE\n",
                          "" if "HomeDir=" in keys else "HomeDir=C:\\r\\admin\n", keys)
                       for name, enabled, keys in ACCOUNTS)
    sections += "".join("[GROUP=%s|1]\nAccess1=%s\n" % group for group in GROUPS)
    return ("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Bound|1|0|0\n"
            "[Domain1]\nEncryptPasswords=FALSE\n%s%s" % (port, listed, sections))


def new_user(name, *pairs):
    return ("SETUSERSETUP", "User=" + name, "Password=secret", "HomeDir=C:\\r\\admin") + pairs


class DelegationBoundTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("r/admin/hidden", "r/own", "r/users/sealed", "r/drop", "r/p3/private", "r/team/private",
                       "outside/keepdir"):
            os.makedirs(self.path(folder))
        for path, text in FILES.items():
            self.write(path, text)
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        with open(self.settings, "w") as f:
            f.write(settings_text(self.port))
        self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: port_listening(self.port), 10, step=0.1), "the domain did not start")
        self.scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        self.admins = {name: velto_admin.connect(self, self.port, name) for name in ("dadm", "gadm")}

    def request(self, admin, command, *pairs):
        return self.admins[admin].request(command, *self.scope, *pairs)

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def ftp(self, user, action, path):
        """Whether user may do action (read, append, delete, rmd, mkd, write)
        on the Windows path; None when the login itself fails."""
        ftp = ftplib.FTP()
        try:
            ftp.connect("127.0.0.1", self.port, timeout=10)
            try:
                ftp.login(user, "secret")
            except ftplib.error_perm:
                return None
            name = "/C:/" + path[3:].replace("\\", "/")
            if action == "read":
                ftp.retrbinary("RETR " + name, lambda _: None)
            elif action == "append":
                ftp.storbinary("APPE " + name, _Bytes(b"x"))
            elif action == "write":
                ftp.storbinary("STOR " + name, _Bytes(b"x"))
            elif action == "delete":
                ftp.delete(name)
            elif action == "rmd":
                ftp.rmd(name)
            elif action == "mkd":
                ftp.mkd(name)
            return True
        except ftplib.error_perm:
            return False
        finally:
            ftp.close()

    def test_requests_that_hand_on_what_the_administrator_lacks_are_refused(self):
        rows = (
            # what, administrator, request, account, FTP action, path
            ("name rule", "dadm", new_user("n1", "Group=gname"), "n1", "read", "C:\\outside\\secret.txt"),
            ("wildcard rule", "dadm", new_user("n2", "Group=gwild"), "n2", "read", "C:\\outside\\secret.txt"),
            ("remove folders", "dadm", new_user("n3", "Group=gdel"), "n3", "rmd", "C:\\outside\\keepdir"),
            ("append", "dadm", new_user("n4", "Group=gapp"), "n4", "append", "C:\\outside\\secret.txt"),
            ("make folders", "dadm", new_user("n5", "Group=gmk"), "n5", "mkd", "C:\\outside\\made"),
            ("change files", "dadm", new_user("n6", "Group=gmod"), "n6", "delete",
             "C:\\r\\users\\sealed\\secret.txt"),
            ("disabled account copied", "dadm", ("COPYUSER", "User=archive", "NewUser=arc2"), "arc2", "read",
             "C:\\outside\\secret.txt"),
            ("disabled account enabled", "dadm",
             ("SETUSERSETUP", "User=archive", "Password=secret", "Disable=0", "Access=C:\\|RLP", "Group=wide2"),
             "archive", "read", "C:\\outside\\secret.txt"),
            ("wide account in the domain", "dadm", new_user("n9", "Group=wide2"), "n9", "read",
             "C:\\outside\\secret.txt"),
            ("copy onto a listed name", "dadm", ("COPYGROUP", "Group=gcopy", "NewGroup=ghost"), "lister2", "read",
             "C:\\outside\\secret.txt"),
            ("refusal dropped before a wildcard grant", "dadm",
             ("SETUSERSETUP", "User=p3", "Password=secret", "Access=C:\\r\\p3\\*|RL"), "p3", "read",
             "C:\\r\\p3\\private\\secret.txt"),
            ("group refusal dropped by a Group administrator", "gadm",
             ("SETGROUPSETUP", "Group=team", "Access=C:\\r\\team|RLP"), "tm1", "read",
             "C:\\r\\team\\private\\secret.txt"),
            ("member enabled by a Group administrator", "gadm",
             ("SETUSERSETUP", "User=old", "Password=secret", "Disable=0", "Access=C:\\outside|RLP"), "old", "read",
             "C:\\outside\\secret.txt"),
            ("home outside", "dadm", ("SETUSERSETUP", "User=n16", "Password=secret", "HomeDir=C:\\outside"),
             "n16", "read", "C:\\outside\\secret.txt"),
            ("home outside by a Group administrator", "gadm",
             ("SETUSERSETUP", "User=n17", "Password=secret", "HomeDir=C:\\outside"), "n17", "read",
             "C:\\outside\\secret.txt"),
        )
        for what, admin, (command, *pairs), account, action, path in rows:
            with self.subTest(what):
                before = self.settings_bytes()
                reply = self.request(admin, command, *pairs)
                self.assertEqual(len(reply), 1, reply)
                self.assertTrue(reply[0].startswith("550 "), reply)
                self.assertEqual(self.settings_bytes(), before, "the refused request changed the settings file")
                self.assertNotEqual(self.ftp(account, action, path), True, "%s may %s %s" % (account, action, path))
        self.assertTrue(os.path.isdir(self.path("outside/keepdir")))
        self.assertFalse(os.path.exists(self.path("outside/made")))
        self.assertEqual(self.read("outside/secret.txt"), "OUTSIDE SECRET\n")
        self.assertEqual(self.read("r/users/sealed/secret.txt"), "USERS SECRET\n")

    def test_the_refusal_names_the_account_the_right_and_the_place(self):
        reply = self.request("dadm", *new_user("n20", "Group=gdel"))
        self.assertEqual(reply, ["550 The change gives n20 D on C:\\outside, which the administrator does not hold"])

    def test_paths_outside_what_the_administrator_holds_are_refused(self):
        rows = (
            ("SignOnFile=C:\\outside\\secret.txt", "550 SignOnFile lies where the administrator may not read"),
            ("Logfile=C:\\outside\\d.log", "550 Logfile lies where the administrator may not write"),
            ("VirPath=C:\\outside|%HOME%|out", "550 VirPath lies where the administrator may not list"),
            ("Link=%HOME%|out|C:\\outside", "550 Link lies where the administrator may not list"),
            # Listed but not read, read but not written.
            ("SignOnFile=C:\\r\\drop\\motd.txt", "550 SignOnFile lies where the administrator may not read"),
            ("Logfile=C:\\r\\users\\d.log", "550 Logfile lies where the administrator may not write"),
        )
        for pair, answer in rows:
            with self.subTest(pair):
                before = self.settings_bytes()
                self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "Logging=1", pair), [answer])
                self.assertEqual(self.settings_bytes(), before)
        self.assertNotIn("OUTSIDE SECRET", greeting(self.port))
        self.assertFalse(os.path.exists(self.path("outside/d.log")))
        # Where the administrator may read, list and write, they are taken.
        self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "SignOnFile=C:\\r\\admin\\welcome.txt",
                                      "VirPath=C:\\r\\users|%HOME%|users", "Logfile=C:\\r\\admin\\d.log"),
                         ["220 Domain settings saved"])
        self.assertIn("ADMIN WELCOME", greeting(self.port))

    def test_ordinary_tasks_stay_accepted(self):
        saved = "200 User settings saved"
        # A member into a group whose rights the administrator holds, with
        # members and without.
        self.assertEqual(self.request("dadm", *new_user("k1", "Group=gusers"))[-1], saved)
        self.assertTrue(self.ftp("k1", "read", "C:\\r\\users\\pub.txt"))
        self.assertEqual(self.request("dadm", *new_user("k2", "Group=gadmin"))[-1], saved)
        self.assertTrue(self.ftp("k2", "read", "C:\\r\\admin\\welcome.txt"))
        # A refusal it set itself, dropped again.
        self.assertEqual(self.request("dadm", *new_user("k3", "Access=C:\\r\\admin\\hidden|",
                                                        "Access=C:\\r\\admin|RLP"))[-1], saved)
        self.assertFalse(self.ftp("k3", "read", "C:\\r\\admin\\hidden\\h.txt"))
        self.assertEqual(self.request("dadm", *new_user("k3", "Access=C:\\r\\admin|RLP"))[-1], saved)
        self.assertTrue(self.ftp("k3", "read", "C:\\r\\admin\\hidden\\h.txt"))
        # An account enabled again whose rights it holds.
        self.assertEqual(self.request("dadm", "SETUSERSETUP", "User=dormant", "Password=secret",
                                      "Disable=0", "Access=C:\\r\\admin|RL")[-1], saved)
        self.assertTrue(self.ftp("dormant", "read", "C:\\r\\admin\\welcome.txt"))
        # A new account with every right inside the administrator's own folder.
        os.makedirs(self.path("r/own/k5"))
        self.assertEqual(self.request("dadm", "SETUSERSETUP", "User=k5", "Password=secret", "HomeDir=C:\\r\\own\\k5",
                                      "Access=C:\\r\\own\\k5|RWAMCDLP")[-1], saved)
        self.assertTrue(self.ftp("k5", "write", "C:\\r\\own\\k5\\up.txt"))
        self.assertTrue(self.ftp("k5", "mkd", "C:\\r\\own\\k5\\sub"))
        # A Group administrator's new account, in its own group.
        self.assertEqual(self.request("gadm", "SETUSERSETUP", "User=k6", "Password=secret",
                                      "HomeDir=C:\\r\\admin")[-1], saved)
        self.assertFalse(self.ftp("k6", "read", "C:\\r\\team\\private\\secret.txt"))


class _Bytes:
    """A file-like source of a few bytes for storbinary."""

    def __init__(self, data):
        self.data = data

    def read(self, _size=-1):
        data, self.data = self.data, b""
        return data


if __name__ == "__main__":
    unittest.main()
