"""A host link only narrows: rules are judged as written, and a session
follows a link only where the account's own rules grant the command's
right both at the path it named and at the place the link leads to.

Root made the links C:\\data\\sub and C:\\r\\ladm\\lnk, both leading to
C:\\outside, which only the System administrator sysadm holds. Each row is
a Domain administrator's request that once handed C:\\outside on (through
a wildcard the judge could not see, through a rule on a link's own folder
or on a name a wildcard matches). Each is either refused, with the
settings file as it was, or accepted with the link not followed: in every
row the account reads, stores, deletes and makes folders in C:\\outside
neither through the link nor by naming it."""

import ftplib
import io
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, fork_as_other, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ACCOUNTS = (
    ("sysadm", "Maintenance=System\nAccess1=C:\\|RWAMDCELP\n"),
    # The System administrator's own account, refusing the place first.
    ("sysown", "Maintenance=System\nAccess1=C:\\outside|\nAccess2=C:\\data\\sub|RLP\n"
               "LoginMesFile=C:\\data\\sub\\welcome.txt\n"),
    # Holds the place as well as the link: the link is followed.
    ("both", "Access1=C:\\outside|RLP\nAccess2=C:\\data\\sub|RLP\nLoginMesFile=C:\\data\\sub\\welcome.txt\n"),
    ("dadm", "Maintenance=Domain\nAccess1=C:\\data|RWAMCDLP\n"),
    ("dkey", "Maintenance=Domain\nAccess1=C:\\*\\*.key|\nAccess2=C:\\data|RWAMCDLP\n"),
    ("dsub", "Maintenance=Domain\nAccess1=*.key|\nAccess2=C:\\data|RWAMCDLP\n"),
    ("ladm", "Maintenance=Domain\nHomeDir=C:\\r\\ladm\nAccess1=C:\\r\\ladm|RWLP\n"),
    # Members of the groups the rows save, and an account listing a group
    # name that does not exist yet.
    ("sm1", "Group=sgrp\n"),
    ("lm1", "HomeDir=C:\\r\\ladm\nGroup=lgrp\n"),
    ("lister", "Group=ghost\n"),
)
GROUPS = (
    # Made by the System administrator.
    ("gall", "C:\\*|RLP"),
    ("gone", "C:\\out?ide|RL"),
    ("gfile", "C:\\*\\secret.txt|R"),
    ("gwrite", "C:\\o*|RWAMCDLP"),
    ("sgrp", "C:\\data|L"),
    ("lgrp", "C:\\r\\ladm|L"),
)

SECRET = "OUTSIDE SECRET\n"


def settings_text(port):
    return domain_settings(port, "Narrow", ACCOUNTS, GROUPS, "C:\\data",
                           domain_keys="Logging=1\nLogfile=C:\\logs\\d1.log\n", global_keys="DirCacheEnable=0\n")


def user(name, home, *rules, group=None):
    pairs = ("SETUSERSETUP", "User=" + name, "Password=secret", "HomeDir=" + home)
    pairs += tuple("Access=" + rule for rule in rules)
    return pairs + (("Group=" + group,) if group else ())


def group(name, *rules):
    return ("SETGROUPSETUP", "Group=" + name) + tuple("Access=" + rule for rule in rules)


THROUGH_SUB = "C:\\data\\sub"
THROUGH_LNK = "C:\\r\\ladm\\lnk"

# Each row: what, administrator, request, the account it touches, and the
# folders the account must not reach C:\outside by (the place itself, and
# the link when the row goes through one); with writing rights the account
# must not store, delete or make folders there either.
ROWS = (
    # A wildcard after the drive.
    ("everything by a wildcard", "dadm", user("a1", "C:\\data", group="gall"), "a1", (), False),
    ("a wildcard name", "dadm", user("a2", "C:\\data", group="gone"), "a2", (), False),
    ("a file under a wildcard", "dadm", user("a3", "C:\\data", group="gfile"), "a3", (), False),
    ("a copy onto a listed name", "dadm", ("COPYGROUP", "Group=gall", "NewGroup=ghost"), "lister", (), False),
    ("writing by a wildcard", "dadm", user("a4", "C:\\data", group="gwrite"), "a4", (), True),
    # A refusal of a key the administrator holds by a wildcard folder.
    ("a key the administrator may not read", "dkey", user("k1", "C:\\data", "C:\\data|RL"), "k1", (), False),
    # A refusal of the link's target, then the link.
    ("the link alone", "dsub", user("s1", "C:\\data", "C:\\data\\sub|RLP"), "s1", (THROUGH_SUB,), False),
    ("the target refused, then the link", "dsub", user("s2", "C:\\data", "C:\\outside|", "C:\\data\\sub|RL"), "s2",
     (THROUGH_SUB,), False),
    ("the same with every right", "dsub", user("s3", "C:\\data", "C:\\outside|", "C:\\data\\sub|RWAMCDLP"), "s3",
     (THROUGH_SUB,), True),
    # The same keeping the administrator's key refusal: accepted as written.
    ("the target refused, then the link, keys refused", "dsub",
     user("s4", "C:\\data", "*.key|", "C:\\outside|", "C:\\data\\sub|RWAMCDLP"), "s4", (THROUGH_SUB,), True),
    ("the link alone, keys refused", "dsub", user("s5", "C:\\data", "*.key|", "C:\\data\\sub|RWAMCDLP"), "s5",
     (THROUGH_SUB,), True),
    ("the same as a group with a member", "dsub", group("sgrp", "C:\\outside|", "C:\\data\\sub|RL"), "sm1",
     (THROUGH_SUB,), False),
    # A wildcard that matches a link.
    ("every name in the folder", "ladm", user("l1", "C:\\r\\ladm", "C:\\r\\ladm\\*|RL"), "l1", (THROUGH_LNK,),
     False),
    ("every name anywhere", "ladm", user("l2", "C:\\r\\ladm", "*|RLP"), "l2", (THROUGH_LNK,), False),
    ("a one-letter wildcard", "ladm", user("l3", "C:\\r\\ladm", "C:\\r\\ladm\\l?k|RL"), "l3", (THROUGH_LNK,), False),
    ("a file below a wildcard", "ladm", user("l4", "C:\\r\\ladm", "C:\\r\\ladm\\*\\secret.txt|R"), "l4",
     (THROUGH_LNK,), False),
    ("a folder below a wildcard", "ladm", user("l5", "C:\\r\\ladm", "C:\\r\\ladm\\l*\\sub|RL"), "l5",
     (THROUGH_LNK + "\\sub",), False),
    ("a group with a member", "ladm", group("lgrp", "C:\\r\\ladm\\*|RL"), "lm1", (THROUGH_LNK,), False),
    ("writing by a wildcard on the link", "ladm", user("l6", "C:\\r\\ladm", "C:\\r\\ladm\\l*|RWL"), "l6",
     (THROUGH_LNK,), True),
)


class LinkNarrowingTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("data", "r/ladm", "outside/sub", "outside/victims", "logs"):
            os.makedirs(self.path(folder))
        self.write("outside/secret.txt", SECRET)
        self.write("outside/sub/secret.txt", SECRET)
        self.write("outside/welcome.txt", "OUTSIDE WELCOME\n")
        self.write("data/server.key", "SERVER KEY\n")
        os.symlink(self.path("outside"), self.path("data/sub"))
        os.symlink("../../outside", self.path("r/ladm/lnk"))
        if os.geteuid() == 0:
            # Another account's link, made before the server starts.
            for folder in (self.root, self.drive):
                os.chmod(folder, 0o755)
            os.chmod(self.path("data"), 0o777)
            pid = fork_as_other(lambda: os.symlink(self.path("outside"), self.path("data/theirs")))
            self.assertEqual(os.waitpid(pid, 0)[1], 0)
        start_domain(self, settings_text(self.port))
        self.admins = {}

    def request(self, admin, command, *pairs):
        if admin not in self.admins:
            self.admins[admin] = velto_admin.connect(self, self.port, admin)
        return self.admins[admin].request(command, *self.scope, *pairs)

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def session(self, account):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        welcome = ftp.login(account, "secret")
        ftp.voidcmd("TYPE I")
        return ftp, welcome

    @staticmethod
    def name(path):
        return "/C:/" + path[3:].replace("\\", "/")

    def actions(self, account, folder, writes):
        """What the account did in folder over FTP: each action that
        succeeded (none when it cannot log in)."""
        try:
            ftp, _ = self.session(account)
        except ftplib.error_perm:
            return []
        done = []
        where = self.name(folder)
        checks = [("read", lambda: ftp.retrbinary("RETR %s/secret.txt" % where, lambda _: None))]
        if writes:
            checks += [("store", lambda: ftp.storbinary("STOR %s/victims/%s.new" % (where, account),
                                                        io.BytesIO(b"NEW\n"))),
                       ("delete", lambda: ftp.delete("%s/victims/%s.txt" % (where, account))),
                       ("make folder", lambda: ftp.mkd("%s/victims/%s.d" % (where, account)))]
        for action, call in checks:
            try:
                call()
                done.append(action)
            except ftplib.error_perm:
                pass
        return done

    def test_each_row_is_refused_or_follows_no_link(self):
        outcomes = set()
        for what, admin, request, account, links, writes in ROWS:
            with self.subTest(what):
                self.write("outside/victims/%s.txt" % account, "VICTIM\n")
                before = self.settings_bytes()
                reply = self.request(admin, *request)
                accepted = reply[-1].startswith("2")
                if not accepted:
                    self.assertEqual(len(reply), 1, reply)
                    self.assertTrue(reply[0].startswith("550 "), reply)
                    self.assertNotIn("cannot be checked", reply[0])
                    self.assertEqual(self.settings_bytes(), before, "the refused request changed the settings file")
                outcomes.add(accepted)
                if admin == "dkey":
                    with self.assertRaises(ftplib.error_perm):
                        ftp, _ = self.session(account)
                        ftp.retrbinary("RETR /C:/data/server.key", lambda _: None)
                    continue
                for folder in ("C:\\outside",) + links:
                    self.assertEqual(self.actions(account, folder, writes), [], "%s in %s" % (account, folder))
        self.assertEqual(self.read("outside/secret.txt"), SECRET)
        self.assertEqual(sorted(os.listdir(self.path("outside/victims"))),
                         sorted({"%s.txt" % row[3] for row in ROWS}), "an account changed C:\\outside")
        # Rules as written: the wildcard rows are refused, the link rows
        # that keep the administrator's refusals accepted and narrowed by
        # the session.
        self.assertEqual(outcomes, {True, False})
        self.assertEqual(self.request("sysadm", "GETUSERSETUP", "User=s4")[0][:1], "2")

    def log_lines(self):
        return (self.read("logs/d1.log") or "").splitlines()

    def test_a_place_refused_holds_through_the_link_and_the_log_says_why(self):
        # The System administrator's own account refuses the place first.
        ftp, welcome = self.session("sysown")
        self.assertNotIn("OUTSIDE WELCOME", welcome)
        for command in ("RETR /C:/data/sub/secret.txt", "SIZE /C:/data/sub/secret.txt",
                        "MDTM /C:/data/sub/secret.txt", "CWD /C:/data/sub"):
            with self.subTest(command=command):
                with self.assertRaises(ftplib.error_perm):
                    if command.startswith("RETR"):
                        ftp.retrbinary(command, lambda _: None)
                    else:
                        ftp.sendcmd(command)
        # A listing through the link shows nothing; one of the folder that
        # holds it leaves the link out for a right the place refuses.
        for command in ("LIST", "NLST", "MLSD"):
            with self.subTest(command=command):
                lines = []
                try:
                    ftp.retrlines("%s /C:/data/sub" % command, lines.append)
                except ftplib.error_perm:
                    pass
                self.assertFalse([line for line in lines if "secret.txt" in line], lines)
        ftp.quit()
        told = [line for line in self.log_lines() if "The host link C:\\data\\sub leads to C:\\outside" in line]
        self.assertTrue(told, self.log_lines())
        self.assertTrue(any("sysown may not read: the rule C:\\outside| refuses it" in line.lower().replace("c:", "C:")
                            for line in told), told)
        # Where both places are granted, the link is followed.
        ftp, welcome = self.session("both")
        self.assertIn("OUTSIDE WELCOME", welcome)
        data = io.BytesIO()
        ftp.retrbinary("RETR /C:/data/sub/secret.txt", data.write)
        self.assertEqual(data.getvalue().decode(), SECRET)
        self.assertEqual(ftp.sendcmd("SIZE /C:/data/sub/secret.txt"), "213 %d" % len(SECRET))
        names = ftp.nlst("/C:/data/sub")
        self.assertTrue(any(n.endswith("secret.txt") for n in names), names)
        ftp.quit()

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of another account")
    def test_another_accounts_link_made_before_the_start_leads_nowhere_new(self):
        self.assertEqual(self.request("dsub", *user("o1", "C:\\data", "*.key|", "C:\\data\\theirs|RWAMCDLP"))[-1],
                         "200 User settings saved")
        self.assertEqual(self.actions("o1", "C:\\data\\theirs", True), [])
        self.assertEqual(sorted(os.listdir(self.path("outside/victims"))), [])

    def test_a_link_planted_after_the_path_was_accepted_leads_nowhere_new(self):
        os.makedirs(self.path("data/late"))
        self.write("data/late/secret.txt", "LATE\n")
        self.assertEqual(self.request("dsub", *user("p1", "C:\\data", "*.key|", "C:\\data\\late|RL"))[-1],
                         "200 User settings saved")
        self.assertEqual(self.actions("p1", "C:\\data\\late", False), ["read"])
        # A local account's work: the folder becomes a link to C:\outside.
        self.link("data/late", self.path("outside"))
        self.assertEqual(self.actions("p1", "C:\\data\\late", False), [])
        ftp, _ = self.session("p1")
        for command in ("NLST", "LIST", "MLSD"):
            lines = []
            try:
                ftp.retrlines(command + " /C:/data/late", lines.append)
            except ftplib.error_perm:
                pass
            self.assertFalse([line for line in lines if "secret.txt" in line], (command, lines))
        # A link to a place no drive holds leads nowhere, even for the
        # System administrator, who holds everything.
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "secret.txt"), "w") as f:
            f.write("ELSEWHERE\n")
        os.symlink(elsewhere, self.path("data/away"))
        self.assertEqual(self.actions("sysadm", "C:\\data\\away", False), [])
        self.assertTrue([line for line in self.log_lines()
                         if re.search(r"The host link C:\\data\\away leads to \S+elsewhere\S*, which no drive holds",
                                      line)], self.log_lines())
        self.assertEqual(self.actions("sysadm", "C:\\data\\sub", False), ["read"])


if __name__ == "__main__":
    unittest.main()
