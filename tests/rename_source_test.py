"""RNTO moves what RNFR judged, or nothing.

C:\\data\\drop belongs to a local account (uid 65534) and holds root's
folder, owner-only, with root's owner-only secret.txt. bob may rename
files and folders there and make them in C:\\data\\mine, his home; mo may
only rename files there (no R, L or D); carol may do anything in drop.
Between bob's RNFR and RNTO the local account exchanges the judged name
with another thing (renameat2 with RENAME_EXCHANGE), or carol renames
them with RNFR and RNTO: RNTO then answers as for a source gone, and
nothing moves. While the local account exchanges mo's file with root's
folder in a loop, and takes the name whenever it is free, root's folder
never lands in mo's home, whatever the name's length."""

import ctypes
import ftplib
import itertools
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, OTHER_UID, ask, fork_as_other, free_port  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

RENAME_EXCHANGE = 2
AT_FDCWD = -100
SECRET = "root's secret\n"

# How long each racing row runs at least, and how many renames it waits
# for past that, unless they take six times as long.
SECONDS = 5
RENAMES = 40

ACCOUNTS = (
    ("bob", "HomeDir=C:\\data\\mine\nAccess1=C:\\data\\drop|RMCDL\nAccess2=C:\\data\\mine|RWAMCDLP\n"),
    ("mo", "HomeDir=C:\\data\\mine\nAccess1=C:\\data\\drop|M\nAccess2=C:\\data\\mine|RWAMCDLP\n"),
    ("carol", "HomeDir=C:\\data\\drop\nAccess1=C:\\data\\drop|RWAMCDLP\n"),
)


def exchange(first, second):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def exchange_and_take_forever(name, other):
    """Exchanges the two names; whenever name is free (the server moved
    what lay there), makes a file there first."""
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.fsencode(name), os.fsencode(other)
    while True:
        if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
            try:
                os.close(os.open(name, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
            except OSError:
                pass


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another local account")
class RenameSourceTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        # The local account reaches its folder.
        os.chmod(self.root, 0o755)
        for folder in ("data/drop", "data/mine"):
            os.makedirs(self.path(folder))
        os.chown(self.path("data/drop"), OTHER_UID, OTHER_UID)
        start_domain(self, domain_settings(self.port, "Rename", ACCOUNTS, (), "C:\\data\\mine",
                                           global_keys="DirCacheEnable=0\n"))
        self.sessions = {}

    def session(self, account):
        if account not in self.sessions:
            self.sessions[account] = self.account_session(account)
        return self.sessions[account]

    def make(self, kind, name):
        """In drop: root's owner-only folder holding its secret, or the
        local account's file."""
        at = self.path("data/drop/" + name)
        if kind == "folder":
            os.mkdir(at, 0o700)
            with open(os.path.join(at, "secret.txt"), "w") as f:
                f.write(SECRET)
            os.chmod(os.path.join(at, "secret.txt"), 0o600)
        else:
            with open(at, "w") as f:
                f.write(name)
            os.chown(at, OTHER_UID, OTHER_UID)
        return os.lstat(at).st_ino

    def clear(self):
        for folder in ("data/drop", "data/mine"):
            for name in os.listdir(self.path(folder)):
                at = self.path(folder + "/" + name)
                if os.path.isdir(at) and not os.path.islink(at):
                    for inner in os.listdir(at):
                        os.remove(os.path.join(at, inner))
                    os.rmdir(at)
                else:
                    os.remove(at)

    def local_exchange(self, a, b):
        pid = fork_as_other(lambda: exchange(self.path("data/drop/" + a), self.path("data/drop/" + b)))
        _, status = os.waitpid(pid, 0)
        self.assertEqual(status, 0, "the local account's exchange")

    def ftp_exchange(self, a, b):
        carol = self.session("carol")
        for source, target in ((a, "t"), (b, a), ("t", b)):
            self.assertEqual(ask(carol, "RNFR /C:/data/drop/" + source)[:4], "350 ")
            self.assertEqual(ask(carol, "RNTO /C:/data/drop/" + target)[:4], "250 ")

    def gone_reply(self):
        """bob's RNTO after his source was removed."""
        bob = self.session("bob")
        self.make("file", "gone")
        self.assertEqual(ask(bob, "RNFR /C:/data/drop/gone")[:4], "350 ")
        os.remove(self.path("data/drop/gone"))
        return ask(bob, "RNTO /C:/data/mine/got")

    def test_rnto_moves_only_what_rnfr_judged(self):
        gone = self.gone_reply()
        self.assertEqual(gone[:4], "553 ")
        bob = self.session("bob")
        rows = [(judged, now, who) for judged in ("file", "folder") for now in ("file", "folder")
                for who in ("a local account", "a second FTP account")]
        for judged, now, who in rows:
            with self.subTest(judged=judged, now=now, who=who):
                self.clear()
                judged_inode, other_inode = self.make(judged, "n"), self.make(now, "o")
                self.assertEqual(ask(bob, "RNFR /C:/data/drop/n")[:4], "350 ")
                (self.local_exchange if who == "a local account" else self.ftp_exchange)("n", "o")
                self.assertEqual(ask(bob, "RNTO /C:/data/mine/got"), gone)
                self.assertEqual(os.listdir(self.path("data/mine")), [])
                self.assertEqual(os.lstat(self.path("data/drop/n")).st_ino, other_inode)
                self.assertEqual(os.lstat(self.path("data/drop/o")).st_ino, judged_inode)
        # What was judged still moves: left alone, or moved away and back.
        for judged, away in (("file", False), ("folder", False), ("file", True), ("folder", True)):
            with self.subTest(judged=judged, away_and_back=away):
                self.clear()
                judged_inode = self.make(judged, "n")
                self.assertEqual(ask(bob, "RNFR /C:/data/drop/n")[:4], "350 ")
                if away:
                    carol = self.session("carol")
                    for source, target in (("n", "t"), ("t", "n")):
                        self.assertEqual(ask(carol, "RNFR /C:/data/drop/" + source)[:4], "350 ")
                        self.assertEqual(ask(carol, "RNTO /C:/data/drop/" + target)[:4], "250 ")
                self.assertEqual(ask(bob, "RNTO /C:/data/mine/got")[:4], "250 ")
                self.assertEqual(os.lstat(self.path("data/mine/got")).st_ino, judged_inode)

    def test_a_folder_exchanged_in_never_reaches_an_account_without_its_rights(self):
        mo = self.session("mo")
        self.make("folder", "rootdir")
        self.make("file", "s.txt")
        self.assertEqual(ask(mo, "RNFR /C:/data/drop/rootdir"), "550 Permission denied")
        self.assertEqual(ask(mo, "RNFR /C:/data/drop/s.txt")[:4], "350 ")
        self.local_exchange("s.txt", "rootdir")
        self.assertEqual(ask(mo, "RNTO /C:/data/mine/got")[:4], "553 ")
        self.assertEqual(os.listdir(self.path("data/mine")), [])
        with self.assertRaises(ftplib.error_perm):
            mo.retrbinary("RETR /C:/data/mine/got/secret.txt", lambda _: None)

    def test_a_folder_exchanged_in_a_loop_never_lands_in_the_target(self):
        # A name too long for a ".kept-" name beside it as well.
        for name in ("s.txt", "s" * 230):
            with self.subTest(length=len(name)):
                self.clear()
                self.race(name)

    def race(self, name):
        mo = self.session("mo")
        folder = self.make("folder", "rootdir")
        self.make("file", name)
        pid = fork_as_other(lambda: exchange_and_take_forever(self.path("data/drop/" + name),
                                                              self.path("data/drop/rootdir")))

        def stop():
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        codes = {}
        renames = 0
        try:
            # A while, and past it until enough renames ran.
            ends, last = time.monotonic() + SECONDS, time.monotonic() + 6 * SECONDS
            for round in itertools.count():
                got = "/C:/data/mine/got_%d" % round
                first = ask(mo, "RNFR /C:/data/drop/" + name)
                code = first[:3] + ("+" + ask(mo, "RNTO " + got)[:3] if first.startswith("350") else "")
                codes[code] = codes.get(code, 0) + 1
                renames += first.startswith("350")
                now = time.monotonic()
                if now > last or (now > ends and renames >= RENAMES):
                    break
        finally:
            stop()
        drop = os.listdir(self.path("data/drop"))
        print("%d-byte name: %s; asides %d" % (len(name), codes, sum(n.startswith(".velto-aside-") for n in drop)),
              file=sys.stderr)
        for moved in os.listdir(self.path("data/mine")):
            self.assertFalse(os.path.isdir(self.path("data/mine/" + moved)),
                             (moved, os.lstat(self.path("data/mine/" + moved)).st_ino == folder, drop, codes))
        self.assertIn(folder, [os.lstat(self.path("data/drop/" + n)).st_ino for n in drop], codes)
        self.assertGreater(renames, 0, codes)


if __name__ == "__main__":
    unittest.main()
