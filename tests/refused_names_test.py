"""A session learns nothing of a name its rules refuse: for every command,
a name that exists where the account has no right, one behind a host link
that is not followed, and one on no drive answer exactly as a name that
does not exist there, for accounts locked in their home or not.

Drive C: holds C:\\data (the accounts' place), C:\\data\\private (refused
by a rule), C:\\outside (no rule grants it) and, in C:\\data\\pub, links
of every kind: to a file and a folder outside, to a refused folder, a
dangling one, and one to a folder that no drive holds."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ALL = "RWAMCDLP"
SECRET = "S" * 1231

ACCOUNTS = (
    # Not locked in: its looks are judged as well.
    ("free", "HomeDir=C:\\data\\pub\nAccess1=C:\\data\\private|P\nAccess2=C:\\data|%s\n" % ALL),
    ("norules", "HomeDir=C:\\data\\pub\n"),
    ("anonymous", "HomeDir=C:\\data\\pub\nAccess1=C:\\data\\pub|%s\n" % ALL),
    ("locked", "HomeDir=C:\\data\nRelPaths=1\nAccess1=C:\\data\\private|P\nAccess2=C:\\data|%s\n" % ALL),
)

# Root's link C:\\e\\qq.key\\B leads to C:\\d\\x.key, a folder this account may
# list as an entry of C:\\d but may neither enter nor list by its own name.
WILD = ("wild", "HomeDir=C:\\e\nAccess1=C:\\*|RWACL\nAccess2=C:\\e|RLP\nAccess3=a?|MLP\n")
# bob's rule refuses carol's folder and an empty one before the rule that
# grants C:\\ftp, and keeps C from a folder x; cd may make and remove the
# folders in C:\\cd only.
FOLDERS = (("bob", "HomeDir=C:\\ftp\nAccess1=C:\\ftp\\carol|\nAccess2=C:\\ftp\\empty|\nAccess3=C:\\ftp\\x|RL\n"
                   "Access4=C:\\ftp|%s\n" % ALL),
           ("cd", "HomeDir=C:\\cd\nAccess1=C:\\cd|CD\n"))
# An account that may read and list C:\\data\\private, and nothing else there.
READER = ("reader", "HomeDir=C:\\data\\pub\nAccess1=C:\\data\\private|RL\nAccess2=C:\\data\\pub|RL\n")
# Name rules let this account list some entries of C:\\n, not the folder.
NAMES = ("names", "HomeDir=C:\\n\nAccess1=C:\\n\\k.key|L\nAccess2=*a*|L\n")

# Each row: what, the name that exists (or leads somewhere), and a name
# that does not exist in the same place; the paths of an account that is
# not locked in.
REFUSED = (
    ("a file a rule refuses", "/C:/data/private/secret.txt", "/C:/data/private/absent.txt"),
    ("a folder a rule refuses", "/C:/data/private/sub", "/C:/data/private/nosub"),
    ("a file no rule grants", "/C:/outside/secret.txt", "/C:/outside/absent.txt"),
    ("a folder no rule grants", "/C:/outside/sub", "/C:/outside/nosub"),
)
THROUGH_LINKS = (
    ("a link to a file outside", "/C:/data/pub/flink", "/C:/data/pub/absent"),
    ("a link to a folder outside", "/C:/data/pub/dlink/secret.txt", "/C:/data/pub/nodir/secret.txt"),
    ("a link into a refused folder", "/C:/data/pub/plink/secret.txt", "/C:/data/pub/nodir/secret.txt"),
    ("a dangling link", "/C:/data/pub/dangle", "/C:/data/pub/absent"),
    ("a link to no drive", "/C:/data/pub/away/secret.txt", "/C:/data/pub/nodir/secret.txt"),
    ("a link to a folder outside, itself", "/C:/data/pub/dlink", "/C:/data/pub/nodir"),
)

# A link's own name is the account's to rename or delete where it lies:
# those commands are asked here only of names behind a link.
ON_THE_LINK = ("RNFR", "DELE", "RMD")
# A link's own name, judged at its path: what DELE, RMD and RNFR + RNTO of
# it answer. Only a link the account may follow to a folder is a folder,
# and one it may follow to a file a file; any other is only itself,
# whatever it leads to. Each row: what, where the link leads (below the
# drive; None: a folder no drive holds), and the three codes.
OWN_LINKS = (
    ("a file outside", "outside/secret.txt", "250", "250", "250"),
    ("a folder outside", "outside", "250", "250", "250"),
    ("a refused folder", "data/private", "250", "250", "250"),
    ("a dangling link", "outside/gone.txt", "250", "250", "250"),
    ("a place no drive holds", None, "250", "250", "250"),
    ("a folder it may enter", "data/pub/box", "550", "250", "250"),
    ("a read-only file it may read", "data/pub/note.txt", "250", "550", "250"),
)
# Commands that look at a name and change nothing that is not there.
LOOKS = ("REST 5|STOR", "REST 1231|STOR", "REST 2000|STOR", "RETR", "SIZE", "MDTM", "XCRC", "RNFR", "CWD",
         "LIST", "NLST", "RMD", "DELE", "SITE CHMOD 444")
# And those that would make the name where the account may write.
MAKERS = ("STOR", "APPE", "STOU", "MKD")


class RefusedNamesTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("data/pub", "data/private/sub", "outside/sub", "ftp/carol", "ftp/empty", "ftp/mine",
                       "ftp/pub", "cd/sub"):
            os.makedirs(self.path(folder))
        for name in ("data/private/secret.txt", "outside/secret.txt"):
            self.write(name, SECRET)
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "secret.txt"), "w") as f:
            f.write(SECRET)
        os.symlink(self.path("outside/secret.txt"), self.path("data/pub/flink"))
        os.symlink("../../outside", self.path("data/pub/dlink"))
        os.symlink(self.path("data/private"), self.path("data/pub/plink"))
        os.symlink(self.path("outside/gone.txt"), self.path("data/pub/dangle"))
        os.symlink(elsewhere, self.path("data/pub/away"))
        os.makedirs(self.path("d/x.key/aq"))
        os.makedirs(self.path("e/qq.key"))
        os.makedirs(self.path("n"))
        for name in ("k.key", "AB", "qqaqq", "zz"):
            self.write("n/" + name, "N\n")
        os.symlink(self.path("d/x.key"), self.path("e/qq.key/B"))
        start_domain(self, domain_settings(self.port, "Refused", ACCOUNTS + (WILD, NAMES, READER) + FOLDERS, (), "C:\\data\\pub",
                                           global_keys="DirCacheEnable=0\n"))

    def session(self, account):
        return self.account_session(account)

    @staticmethod
    def named(account, path):
        """The path as the account names it: a locked one from its home."""
        return path[len("/C:/data"):] if account == "locked" else path

    def outcome(self, ftp, command, name):
        """The replies to command on name (and the listing it sent), with
        the name itself taken out."""
        words = command.split("|")
        replies = []
        try:
            for word in words[:-1]:
                replies.append(ftp.sendcmd(word))
            line = "%s %s" % (words[-1], name)
            if words[-1] in ("STOR", "APPE", "STOU", "RETR", "LIST", "NLST"):
                conn = ftp.transfercmd(line)
                with conn:
                    data = b"" if words[-1] in ("STOR", "APPE", "STOU") else conn.makefile("rb").read()
                replies.append(ftp.voidresp())
                replies.append(data.decode("latin-1"))
            else:
                replies.append(ftp.sendcmd(line))
        except ftplib.Error as e:
            replies.append(str(e))
        text = "\n".join(replies).lower()
        for spelling in (name.lower(), name.lower().rsplit("/", 1)[-1]):
            text = text.replace(spelling, "NAME")
        return text

    def assert_alike(self, account, rows, commands):
        ftp = self.session(account)
        for what, there, absent in rows:
            for command in commands:
                if command in ON_THE_LINK and os.path.islink(self.path(there[4:])):
                    continue
                with self.subTest(account=account, row=what, command=command):
                    shown = self.outcome(ftp, command, self.named(account, there))
                    expected = self.outcome(ftp, command, self.named(account, absent))
                    self.assertEqual(shown, expected)
                    self.assertNotIn("ssss", shown)

    def test_a_refused_name_answers_as_an_absent_one(self):
        for account, _ in ACCOUNTS:
            rows = [row for row in REFUSED if account != "locked" or "/private/" in row[1]]
            self.assert_alike(account, rows, LOOKS + MAKERS)
        self.assertEqual(self.read("outside/secret.txt"), SECRET)
        self.assertEqual(self.read("data/private/secret.txt"), SECRET)
        self.assertEqual(sorted(os.listdir(self.path("outside"))), ["secret.txt", "sub"])
        self.assertEqual(sorted(os.listdir(self.path("data/private"))), ["secret.txt", "sub"])

    def test_a_name_behind_a_link_not_followed_answers_as_an_absent_one(self):
        for account, _ in ACCOUNTS:
            self.assert_alike(account, THROUGH_LINKS, LOOKS)
        self.assertEqual(self.read("outside/secret.txt"), SECRET)
        self.assertEqual(sorted(os.listdir(self.path("outside"))), ["secret.txt", "sub"])

    def test_in_a_folder_the_account_may_list_the_right_decides_the_reply(self):
        """Its listing shows the names, and still a command the rules refuse
        there answers by the right alone, for a name that is there and one
        that is not; a look the rules grant tells the two apart."""
        ftp = self.session("reader")
        there, absent = "/C:/data/private/secret.txt", "/C:/data/private/absent.txt"
        for command in ("DELE", "RNFR", "SITE CHMOD 444", "APPE", "MKD", "RMD", "REST 1231|STOR"):
            with self.subTest(command=command):
                shown = self.outcome(ftp, command, there)
                self.assertEqual(shown, self.outcome(ftp, command, absent))
                self.assertIn("permission denied", shown)
        for command in ("SIZE", "MDTM"):
            with self.subTest(command=command):
                self.assertTrue(self.outcome(ftp, command, there).startswith("213 "))
                self.assertIn("no such file", self.outcome(ftp, command, absent))
        self.assertEqual(self.read("data/private/secret.txt"), SECRET)
        self.assertEqual(sorted(os.listdir(self.path("data/private"))), ["secret.txt", "sub"])

    def test_a_folder_through_a_link_is_judged_as_the_folder_it_leads_to(self):
        ftp = self.session("wild")
        for name in ("/C:/d/x.key", "/C:/e/qq.key/B"):
            with self.subTest(name=name):
                self.assertEqual(self.outcome(ftp, "CWD", name)[:4], "550 ")
                for command in ("LIST", "NLST"):
                    self.assertNotIn("aq", self.outcome(ftp, command, name), command)
        self.assertEqual(self.outcome(ftp, "CWD", "/C:/e/qq.key")[:4], "250 ")

    def test_a_folder_is_removed_or_changed_only_where_its_own_rule_holds(self):
        self.write("ftp/carol/work.txt", "CAROL\n")
        ftp = self.session("bob")
        for command in ("SITE CHMOD 444", "RMD", "RNFR"):
            for name in ("/C:/ftp/carol", "/C:/ftp/empty"):
                with self.subTest(command=command, name=name):
                    self.assertEqual(self.outcome(ftp, command, name)[:4], "550 ")
        self.assertEqual(sorted(os.listdir(self.path("ftp"))), ["carol", "empty", "mine", "pub"])
        self.assertEqual(self.read("ftp/carol/work.txt"), "CAROL\n")
        # What his rules grant at the folder itself stays his to do, and a
        # rule with no subfolders still removes those of its folder.
        self.assertEqual(self.outcome(ftp, "SITE CHMOD 644", "/C:/ftp/pub")[:4], "253 ")
        self.assertEqual(self.outcome(ftp, "RMD", "/C:/ftp/mine")[:4], "250 ")
        self.assertEqual(self.outcome(self.session("cd"), "RMD", "/C:/cd/sub")[:4], "250 ")
        self.assertEqual(sorted(os.listdir(self.path("ftp"))), ["carol", "empty", "pub"])
        self.assertEqual(os.listdir(self.path("cd")), [])

    def test_a_folder_is_made_or_moved_onto_a_name_alike_whatever_lies_there(self):
        """x's own rule keeps C from a folder x: MKD x and moving a folder to
        x answer the same whether x is nothing, a folder, a file or a link,
        and change nothing."""
        x = self.path("ftp/x")
        there = (("nothing", lambda: None), ("a folder", lambda: os.makedirs(x)),
                 ("a file", lambda: self.write("ftp/x", "X\n")),
                 ("a link to a folder", lambda: os.symlink(self.path("ftp/pub"), x)),
                 ("a link to a file", lambda: os.symlink(self.path("ftp/carol/work.txt"), x)))
        self.write("ftp/carol/work.txt", "CAROL\n")
        ftp = self.session("bob")
        answers = {}
        for what, make in there:
            make()
            kind = os.lstat(x).st_mode if os.path.lexists(x) else None
            answers[what] = (self.outcome(ftp, "MKD", "/C:/ftp/x"),
                             self.outcome(ftp, "RNFR /C:/ftp/mine|RNTO", "/C:/ftp/x"))
            with self.subTest(there=what):
                self.assertEqual(answers[what], answers["nothing"])
                self.assertEqual(os.lstat(x).st_mode if os.path.lexists(x) else None, kind)
                self.assertTrue(os.path.isdir(self.path("ftp/mine")))
            if os.path.islink(x) or os.path.isfile(x):
                os.unlink(x)
            elif os.path.isdir(x):
                os.rmdir(x)
        self.assertEqual(answers["nothing"][0][:4], "550 ")
        self.assertEqual(answers["nothing"][1].splitlines()[-1][:4], "550 ")
        # Where no rule on the name keeps C, both are his to do.
        self.assertEqual(self.outcome(ftp, "MKD", "/C:/ftp/y")[:4], "257 ")
        self.assertEqual(self.outcome(ftp, "RNFR /C:/ftp/mine|RNTO", "/C:/ftp/z").splitlines()[-1][:4], "250 ")
        self.assertEqual(sorted(os.listdir(self.path("ftp"))), ["carol", "empty", "pub", "y", "z"])

    def test_a_folder_listed_by_its_path_shows_what_its_listing_after_cwd_shows(self):
        ftp = self.session("names")

        def names(command, path):
            lines = []
            ftp.retrlines(("%s %s" % (command, path)).strip(), lines.append)
            return sorted(line.split()[-1].rsplit("/", 1)[-1] for line in lines)

        by_path = {command: names(command, "/C:/n") for command in ("LIST", "NLST")}
        ftp.cwd("/C:/n")
        for command in ("LIST", "NLST"):
            with self.subTest(command=command):
                self.assertEqual(by_path[command], names(command, ""))
                self.assertEqual(by_path[command], ["AB", "k.key", "qqaqq"])
        # Asked as an entry, a folder is still one line of its parent's listing.
        lines = []
        self.session("free").retrlines("LIST -d /C:/data/pub", lines.append)
        self.assertEqual([line.split()[-1] for line in lines], ["pub"])

    def test_a_links_own_name_is_renamed_or_removed_where_it_lies(self):
        os.makedirs(self.path("data/pub/box"))
        self.write("data/pub/box/inner.txt", "INNER\n")
        self.write("data/pub/note.txt", "NOTE\n")
        os.chmod(self.path("data/pub/note.txt"), 0o444)
        os.chmod(self.path("outside/secret.txt"), 0o444)
        elsewhere = os.path.join(self.root, "elsewhere")
        own, moved = self.path("data/pub/own"), self.path("data/pub/moved")

        def plant(target, at=own):
            for name in (own, moved, at):
                if os.path.lexists(name):
                    os.unlink(name)
            os.symlink(target, at)

        for account in ("free", "locked", "anonymous"):
            ftp = self.session(account)
            for what, leads, dele, rmd, rename in OWN_LINKS:
                target = elsewhere if leads is None else self.path(leads)
                # The last in another letter case: the link's name all the same.
                for spelling in ("/C:/data/pub/own", "/C:/data/pub/OWN"):
                    name = self.named(account, spelling)
                    for command, code in (("DELE", dele), ("RMD", rmd)):
                        with self.subTest(account=account, link=what, command=command, name=spelling):
                            plant(target)
                            self.assertEqual(self.outcome(ftp, command, name)[:4], code + " ")
                            self.assertEqual(os.path.lexists(own), code != "250")
                    with self.subTest(account=account, link=what, command="RNFR", name=spelling):
                        plant(target)
                        self.assertEqual(self.outcome(ftp, "RNFR", name)[:4], "350 ")
                        self.assertEqual(self.outcome(ftp, "RNTO", self.named(account, "/C:/data/pub/moved"))[:4],
                                         rename + " ")
                        self.assertEqual((os.path.lexists(own), os.readlink(moved)), (False, target))
            with self.subTest(account=account, rename="own -> OWN"):
                plant(self.path("outside/secret.txt"))
                self.assertEqual(self.outcome(ftp, "RNFR", self.named(account, "/C:/data/pub/own"))[:4], "350 ")
                self.assertEqual(self.outcome(ftp, "RNTO", self.named(account, "/C:/data/pub/OWN"))[:4], "250 ")
                self.assertEqual([n for n in os.listdir(self.path("data/pub")) if n.lower() == "own"], ["OWN"])
                self.assertEqual(os.readlink(self.path("data/pub/OWN")), self.path("outside/secret.txt"))
                os.unlink(self.path("data/pub/OWN"))
        plant(self.path("outside/secret.txt"))
        # Where the account holds no right, a link's name answers as an
        # absent name there, and stays: a refused folder, another account's.
        for account, folder in (("free", "data/private"), ("free", "ftp/carol"), ("locked", "data/private"),
                                ("anonymous", "data/private")):
            ftp = self.session(account)
            plant(self.path("outside/secret.txt"), self.path(folder + "/own"))
            for command in ("DELE", "RMD", "RNFR"):
                with self.subTest(account=account, folder=folder, command=command):
                    there = self.named(account, "/C:/%s/own" % folder)
                    self.assertEqual(self.outcome(ftp, command, there),
                                     self.outcome(ftp, command, there.replace("/own", "/nolink")))
                    self.assertTrue(os.path.islink(self.path(folder + "/own")))
        # What the links led to is untouched, its read-only mark as well.
        self.assertEqual(self.read("outside/secret.txt"), SECRET)
        self.assertEqual(self.read("data/pub/note.txt"), "NOTE\n")
        self.assertEqual(self.read("data/pub/box/inner.txt"), "INNER\n")
        self.assertEqual(sorted(os.listdir(self.path("outside"))), ["secret.txt", "sub"])
        self.assertEqual(sorted(os.listdir(self.path("data/private"))), ["own", "secret.txt", "sub"])
        self.assertEqual(sorted(os.listdir(elsewhere)), ["secret.txt"])
        for name in ("outside/secret.txt", "data/pub/note.txt"):
            self.assertEqual(os.stat(self.path(name)).st_mode & 0o777, 0o444, name)


if __name__ == "__main__":
    unittest.main()
