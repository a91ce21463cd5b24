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
never lands in mo's home, whatever the name's length.

C:\\data\\lo and its drop belong to the local account as well, which may
remove drop. What a move takes is held in a folder the server makes in
drop for that move, so drop cannot be removed while root's folder, taken
by mistake, waits there to go back: it never reaches dee's home. A file
in RNTO's way is held the same way and removed from there, never a file
the local account renamed beside it; a read-only one stays. The server's
folder is no name to any command."""

import ctypes
import ftplib
import io
import itertools
import os
import stat
import struct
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
IN_CREATE = 0x100
IN_MOVED_TO = 0x80
SECRET = "root's secret\n"

# How long each racing row runs at least, and how many renames it waits
# for past that, unless they take six times as long.
SECONDS = 5
RENAMES = 40

ACCOUNTS = (
    ("bob", "HomeDir=C:\\data\\mine\nAccess1=C:\\data\\drop|RMCDL\nAccess2=C:\\data\\mine|RWAMCDLP\n"),
    ("mo", "HomeDir=C:\\data\\mine\nAccess1=C:\\data\\drop|M\nAccess2=C:\\data\\mine|RWAMCDLP\n"),
    ("carol", "HomeDir=C:\\data\\drop\nAccess1=C:\\data\\drop|RWAMCDLP\n"),
    ("dee", "HomeDir=C:\\data\\mine\nAccess1=C:\\data\\lo\\drop|M\nAccess2=C:\\data\\mine|RWAMCDLP\n"),
)

# How long the race that removes the source folder runs.
REMOVAL_SECONDS = 20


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


def exchange_remove_and_restore_forever(drop, name):
    """Exchanges drop's name with its rootdir; when that fails (the server
    holds one of them), removes the file now named rootdir and then drop
    itself, and sets the two up again: root's folder back at rootdir from
    wherever it was put back, a new file at name."""
    libc = ctypes.CDLL(None, use_errno=True)
    at, rootdir = os.path.join(drop, name), os.path.join(drop, "rootdir")
    a, b = os.fsencode(at), os.fsencode(rootdir)
    while True:
        if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
            continue
        try:
            if not stat.S_ISDIR(os.lstat(rootdir).st_mode):
                os.unlink(rootdir)
        except OSError:
            pass
        try:
            os.rmdir(drop)
        except OSError:
            pass
        try:
            os.mkdir(drop)
        except OSError:
            pass
        try:
            for entry in os.listdir(drop):
                if entry not in (name, "rootdir") and not entry.endswith(".") and os.path.isdir(os.path.join(drop, entry)):
                    os.rename(os.path.join(drop, entry), rootdir)
            if os.path.isdir(at) and not os.path.lexists(rootdir):
                os.rename(at, rootdir)
            if not os.path.lexists(at):
                os.close(os.open(at, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        except OSError:
            pass


def rename_over_new_names_forever(drop, keep, known):
    """Renames keep over every name that appears in drop beside the known
    ones, and into it, as soon as the kernel tells it appeared."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init()
    if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(drop), IN_CREATE | IN_MOVED_TO) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    while True:
        events = os.read(watch, 65536)
        at = 0
        while at < len(events):
            _, _, _, length = struct.unpack_from("iIII", events, at)
            name = events[at + 16:at + 16 + length].rstrip(b"\0").decode()
            at += 16 + length
            # Only over what is there: a name gone since is not the race.
            if name in known or not os.path.lexists(os.path.join(drop, name)):
                continue
            for target in (os.path.join(drop, name), os.path.join(drop, name, "held")):
                try:
                    os.rename(keep, target)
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
        os.makedirs(self.path("data/lo/drop"))
        for folder in ("data/lo", "data/lo/drop"):
            os.chown(self.path(folder), OTHER_UID, OTHER_UID)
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


    def background(self, work):
        """work as the local account until the test ends, or until the
        function returned is called; and its pid."""
        pid = fork_as_other(work)
        stopped = []

        def stop():
            if not stopped:
                stopped.append(True)
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        self.addCleanup(stop)
        return stop, pid

    def test_a_folder_taken_by_mistake_never_lands_in_the_target_when_its_folder_is_removed(self):
        dee = self.session("dee")
        drop = self.path("data/lo/drop")
        os.mkdir(os.path.join(drop, "rootdir"), 0o700)
        with open(os.path.join(drop, "rootdir", "secret.txt"), "w") as f:
            f.write(SECRET)
        folder = os.lstat(os.path.join(drop, "rootdir")).st_ino
        with open(os.path.join(drop, "s.txt"), "w") as f:
            f.write("s")
        os.chown(os.path.join(drop, "s.txt"), OTHER_UID, OTHER_UID)
        stop, _ = self.background(lambda: exchange_remove_and_restore_forever(drop, "s.txt"))
        codes = {}
        ends = time.monotonic() + REMOVAL_SECONDS
        for round in itertools.count():
            first = ask(dee, "RNFR /C:/data/lo/drop/s.txt")
            code = first[:3] + ("+" + ask(dee, "RNTO /C:/data/mine/got_%d" % round)[:3] if first.startswith("350") else "")
            codes[code] = codes.get(code, 0) + 1
            if time.monotonic() > ends:
                break
        stop()
        print("source folder removed in the race: %s" % codes, file=sys.stderr)
        for moved in os.listdir(self.path("data/mine")):
            self.assertFalse(os.path.isdir(self.path("data/mine/" + moved)), (moved, codes))
        with self.assertRaises(ftplib.error_perm):
            dee.retrbinary("RETR /C:/data/mine/got_0/secret.txt", lambda _: None)
        found = [n for n in os.listdir(drop) if os.lstat(os.path.join(drop, n)).st_ino == folder]
        self.assertEqual(len(found), 1, (os.listdir(drop), codes))
        self.assertEqual(self.read("data/lo/drop/%s/secret.txt" % found[0]), SECRET)
        self.assertGreater(codes.get("350+250", 0), 0, codes)
        self.assertEqual([n for n in os.listdir(drop) if n.endswith(".")], [], "a held folder stayed")

    def test_rnto_removes_only_the_file_in_its_way(self):
        carol = self.session("carol")
        drop = self.path("data/drop")
        keep = os.path.join(drop, "keep.txt")
        with open(keep, "w") as f:
            f.write("KEEP")
        inode = os.lstat(keep).st_ino
        _, pid = self.background(lambda: rename_over_new_names_forever(drop, keep, ("keep.txt", "n", "b.txt")))
        replies = {}
        moved = 0
        ends, last = time.monotonic() + SECONDS, time.monotonic() + 6 * SECONDS
        for round in itertools.count():
            for name in ("n", "b.txt"):
                with open(os.path.join(drop, name), "w") as f:
                    f.write(name)
            self.assertEqual(ask(carol, "RNFR n")[:4], "350 ")
            reply = ask(carol, "RNTO b.txt")[:3]
            replies[reply] = replies.get(reply, 0) + 1
            # Never removed: where the local account renamed it (held still
            # meanwhile), back for the next round.
            os.kill(pid, signal.SIGSTOP)
            os.waitpid(pid, os.WUNTRACED)
            kept = [n for n in os.listdir(drop) if os.lstat(os.path.join(drop, n)).st_ino == inode]
            self.assertEqual(len(kept), 1, (os.listdir(drop), replies, moved))
            if kept != ["keep.txt"]:
                moved += 1
                os.rename(os.path.join(drop, kept[0]), keep)
            os.kill(pid, signal.SIGCONT)
            now = time.monotonic()
            if now > last or (now > ends and round >= RENAMES):
                break
        print("renamed over what RNTO held: %s, renamed %d times" % (replies, moved), file=sys.stderr)
        self.assertEqual(list(replies), ["250"], replies)
        self.assertEqual(self.read("data/drop/keep.txt"), "KEEP")

    def test_a_read_only_file_in_rntos_way_stays_at_its_name(self):
        carol = self.session("carol")
        key = self.path("data/drop/secret.key")
        with open(key, "w") as f:
            f.write("KEY")
        os.chmod(key, 0o444)
        before = os.lstat(key)
        with open(self.path("data/drop/n"), "w") as f:
            f.write("n")
        self.assertEqual(ask(carol, "RNFR n")[:4], "350 ")
        self.assertEqual(ask(carol, "RNTO secret.key")[:4], "553 ")
        after = os.lstat(key)
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
        self.assertEqual(self.read("data/drop/secret.key"), "KEY")
        self.assertEqual(sorted(os.listdir(self.path("data/drop"))), ["n", "secret.key"])

    def test_a_held_folder_answers_as_an_absent_name(self):
        # One a crash left, holding what its move took.
        held = ".velto-held-" + "0123456789abcdef01234567" + "."
        os.mkdir(self.path("data/drop/" + held), 0o700)
        with open(self.path("data/drop/" + held + "/held"), "w") as f:
            f.write(SECRET)
        self.make("file", "shown")
        carol = self.session("carol")
        listing = []
        carol.retrlines("LIST", listing.append)
        self.assertEqual([line for line in listing if "velto" in line], [])
        self.assertEqual([name for name in carol.nlst() if "velto" in name], [])
        bare = held[:-1]

        def answers(template, name):
            path = template.format(name)

            def data(command, inner):
                try:
                    if command == "STOR":
                        return carol.storbinary("STOR " + inner, io.BytesIO(b"x"))
                    return carol.retrbinary(command + " " + inner, lambda _: None)
                except ftplib.Error as e:
                    return str(e)
            replies = [ask(carol, "CWD " + path), ask(carol, "RNFR " + path), ask(carol, "SIZE " + path + "/held"),
                       ask(carol, "DELE " + path + "/held"), data("RETR", path + "/held"),
                       data("STOR", path + "/held"), data("NLST", path), data("LIST", path)]
            return [r.replace(name, "NAME").replace(name.rstrip(". "), "NAME") for r in replies]
        for template in ("{}", "./{}", "sub/../{}", "{} ", "{}/.", "/{}"):
            for name in (held, bare, held.upper(), bare.upper() + ".."):
                with self.subTest(spelling=template.format(name)):
                    self.assertEqual(answers(template, name), answers(template, "absent"))
        # Made, an absent name is made as the client's path names it: never
        # the held folder.
        self.assertEqual(ask(carol, "MKD " + held)[:4], "257 ")
        self.assertTrue(os.path.isdir(self.path("data/drop/" + bare)))
        self.assertEqual(os.listdir(self.path("data/drop/" + held)), ["held"])
        self.assertEqual(self.read("data/drop/" + held + "/held"), SECRET)


if __name__ == "__main__":
    unittest.main()
