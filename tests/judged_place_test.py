"""What a session is shown is what its rules grant at the place shown,
with listings kept in the cache: a listing through root's folder link
shows no entry the same listing at the link's place hides, whatever
groups grant; a cached listing answers only for the folder it was read
from; a group deleted takes its grants out of every listing at once;
SIZE and MKD of a name the rules hide answer as for a name that does not
exist; a DELE of a link that another program exchanges with a read-only
file never deletes the file.

Drive C: holds C:\\data\\pub (names hidden by a name and a pattern rule),
C:\\data\\private (refused by a rule), root's link C:\\d\\AQ\\aq leading
to C:\\e, C:\\d\\par\\kid, C:\\g (x.key, granted by a group only) and
C:\\r (anonymous's)."""

import ftplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_admin import connect  # noqa: E402
from velto_e2e import DaemonTestCase, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ALL = "RWAMCDLP"
HIDDEN = "H" * 1231

ACCOUNTS = (
    ("bob", "HomeDir=C:\\data\\pub\nAccess1=*.key|\nAccess2=C:\\data\\pub\\hid*|\nAccess3=C:\\data\\private|\n"
            "Access4=C:\\data|%s\n" % ALL),
    # Rules hide a file in another letter case, a folder, and a file
    # behind a group's grant.
    ("lister", "HomeDir=C:\\d\nGroup=wide\nAccess1=C:\\e\\ab|\nAccess2=C:\\E\\ZZ|\nAccess3=C:\\e\\ax|\n"),
    ("member", "HomeDir=C:\\g\nGroup=keys|plain\n"),
    # Two memberships: the first lets everything under C:\\d be listed,
    # the second lists the names just inside C:\\e (a folder rule without
    # P), at C:\\e and through the link alike; the folder C:\\e\\ZZ, which
    # that rule does not let be entered, shows only at C:\\e itself.
    ("duo", "HomeDir=C:\\d\nGroup=dall|eopen\nAccess1=C:\\e\\ok.txt|RL\n"),
    ("sysadm", "Maintenance=System\nAccess1=C:\\|%s\n" % ALL),
    ("anonymous", "HomeDir=C:\\r\nAccess1=C:\\r|%s\n" % ALL),
)
# The member's first group grants x.key; the second hides it.
GROUPS = (
    ("wide", "C:\\|RLP"),
    ("keys", "C:\\g|RLP"),
    ("plain", "C:\\g\\*.key|\nAccess2=C:\\g|RLP"),
    ("dall", "C:\\d|%s" % ALL),
    ("eopen", "C:\\e|L"),
)

# SIZE and MKD of a hidden name, and of names that do not exist beside it.
HIDDEN_ROWS = (
    ("hidden by a name rule", "/C:/data/pub/x.key", "/C:/data/pub/absent.key"),
    ("hidden by a pattern rule", "/C:/data/pub/hidden.txt", "/C:/data/pub/hidnot.txt"),
    ("in a refused folder", "/C:/data/private/secret.txt", "/C:/data/private/absent.txt"),
)


class JudgedPlaceTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("data/pub", "data/private", "d/AQ", "e", "d/par/kid", "g", "r"):
            os.makedirs(self.path(folder))
        for name in ("data/pub/x.key", "data/pub/hidden.txt", "data/private/secret.txt", "g/x.key"):
            self.write(name, HIDDEN)
        os.makedirs(self.path("e/ZZ"))
        for name in ("Ab", "ax", "ok.txt", "g/y.txt", "d/par/kid/old.txt"):
            self.write(name if "/" in name else "e/" + name, "x\n")
        os.symlink(self.path("e"), self.path("d/AQ/aq"))
        start_domain(self, domain_settings(self.port, "Judged", ACCOUNTS, GROUPS, "C:\\data\\pub",
                                           global_keys="DirCacheEnable=1\nDirCacheSize=50\nDirCacheTime=600\n"))

    def session(self, account):
        return self.account_session(account)

    @staticmethod
    def names(ftp, command, path):
        lines = []
        try:
            ftp.retrlines("%s %s" % (command, path), lines.append)
        except ftplib.error_perm:
            pass
        names = (line.split()[-1].rsplit("/", 1)[-1] for line in lines if line.strip())
        return sorted(name for name in names if name not in (".", ".."))

    @staticmethod
    def reply(ftp, line, name):
        try:
            text = ftp.sendcmd(line)
        except ftplib.Error as e:
            text = str(e)
        return text.replace(name, "NAME").replace(name.rsplit("/", 1)[-1], "NAME")

    def assert_link_lists_as_its_place(self, account, shown):
        """Through root's link C:\\d\\AQ\\aq -> C:\\e, whole, by pattern and by
        name, twice (the second may come from the cache): no more than at
        C:\\e itself. shown: per command, what C:\\e lists and what the
        link lists."""
        ftp = self.session(account)
        for command in ("LIST", "NLST"):
            with self.subTest(account=account, command=command):
                there, through = shown[command]
                self.assertEqual(self.names(ftp, command, "/C:/e"), there)
                self.assertLessEqual(set(through), set(there))
                for _ in range(2):
                    self.assertEqual(self.names(ftp, command, "/C:/d/AQ/aq"), through)
                    self.assertEqual(self.names(ftp, command, "/C:/d/AQ/aq/*"), through)
                    for name in ("ok.txt", "Ab", "ab", "ZZ", "ax"):
                        alone = [n for n in through if n.lower() == name.lower()]
                        self.assertEqual(self.names(ftp, command, "/C:/d/AQ/aq/" + name), alone)

    def test_a_listing_through_a_folder_link_shows_no_more_than_at_its_place(self):
        self.assert_link_lists_as_its_place("lister", {"LIST": (["ok.txt"], ["ok.txt"]),
                                                       "NLST": (["ok.txt"], ["ok.txt"])})

    def test_a_listing_through_a_folder_link_asks_each_name_where_it_lies(self):
        # Rules of its own and of two groups, the groups' after its own.
        files = ["Ab", "ax", "ok.txt"]
        self.assert_link_lists_as_its_place("duo", {"LIST": (["Ab", "ZZ", "ax", "ok.txt"], files),
                                                    "NLST": (files, files)})

    def test_a_cached_listing_answers_only_for_the_folder_it_was_read_from(self):
        ftp = self.session("lister")
        for round in range(5):
            with self.subTest(round=round):
                self.assertEqual(self.names(ftp, "NLST", "/C:/d/par/kid"), ["old.txt"])
                self.assertEqual(self.names(ftp, "NLST", "/C:/d/par/kid"), ["old.txt"])
                # Another program moves the folder above and makes the path again.
                os.rename(self.path("d/par"), self.path("d/par_%d" % round))
                os.makedirs(self.path("d/par/kid"))
                self.write("d/par/kid/new.txt", "x\n")
                self.assertEqual(self.names(ftp, "NLST", "/C:/d/par/kid"), ["new.txt"])
                os.rename(self.path("d/par/kid/new.txt"), self.path("d/par/kid/old.txt"))

    def test_a_deleted_group_takes_its_grants_out_of_the_listings(self):
        before = self.session("member")
        self.assertEqual(self.names(before, "NLST", "/C:/g"), ["x.key", "y.txt"])
        self.assertEqual(self.names(before, "NLST", "/C:/g"), ["x.key", "y.txt"])
        admin = connect(self, self.port, "sysadm")
        self.assertEqual(admin.request("DELETEGROUP", *self.scope, "Group=keys")[-1][:3], "200")
        for ftp in (before, self.session("member")):
            self.assertEqual(self.names(ftp, "NLST", "/C:/g"), ["y.txt"])
            with self.assertRaises(ftplib.error_perm):
                ftp.retrbinary("RETR /C:/g/x.key", lambda _: None)

    def test_size_and_mkd_of_a_hidden_name_answer_as_for_an_absent_one(self):
        ftp = self.session("bob")
        for what, there, absent in HIDDEN_ROWS:
            for command in ("SIZE", "MKD"):
                with self.subTest(what=what, command=command):
                    shown = self.reply(ftp, "%s %s" % (command, there), there)
                    self.assertEqual(shown, self.reply(ftp, "%s %s" % (command, absent), absent))
                    self.assertNotIn("1231", shown)
        # Absent where the rules say nothing of it: SIZE answers alike.
        self.assertEqual(self.reply(ftp, "SIZE /C:/data/pub/x.key", "/C:/data/pub/x.key"),
                         self.reply(ftp, "SIZE /C:/data/pub/absent.txt", "/C:/data/pub/absent.txt"))
        self.assertFalse(os.path.exists(self.path("data/pub/absent.key")))
        self.assertFalse(os.path.exists(self.path("data/pub/hidnot.txt")))
        self.assertEqual(self.read("data/pub/x.key"), HIDDEN)
        # A name the rules let it list is still sized.
        self.write("data/pub/shown.txt", "12345")
        self.assertEqual(ftp.sendcmd("SIZE /C:/data/pub/shown.txt"), "213 5")

    def test_a_link_exchanged_with_a_read_only_file_never_gets_it_deleted(self):
        # Anonymous may delete the link, never a read-only file; another
        # program exchanges the two names as fast as it can.
        self.write("r/ro", "KEEP")
        os.chmod(self.path("r/ro"), 0o444)
        kept = os.stat(self.path("r/ro")).st_ino
        os.symlink("ro", self.path("r/l"))
        stop_exchanging = self.exchange_in_background(self.path("r/l"), self.path("r/ro"))
        ftp = self.session("anonymous")
        codes = {}
        ends = time.monotonic() + 15
        for _ in range(1500):
            for name, target in (("r/l", "ro"), ("r/ro", "l")):
                try:
                    os.symlink(target, self.path(name))
                    break
                except FileExistsError:
                    pass
            code = self.reply(ftp, "DELE /C:/r/l", "/C:/r/l")[:3]
            codes[code] = codes.get(code, 0) + 1
            if time.monotonic() > ends:
                break
        self.assertIn("250", codes, codes)
        # Two looks while the names still move could see one inode twice.
        stop_exchanging()
        left = [os.lstat(self.path(name)).st_ino for name in ("r/l", "r/ro") if os.path.lexists(self.path(name))]
        self.assertIn(kept, left, codes)


if __name__ == "__main__":
    unittest.main()
