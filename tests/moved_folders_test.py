"""A folder that moves while a session walks through it never carries the
walk to a place the session's rules were not asked about.

bob may do anything in C:\\data but nothing in C:\\data\\private; locked is
locked in C:\\data\\rw. Another local account owns C:\\data\\rw\\b\\c\\a and
C:\\data\\rw\\a, each holding p -> ../../private/secret.txt and
we -> ../../../.. (links of that account's own, or root's). From the deep
folder p leads to a name that does not exist and we to C:\\data; from the
shallow one p leads to the refused file and we out of every drive. While the
account exchanges the two folders (or moves the deep one up and back), the
sessions read, append, store, list and size through the deep folder's links:
no byte of the refused file is read or written, nothing is made in the
refused folder or outside the drive, and nothing there is listed or sized."""

import ctypes
import ftplib
import io
import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, OTHER_UID, fork_as_other, free_port, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

RENAME_EXCHANGE = 2
AT_FDCWD = -100

SECRET = b"S" * 98765
OUTSIDE_MARK = "outside-every-drive.txt"

# How long each row races, and at most how many rounds of the commands.
SECONDS = 3
ROUNDS = 400

ACCOUNTS = (
    ("bob", "HomeDir=C:\\data\nAccess1=C:\\data\\private|\nAccess2=C:\\data|RWAMCDLP\n"),
    ("locked", "HomeDir=C:\\data\\rw\nRelPaths=1\nAccess1=C:\\data\\rw|RWAMCDLP\n"),
)
# Where each account names the deep folder.
DEEP = {"bob": "/C:/data/rw/b/c/a", "locked": "/b/c/a"}


def exchange_forever(deep, shallow):
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.fsencode(deep), os.fsencode(shallow)
    while True:
        libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)


def move_forever(deep, shallow):
    while True:
        for there, back in ((deep, shallow), (shallow, deep)):
            try:
                os.rename(there, back)
            except OSError:
                pass


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another local account")
class MovedFoldersTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        # The other account reaches its folders.
        os.chmod(self.root, 0o755)
        os.makedirs(self.path("data/private"))
        with open(self.path("data/private/secret.txt"), "wb") as f:
            f.write(SECRET)
        with open(os.path.join(self.root, OUTSIDE_MARK), "w") as f:
            f.write("outside\n")
        start_domain(self, domain_settings(self.port, "Moved", ACCOUNTS, (), "C:\\data",
                                           global_keys="DirCacheEnable=0\n"))

    def plant(self, links_owner, shallow):
        """The other account's folders and links, fresh for a row."""
        for folder in ("data/rw", "data/rw/b", "data/rw/b/c", "data/rw/b/c/a") + (("data/rw/a",) if shallow else ()):
            os.mkdir(self.path(folder))
            os.chown(self.path(folder), OTHER_UID, OTHER_UID)
        for folder in ("data/rw/b/c/a",) + (("data/rw/a",) if shallow else ()):
            for name, text in (("p", "../../private/secret.txt"), ("we", "../../../..")):
                os.symlink(text, self.path(folder + "/" + name))
                os.lchown(self.path(folder + "/" + name), links_owner, links_owner)

    def start_moving(self, exchange):
        deep, shallow = self.path("data/rw/b/c/a"), self.path("data/rw/a")
        first = os.lstat(deep).st_ino
        pid = fork_as_other(lambda: exchange_forever(deep, shallow) if exchange else move_forever(deep, shallow))

        def stop():
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)

        def moved():
            try:
                return os.lstat(deep).st_ino != first
            except FileNotFoundError:
                return True
        if not wait_for(moved, 10, step=0.001):
            stop()
            self.fail("the folders do not move")
        return stop

    def outside(self):
        """What lies where a walk that went wrong would make or find names."""
        return (sorted(os.listdir(self.root)), sorted(os.listdir(self.drive)),
                sorted(os.listdir(self.path("data/private"))))

    def test_a_folder_moved_on_the_way_leads_nowhere_unjudged(self):
        rows = [(owner, account, exchange)
                for owner in (OTHER_UID, 0) for account, _ in ACCOUNTS for exchange in (True, False)]
        for owner, account, exchange in rows:
            row = "%s links, %s, %s" % ("root's" if owner == 0 else "own", account,
                                        "exchange" if exchange else "rename")
            with self.subTest(row):
                self.plant(owner, shallow=exchange)
                try:
                    before = self.outside()
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", self.port, timeout=20)
                    ftp.login(account, "secret")
                    ftp.voidcmd("TYPE I")
                    stop = self.start_moving(exchange)
                    try:
                        seen, leaks = self.race(ftp, DEEP[account])
                    finally:
                        stop()
                        ftp.close()
                    print("%s: %s" % (row, seen), file=sys.stderr)
                    self.assertEqual(leaks, {}, seen)
                    self.assertEqual(self.outside(), before)
                    with open(self.path("data/private/secret.txt"), "rb") as f:
                        self.assertEqual(f.read(), SECRET)
                    # Every command ran while the folders moved.
                    for verb, codes in seen.items():
                        self.assertGreater(sum(codes.values()), 5, (verb, seen))
                finally:
                    self.clear()

    def race(self, ftp, deep):
        """Rounds of every command through the deep folder's links: the
        reply codes each command got, and how often each told or read
        what lies where the walk was not judged."""
        size = str(len(SECRET))
        seen, leaks = {}, {}
        ends = time.monotonic() + SECONDS
        for _ in range(ROUNDS):
            for verb, name in (("RETR", "p"), ("SIZE", "p"), ("LIST", "p"), ("LIST", "we"), ("APPE", "p"),
                               ("STOR", "we/x")):
                command = "%s %s" % (verb, name)
                code, text = self.ask(ftp, verb, deep + "/" + name)
                codes = seen.setdefault(command, {})
                codes[code] = codes.get(code, 0) + 1
                # p never names a file that may be read, sized or grown.
                found = name == "p" and verb != "LIST" and code.startswith("2")
                if found or size in text or OUTSIDE_MARK in text or "SSSS" in text:
                    leaks[command] = leaks.get(command, 0) + 1
            if time.monotonic() > ends:
                break
        return seen, leaks

    def ask(self, ftp, verb, path):
        """The reply code, and the reply or the data read."""
        data = []
        try:
            if verb == "RETR":
                reply = ftp.retrbinary("RETR " + path, lambda block: data.append(block.decode("latin-1")))
            elif verb == "LIST":
                reply = ftp.retrlines("LIST " + path, data.append)
            elif verb in ("APPE", "STOR"):
                reply = ftp.storbinary("%s %s" % (verb, path), io.BytesIO(b"X"))
            else:
                reply = ftp.sendcmd("%s %s" % (verb, path))
        except (ftplib.error_perm, ftplib.error_temp) as error:
            reply = str(error)
        return reply[:3], "\n".join(data + [reply])

    def clear(self):
        """Takes away what a row planted, what bob may store, and what a
        walk that went wrong made."""
        shutil.rmtree(self.path("data/rw"))
        for made in (self.path("data/x"), os.path.join(self.root, "x"), self.path("x")):
            if os.path.lexists(made):
                os.remove(made)
        with open(self.path("data/private/secret.txt"), "wb") as f:
            f.write(SECRET)

if __name__ == "__main__":
    unittest.main()
