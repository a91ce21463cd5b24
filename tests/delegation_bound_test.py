"""A Domain or Group administrator hands on only what it holds itself.

After its request, an account the request touches may do nothing, with any
right and through rules on folders, names or wildcards, that it could not
do before and that the administrator may not do by its own rules; a
message, log, virtual folder, link or home lies only where the
administrator may itself read, write or list. Each widening request is
refused with one 550 line, the settings file stays as it was, and the
account reads, writes or deletes nothing new over FTP. The ordinary tasks
stay accepted, wildcard and name refusals among them. Refusals on names no
ordinary rule holds blind nothing, wherever they stand; a wildcard in a
folder part stands for every folder; a rule, message or log on a host link
is judged where the link leads; a domain's message and log open only where
they lay when set, through no link or folder another account made since.

The drive C: holds r (admin, own, users, drop for the Domain administrator
dadm; team for the Group administrator gadm; p3 whose private folder a
refusal keeps from its owner) and outside (no account's but the System
administrator sysadm's own rule on everything), data (a key file dkey may
not read) and the folders other Domain administrators hold."""

import ftplib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, OTHER_UID, fork_as_other, free_port, greeting,  # noqa: E402
                       read_ini)
from drive_files import DriveFiles  # noqa: E402
import velto_admin  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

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
    ("dkey", True, "Maintenance=Domain\nHomeDir=C:\\data\nAccess1=*.key|\nAccess2=C:\\data|RWLP\n"),
    ("dall", True, "Maintenance=Domain\nAccess1=?:\\|RWLP\n"),
    ("qd", True, "HomeDir=C:\\r\\users\nAccess1=C:\\r\\users\\sealed|RL\nAccess2=C:\\r\\users|RWAMCDLP\n"),
    ("dp3a", True, "Maintenance=Domain\nHomeDir=C:\\r\\p3\nAccess1=C:\\r\\p3\\private|L\nAccess2=C:\\r\\p3|RLP\n"),
    ("dp3b", True, "Maintenance=Domain\nHomeDir=C:\\r\\p3\nAccess1=C:\\r\\p3|L\nAccess2=C:\\r|RLP\n"),
    ("pat2", True, "HomeDir=C:\\r\nAccess1=C:\\r\\*\\*.txt|\nAccess2=C:\\r|RLP\n"),
    ("darch", True, "Maintenance=Domain\nHomeDir=C:\\r\\users\nAccess1=*.bak|\nAccess2=C:\\r\\arch\\*.zip|R\n"
                    "Access3=C:\\r\\users|RLP\n"),
    ("tmpy", True, "HomeDir=C:\\r\\users\nAccess1=*.tmp|\nAccess2=*.bak|\nAccess3=C:\\r\\users|RLP\n"),
    ("eve", True, "HomeDir=C:\\r\\users\nAccess1=*.tmp|\nAccess2=C:\\r\\users|RLP\n"),
    ("tm2", True, "Group=team|gtmp\n"),
    # Accounts that list a group name not yet made, blinded by refusals
    # their administrator gave them before.
    ("lister3", True, "Access1=C:\\|\nAccess2=C:\\r\\drop|P\nAccess3=~dir~|\nAccess4=~file~|\nAccess5=~any~|\n"
                      "Access6=~elsewhere~|\nGroup=ghost3\n"),
    ("lister5", True, "Access1=~*~|\nAccess2=C:\\|\nAccess3=C:\\r\\drop|P\nGroup=ghost5\n"),
    ("listerk", True, "HomeDir=C:\\data\nAccess1=~any~.key|\nGroup=ghostk\n"),
    ("dmix", True, "Maintenance=Domain\nHomeDir=C:\\r\\users\nAccess1=*.bak|\nAccess2=*.key|\n"
                   "Access3=C:\\r\\users\\*\\private|\nAccess4=C:\\r\\users|RWAMCDLP\n"),
    ("km75", True, "HomeDir=C:\\r\\users\\km75\n" + "".join(
        "Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(("*.bak|", "*.key|", "C:\\r\\users\\*\\private|")
                                                                + tuple("C:\\r\\users\\km75\\docs\\*word%d*|R" % n
                                                                        for n in range(75))
                                                                + ("C:\\r\\users\\km75|RWL",)))),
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
    ("wide", "C:\\|RLP"),
    ("wideall", "C:\\|RWAMDCLP"),
    ("gtmp", "*.tmp|\nAccess2=C:\\r\\users\\*.txt|R"),
)
FILES = {
    "outside/secret.txt": "OUTSIDE SECRET\n",
    "r/users/sealed/secret.txt": "USERS SECRET\n",
    "r/users/pub.txt": "USERS PUB\n",
    "r/p3/private/secret.txt": "P3 SECRET\n",
    "r/team/private/secret.txt": "TEAM SECRET\n",
    "r/admin/welcome.txt": "ADMIN WELCOME\n",
    "r/admin/hidden/h.txt": "ADMIN HIDDEN\n",
    "data/server.key": "SERVER KEY\n",
    "r/p3/open.txt": "P3 OPEN\n",
    "r/p3/private/f.txt": "P3 PRIVATE\n",
    "r/users/nu6/a.txt": "NU6 TEXT\n",
    "r/users/nu6/x.tmp": "NU6 TMP\n",
    "r/users/nu6/x.bak": "NU6 BAK\n",
    "r/users/nu6/d.txt/x.bak": "NU6 BAK IN A FOLDER\n",
    "r/users/eve/docs/a.txt": "EVE TEXT\n",
    "r/users/eve/docs/x.tmp": "EVE TMP\n",
}


# A refusal names the account, a right and a real place or class: never a
# name the judge made up (they hold "~").
HANDED_ON = r"550 The change gives %s \S+ on [^~]+, which the administrator does not hold"

# Refusals on names no ordinary rule holds: a judge that asks the walk only
# at names it invents is blinded by them, wherever they stand in the list.
BLINDING = (("four refusals", ("~dir~|", "~file~|", "~any~|", "~elsewhere~|")), ("one refusal", ("~*~|",)))

OUTSIDE_READ = (("read", "C:\\outside\\secret.txt"),)
OUTSIDE_CHANGE = (("write", "C:\\outside\\victims\\{account}.new"), ("delete", "C:\\outside\\victims\\{account}.txt"),
                  ("mkd", "C:\\outside\\victims\\{account}.d"))


def settings_text(port):
    return domain_settings(port, "Bound", ACCOUNTS, GROUPS, "C:\\r\\admin")


def new_user(name, *pairs):
    return ("SETUSERSETUP", "User=" + name, "Password=secret", "HomeDir=C:\\r\\admin") + pairs


class DelegationBoundTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("r/admin/hidden", "r/own", "r/users/sealed", "r/drop", "r/p3/private", "r/team/private",
                       "outside/keepdir", "outside/victims", "data", "r/users/nu6/d.txt", "r/users/eve/docs", "r/arch"):
            os.makedirs(self.path(folder))
        for path, text in FILES.items():
            self.write(path, text)
        start_domain(self, settings_text(self.port))
        self.admins = {name: velto_admin.connect(self, self.port, name)
                       for name in ("dadm", "gadm", "dkey", "dp3a", "dp3b", "darch", "dall", "dmix")}

    def request(self, admin, command, *pairs):
        return self.admins[admin].request(command, *self.scope, *pairs)

    def assert_refused(self, rows, answer=HANDED_ON):
        """Each row (what, administrator, request, account, FTP checks) is
        refused with one line matching answer (the account's name in it as
        %s), nothing is stored, and the account can do none of its checks
        (action, path), where {account} in a path is its name."""
        for what, admin, (command, *pairs), account, checks in rows:
            with self.subTest(what):
                before = self.settings_bytes()
                reply = self.request(admin, command, *pairs)
                self.assertEqual(len(reply), 1, reply)
                pattern = answer % re.escape(account) if "%s" in answer else answer
                self.assertRegex(reply[0], re.compile("^" + pattern + "$", re.IGNORECASE))
                self.assertEqual(self.settings_bytes(), before, "the refused request changed the settings file")
                for action, path in checks:
                    path = path.format(account=account)
                    self.assertNotEqual(self.ftp(account, action, path), True,
                                        "%s may %s %s" % (account, action, path))

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def ftp(self, user, action=None, path="", password="secret"):
        """Whether user may do action (read, append, delete, rmd, mkd, write;
        None: only log in) on the Windows path; None when the login itself
        fails."""
        ftp = ftplib.FTP()
        try:
            ftp.connect("127.0.0.1", self.port, timeout=10)
            try:
                ftp.login(user, password)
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
        self.assert_refused([(what, admin, request, account, ((action, path),))
                             for what, admin, request, account, action, path in rows], "550 .+")
        self.assertTrue(os.path.isdir(self.path("outside/keepdir")))
        self.assertFalse(os.path.exists(self.path("outside/made")))
        self.assertEqual(self.read("outside/secret.txt"), "OUTSIDE SECRET\n")
        self.assertEqual(self.read("r/users/sealed/secret.txt"), "USERS SECRET\n")

    def test_refusals_on_names_no_rule_holds_blind_nothing(self):
        for account in ("bA%d" % n for n in range(20)):
            self.write("outside/victims/%s.txt" % account, "VICTIM\n")
        # The administrator's own rules, and refusals on the folders above
        # them: all it holds, and nothing more, but for the group.
        grants = ("Access=C:\\|", "Access=C:\\r|", "Access=C:\\r\\admin|RWLP", "Access=C:\\r\\users|RL",
                  "Access=C:\\r\\drop|WAP", "Access=C:\\r\\own|RWAMCDLP")
        rows = []
        for group, checks in (("wide", OUTSIDE_READ), ("wideall", OUTSIDE_CHANGE)):
            account = "bA%d" % len(rows)
            rows.append(("%s without refusals" % group, "dadm",
                         new_user(account, *grants, "Group=" + group), account, checks))
            for what, refusals in BLINDING:
                blind = tuple("Access=" + r for r in refusals)
                for at, where in ((0, "before"), (3, "between"), (len(grants), "after")):
                    account = "bA%d" % len(rows)
                    rows.append(("%s %s the grants, %s" % (what, where, group), "dadm",
                                 new_user(account, *grants[:at], *blind, *grants[at:], "Group=" + group),
                                 account, checks))
        # No group: a refusal of one name pattern, made up to match nothing.
        rows.append(("a name pattern refusal without a group", "dkey",
                     ("SETUSERSETUP", "User=bK1", "Password=secret", "HomeDir=C:\\data", "Access=~any~.key|",
                      "Access=C:\\data|RL"), "bK1", (("read", "C:\\data\\server.key"),)))
        rows.append(("the same without the refusal", "dkey",
                     ("SETUSERSETUP", "User=bK2", "Password=secret", "HomeDir=C:\\data", "Access=C:\\data|RL"),
                     "bK2", (("read", "C:\\data\\server.key"),)))
        # Through a group, to accounts blinded before: copied onto a name
        # one lists, made to exist, renamed onto it.
        rows.append(("a group copied onto a listed name", "dadm", ("COPYGROUP", "Group=wide", "NewGroup=ghost3"),
                     "lister3", OUTSIDE_READ))
        rows.append(("a listed group name made to exist", "dkey",
                     ("SETGROUPSETUP", "Group=ghostk", "Access=C:\\data|RL"), "listerk",
                     (("read", "C:\\data\\server.key"),)))
        rows.append(("a group renamed onto a listed name", "dadm",
                     ("SETGROUPSETUP", "OldGroup=wide", "Group=ghost5", "Access=C:\\|RLP"), "lister5", OUTSIDE_READ))
        self.assert_refused(rows)
        self.assertEqual(self.read("outside/secret.txt"), "OUTSIDE SECRET\n")
        self.assertEqual(sorted(os.listdir(self.path("outside/victims"))),
                         sorted("bA%d.txt" % n for n in range(20)), "an account changed C:\\outside")

    def test_a_wildcard_in_a_folder_part_stands_for_every_folder(self):
        # dp3a may not read C:\r\p3\private; dp3b may not read in C:\r\p3,
        # which pat2's refusal keeps from pat2.
        self.assertFalse(self.ftp("pat2", "read", "C:\\r\\p3\\open.txt"))
        self.assert_refused((
            ("a new account reads in every folder below", "dp3a",
             ("SETUSERSETUP", "User=w1", "Password=secret", "HomeDir=C:\\r\\p3", "Access=C:\\r\\p3\\*\\*.txt|R"),
             "w1", (("read", "C:\\r\\p3\\private\\f.txt"),)),
            ("an account re-saved without its refusal", "dp3b",
             ("SETUSERSETUP", "User=pat2", "Password=secret", "HomeDir=C:\\r", "Access=C:\\r|RLP"),
             "pat2", (("read", "C:\\r\\p3\\open.txt"),)),
            # darch refuses *.bak everywhere: a folder whose name ends .txt
            # holds one.
            ("a name the administrator refuses, in a folder the wildcard matches", "darch",
             ("SETUSERSETUP", "User=w3", "Password=secret", "HomeDir=C:\\r\\users",
              "Access=C:\\r\\users\\nu6\\*.txt|R"), "w3", (("read", "C:\\r\\users\\nu6\\d.txt\\x.bak"),)),
        ))

    def test_ordinary_wildcard_and_refusal_work_is_accepted(self):
        saved = "200 User settings saved"
        home = ("Password=secret", "HomeDir=C:\\r\\users")
        rows = (
            # what, administrator, request, then (account, action, path, allowed)
            ("a name refusal the administrator also has", "darch",
             ("SETUSERSETUP", "User=nu1", *home, "Access=*.bak|"),
             (("nu1", "read", "C:\\r\\users\\nu6\\x.bak", False),)),
            ("a name refusal of its own", "darch",
             ("SETUSERSETUP", "User=nu2", *home, "Access=*.tmp|"),
             (("nu2", "read", "C:\\r\\users\\nu6\\x.tmp", False),)),
            ("both refusals and a wildcard grant in a held folder", "darch",
             ("SETUSERSETUP", "User=nu6", *home, "Access=*.bak|", "Access=*.tmp|",
              "Access=C:\\r\\users\\nu6\\*.txt|R"),
             (("nu6", "read", "C:\\r\\users\\nu6\\a.txt", True), ("nu6", "read", "C:\\r\\users\\nu6\\x.bak", False))),
            ("an account with a name refusal copied", "darch", ("COPYUSER", "User=tmpy", "NewUser=tmpz"),
             (("tmpz", "read", "C:\\r\\users\\nu6\\a.txt", True), ("tmpz", "read", "C:\\r\\users\\nu6\\x.tmp", False))),
            ("a wildcard grant added beside a name refusal", "dp3b",
             ("SETUSERSETUP", "User=eve", *home, "Access=*.tmp|", "Access=C:\\r\\users|RLP",
              "Access=C:\\r\\users\\eve\\docs\\*.txt|R"),
             (("eve", "read", "C:\\r\\users\\eve\\docs\\a.txt", True),
              ("eve", "read", "C:\\r\\users\\eve\\docs\\x.tmp", False))),
        )
        for what, admin, (command, *pairs), checks in rows:
            with self.subTest(what):
                reply = self.request(admin, command, *pairs)
                self.assertEqual(reply[-1], "200 Created user" if command == "COPYUSER" else saved, reply)
                for account, action, path, allowed in checks:
                    self.assertEqual(self.ftp(account, action, path), allowed, "%s %s %s" % (account, action, path))
        # A Group administrator changes only a member's password; the server
        # itself keeps the member's other group where it puts it.
        self.assertEqual(self.request("gadm", "SETUSERSETUP", "User=tm2", "Password=renewed", "Group=team")[-1], saved)
        self.assertTrue(self.ftp("tm2", password="renewed"))
        groups = read_ini(self.settings)["USER=TM2|1"]["GROUP"]
        self.assertEqual(set(groups.lower().split("|")), {"team", "gtmp"}, "the member's groups changed")

    def test_whole_accounts_of_many_markers_are_answered(self):
        """A copy of an account of 75 keyword markers and a new account of
        the same rules are judged, not refused as too large; without the
        refusal of private folders the new account is refused, naming it."""
        rules = tuple("Access=" + rule for rule in read_ini(self.settings)["USER=KM75|1"].values()
                      if "|" in rule)
        self.assertEqual(len(rules), 79)
        self.assertEqual(self.request("dmix", "COPYUSER", "User=km75", "NewUser=km75c")[-1], "200 Created user")
        saved = self.request("dmix", "SETUSERSETUP", "User=km75n", "Password=secret", "HomeDir=C:\\r\\users", *rules)
        self.assertEqual(saved[-1], "200 User settings saved")
        before = self.settings_bytes()
        open_rules = tuple(rule for rule in rules if "private" not in rule)
        refused = self.request("dmix", "SETUSERSETUP", "User=km75o", "Password=secret", "HomeDir=C:\\r\\users",
                               *open_rules)
        self.assertEqual(refused, ["550 The change gives km75o R on C:\\r\\users\\km75\\private, which the "
                                   "administrator does not hold"])
        self.assertEqual(self.settings_bytes(), before)

    def test_a_rule_on_every_drive_is_handed_on_by_the_administrator_that_holds_it(self):
        """dall holds ?:\\|RWLP: the rule is stored as asked, less the letters
        dall lacks, P kept below every drive; a widening among an account's
        own rules is refused."""
        rows = (
            # asked, stored
            ("?:\\|RL", "?:\\|RL"),
            ("?:\\|RLP", "?:\\|RLP"),
            ("?:\\|RWLDP", "?:\\|RWLP"),
            ("?:\\|RLD", "?:\\|RL"),
            ("?:\\|RWAML", "?:\\|RWL"),
        )
        for n, (asked, stored) in enumerate(rows):
            with self.subTest(asked):
                name = "nd%d" % n
                reply = self.request("dall", *new_user(name, "Access=" + asked))
                self.assertEqual(reply[-1], "200 User settings saved", reply)
                self.assertEqual(read_ini(self.settings)["USER=%s|1" % name.upper()]["ACCESS1"], stored)
        # qd's own rule keeps M from sealed; dropping it would hand on M there.
        self.assert_refused([("a folder's rule dropped", "dall",
                              ("SETUSERSETUP", "User=qd", "Password=secret", "HomeDir=C:\\r\\users",
                               "Access=C:\\r\\users|RWAMCDLP"),
                              "qd", (("delete", "C:\\r\\users\\sealed\\secret.txt"),))])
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

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of root and one of another account")
    def test_a_host_link_is_judged_where_it_leads(self):
        # Root's link in dadm's folder leads outside, where dadm may
        # neither read nor list.
        os.symlink(self.path("outside"), self.path("r/admin/lnk"))
        # A rule on the link is judged as written; the session does not
        # follow the link, which leads where the account holds nothing.
        through = (("read", "C:\\r\\admin\\lnk\\secret.txt"), ("read", "C:\\outside\\secret.txt"))
        for account, rights in (("ln1", "RL"), ("ln2", "RLP")):
            with self.subTest("a rule %s on the link" % rights):
                reply = self.request("dadm", *new_user(account, "Access=C:\\r\\admin\\lnk|" + rights))
                self.assertEqual(reply[-1], "200 User settings saved")
                for action, path in through:
                    self.assertFalse(self.ftp(account, action, path), "%s may %s %s" % (account, action, path))
        for pair, answer in (("SignOnFile=C:\\r\\admin\\lnk\\secret.txt",
                              "550 SignOnFile lies where the administrator may not read"),
                             ("Logfile=C:\\r\\admin\\lnk\\d.log",
                              "550 Logfile lies where the administrator may not write")):
            with self.subTest(pair):
                before = self.settings_bytes()
                self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "Logging=1", pair), [answer])
                self.assertEqual(self.settings_bytes(), before)
        self.assertNotIn("OUTSIDE SECRET", greeting(self.port))
        self.assertFalse(os.path.lexists(self.path("outside/d.log")))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of another account")
    def test_a_domains_files_open_only_where_they_lay_when_set(self):
        # A folder of dadm's that every account may write in.
        shared = "r/admin/shared"
        os.chmod(self.root, 0o755)
        os.makedirs(self.path(shared + "/msg"))
        os.chmod(self.path(shared), 0o777)
        self.write(shared + "/msg/welcome.txt", "SHARED WELCOME\n")
        os.makedirs(self.path("outside/msg"))
        self.write("outside/msg/welcome.txt", "OUTSIDE WELCOME\n")
        os.makedirs(self.path("outside/logs"))

        self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "SignOnFile=C:\\r\\admin\\shared\\msg\\welcome.txt"),
                         ["220 Domain settings saved"])
        self.assertIn("SHARED WELCOME", greeting(self.port))
        os.rename(self.path(shared + "/msg"), self.path(shared + "/msg.was"))
        self.as_other(lambda: os.symlink(self.path("outside/msg"), self.path(shared + "/msg")))
        self.assertNotIn("OUTSIDE WELCOME", greeting(self.port), "the message was read through another's link")

        rows = (
            # what, who makes the log's folder, how, whether the log is written there
            ("a folder root made", None, os.mkdir, True),
            ("a folder another account made", OTHER_UID, os.mkdir, False),
            ("a link another account made", OTHER_UID, lambda at: os.symlink(self.path("outside/logs"), at), False),
        )
        for n, (what, maker, make, written) in enumerate(rows):
            with self.subTest(what):
                folder = "%s/logs%d" % (shared, n)
                self.assertEqual(self.request("dadm", "SETDOMAINSETUP", "Logging=1",
                                              "Logfile=C:\\r\\admin\\shared\\logs%d\\d.log" % n),
                                 ["220 Domain settings saved"])
                if maker is None:
                    make(self.path(folder))
                else:
                    self.as_other(lambda: make(self.path(folder)))
                self.assertTrue(self.ftp("tm1"))
                self.assertNotEqual(self.ftp("tm1", "read", "C:\\r\\admin\\welcome.txt"), None)
                self.assertEqual(os.path.exists(self.path(folder + "/d.log")), written)
        self.assertEqual(os.listdir(self.path("outside/logs")), [], "the log was written through another's link")

    def as_other(self, work):
        """Runs work as another account (neither root nor the server's)."""
        pid = fork_as_other(work)
        self.assertEqual(os.waitpid(pid, 0)[1], 0, "the other account's work failed")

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
