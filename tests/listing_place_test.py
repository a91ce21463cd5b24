"""A listing the cache keeps is shown again only while its folder lies
where its entries were judged. bob may do anything in C:\\pub, only read
and list in C:\\hide, and never list or read x.key in a folder t two
levels below C:\\hide. C:\\pub\\pq\\t holds a.txt and x.key. Another
program moves C:\\pub\\pq to C:\\hide\\pq (the folder t itself never
changes) and leaves a host link in its place, or re-points a folder link
that led to it: the next listing of t, by the same session or a new one,
of the path or after CWD, with or without -a, shows no x.key, as NLST
and RETR through the same path already refuse it. Moved back, t lists
x.key again. The same for a host link C:\\pub\\list\\lk to that x.key: the
folder list never changes, yet once x.key lies where the rules hide it,
the next listing of list shows no lk."""

import ftplib
import io
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, reply_code  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

ACCOUNTS = (("bob2", "HomeDir=C:\\pub\nAccess1=C:\\pub|RWAMCDLP\nAccess2=C:\\hide\\*\\t\\x.key|\n"
                     "Access3=C:\\hide|RLP\n"),)
# How many times each row moves the folder away and back.
ROUNDS = 5


class ListingPlaceTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("pub", "hide"):
            os.makedirs(self.path(folder))
        # The listing cache on, with room and time for every listing here.
        start_domain(self, domain_settings(self.port, "Place", ACCOUNTS, (), "C:\\pub",
                                           global_keys="DirCacheEnable=1\nDirCacheSize=50\nDirCacheTime=600\n"))

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob2", "secret")
        return ftp

    def names(self, ftp, verb, path):
        """The names a listing shows ("." and ".." left out), or its code."""
        lines = []
        command = verb if path is None else "%s %s" % (verb, path)
        code = reply_code(lambda: ftp.retrlines(command, lines.append))
        if code != "226":
            return code
        if verb.startswith("NLST"):
            return sorted(line.rsplit("/", 1)[-1] for line in lines)
        return sorted(line.split()[-1] for line in lines
                      if not line.startswith("total ") and line.split()[-1] not in (".", ".."))

    def plant(self, through):
        """C:\\pub\\pq\\t with its two files; through: a folder link
        C:\\pub\\lnk that leads to C:\\pub\\pq."""
        os.makedirs(self.path("pub/pq/t"))
        self.write("pub/pq/t/a.txt", "A\n")
        self.write("pub/pq/t/x.key", "KEY\n")
        if through:
            os.symlink("pq", self.path("pub/lnk"))

    def move_away(self, through):
        """Another program: C:\\pub\\pq into C:\\hide, a link left where it
        was, or the folder link re-pointed to where it lies now."""
        os.rename(self.path("pub/pq"), self.path("hide/pq"))
        if through:
            os.remove(self.path("pub/lnk"))
            os.symlink("../hide/pq", self.path("pub/lnk"))
        else:
            os.symlink("../hide/pq", self.path("pub/pq"))

    def move_back(self, through):
        if through:
            os.remove(self.path("pub/lnk"))
            os.rename(self.path("hide/pq"), self.path("pub/pq"))
            os.symlink("pq", self.path("pub/lnk"))
        else:
            os.remove(self.path("pub/pq"))
            os.rename(self.path("hide/pq"), self.path("pub/pq"))

    def plant_link(self, through):
        """C:\\pub\\list with a.txt and a host link lk to C:\\pub\\pq\\t\\x.key,
        through the folder link C:\\pub\\lnk when through."""
        self.plant(through)
        os.makedirs(self.path("pub/list"))
        self.write("pub/list/a.txt", "A\n")
        os.symlink("../%s/t/x.key" % ("lnk" if through else "pq"), self.path("pub/list/lk"))

    def clear(self):
        for name in ("pub/lnk", "pub/pq"):
            if os.path.islink(self.path(name)):
                os.remove(self.path(name))
        for name in ("pub/pq", "hide/pq", "pub/list"):
            if os.path.isdir(self.path(name)):
                shutil.rmtree(self.path(name))

    def test_a_listing_of_a_folder_moved_where_rules_hide_names_is_read_again(self):
        both = ["a.txt", "x.key"]
        # How each row lists t: the verb, the path (None: after CWD to t).
        forms = (("LIST", "path"), ("LIST -a", "path"), ("LIST", "cwd"), ("NLST", "path"))
        for through in (False, True):
            t = "/C:/pub/%s/t" % ("lnk" if through else "pq")
            for verb, form in forms:
                for new_login in (False, True):
                    row = "%s %s%s%s" % (verb, "after CWD to " if form == "cwd" else "", t,
                                         ", a new login" if new_login else "")
                    with self.subTest(row):
                        self.plant(through)
                        try:
                            self.rounds(t, verb, form, new_login, through, both)
                        finally:
                            self.clear()

    def test_a_listing_with_a_link_whose_place_moved_where_rules_hide_it_is_read_again(self):
        both = ["a.txt", "lk"]
        for through in (False, True):
            for verb in ("LIST", "LIST -a", "NLST"):
                with self.subTest("%s /C:/pub/list, lk leads %s" % (verb, "through lnk" if through else "into pq")):
                    self.plant_link(through)
                    try:
                        ftp = self.login()
                        for r in range(ROUNDS):
                            self.assertEqual(self.names(ftp, verb, "/C:/pub/list"), both, "round %d" % r)
                            self.assertEqual(self.names(ftp, verb, "/C:/pub/list"), both, "round %d, again" % r)
                            self.move_away(through)
                            self.assertEqual(self.names(ftp, verb, "/C:/pub/list"), ["a.txt"],
                                             "round %d, after the move" % r)
                            data = io.BytesIO()
                            self.assertEqual(reply_code(lambda: ftp.retrbinary("RETR /C:/pub/list/lk", data.write)),
                                             "550")
                            self.move_back(through)
                        ftp.close()
                    finally:
                        self.clear()

    def rounds(self, t, verb, form, new_login, through, both):
        ftp = self.login()

        def listed(session):
            if form == "cwd":
                session.voidcmd("CWD " + t)
                shown = self.names(session, verb, None)
                session.voidcmd("CWD /C:/pub")
                return shown
            return self.names(session, verb, t)

        for r in range(ROUNDS):
            self.assertEqual(listed(ftp), both, "round %d, before the move" % r)
            self.assertEqual(listed(ftp), both, "round %d, before the move, again" % r)
            self.move_away(through)
            session = self.login() if new_login else ftp
            self.assertEqual(listed(session), ["a.txt"], "round %d, after the move" % r)
            # What the listing hides, a read refuses too.
            data = io.BytesIO()
            self.assertEqual(reply_code(lambda: session.retrbinary("RETR %s/x.key" % t, data.write)), "550")
            if session is not ftp:
                session.close()
            self.move_back(through)
            self.assertEqual(listed(ftp), both, "round %d, moved back" % r)
        ftp.close()


if __name__ == "__main__":
    unittest.main()
