"""An upload acts on what it made, from its look to its clean-up: a name
it found free is made only while it is (a file a local account puts there
in between is judged as a file found there: bob, who may only write new
files, never empties or writes it); his upload goes on later (APPE, or
REST and STOR, with the write right alone) only in the file it left; and a
failed upload's clean-up (DeletePartialUploads) removes the file the upload
opened, never a file that the local account renamed into its name since.
A failed upload that appended to or resumed a file it did not make keeps
that file's earlier bytes: the file is cut back to what it held when the
upload began, and the quota gets the cut bytes back.

Drive C: holds C:\\data\\drop, a folder of a local account (uid 65534), with
root's keep.txt in it. bob may write new files there (W), nothing else;
app may write and append (WA) under a quota, never change or delete a
file; mod may change files too (WAM)."""

import ftplib
import io
import json
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, OTHER_UID, fork_as_other, free_port, read_ini, wait_for,  # noqa: E402
                       wait_until)
from drive_files import DriveFiles  # noqa: E402
from account_settings import domain_settings, start_domain  # noqa: E402

KEEP = b"root's own file\n"
THEIRS = b"the local account's file\n"
MINE = b"bob's upload\n" * 400

# How long bob stores while the local account makes the name.
RACE_SECONDS = 12

# The quota figure app starts with, in bytes.
APP_USED = 5000

ACCOUNTS = (
    ("bob", "HomeDir=C:\\data\\drop\nAccess1=C:\\data\\drop|W\n"),
    ("app", "HomeDir=C:\\data\\drop\nAccess1=C:\\data\\drop|WA\nDiskQuota=1|100000000|%d\n" % APP_USED),
    ("mod", "HomeDir=C:\\data\\drop\nAccess1=C:\\data\\drop|WAM\n"),
)


def reset(sock):
    """Closes sock with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def make_and_take(path, seconds, out):
    """The local account's loop: its own file at path for a moment, then
    the name free for a moment, for seconds. Each file is read again before
    it goes: a file that holds anything but what it wrote was emptied or
    written by someone else. An upload of bob's found there is removed.
    Writes its counts to the descriptor out."""
    counts = {"made": 0, "changed": 0, "removed uploads": 0}
    ends = time.monotonic() + seconds
    while time.monotonic() < ends:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            try:
                os.unlink(path)
                counts["removed uploads"] += 1
            except FileNotFoundError:
                pass
            continue
        os.write(fd, THEIRS)
        counts["made"] += 1
        time.sleep(0.002)
        if os.pread(fd, len(THEIRS) + 1, 0) != THEIRS:
            counts["changed"] += 1
        os.unlink(path)
        os.close(fd)
        time.sleep(0.001)
    os.write(out, json.dumps(counts).encode())


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as a local account")
class MadeNamesTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        os.chmod(self.root, 0o755)
        os.makedirs(self.path("data/drop"))
        os.chown(self.path("data/drop"), OTHER_UID, OTHER_UID)
        start_domain(self, domain_settings(self.port, "Made", ACCOUNTS, (), "C:\\data\\drop",
                                           global_keys="DeletePartialUploads=TRUE\nDirCacheEnable=0\n"))

    def as_local_account(self, work):
        pid = fork_as_other(work)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(status, 0, "the local account's work failed")

    def test_a_failed_uploads_clean_up_removes_only_the_file_it_made(self):
        drop = self.path("data/drop")

        def renamed_in():
            os.rename(os.path.join(drop, "up.txt"), os.path.join(drop, "away.txt"))
            os.rename(os.path.join(drop, "keep.txt"), os.path.join(drop, "up.txt"))

        rows = (
            ("nothing changed", None, None),
            ("root's file renamed into the name", renamed_in, KEEP),
        )
        for what, change, left in rows:
            with self.subTest(what):
                with open(os.path.join(drop, "keep.txt"), "wb") as f:
                    f.write(KEEP)
                ftp = self.account_session("bob")
                conn = ftp.transfercmd("STOR up.txt")
                conn.sendall(MINE)
                self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(drop, "up.txt")), 10))
                if change:
                    self.as_local_account(change)
                reset(conn)
                self.assertTrue(ftp.getline().startswith("426 "))
                # The clean-up ran before the reply.
                if left is None:
                    self.assertFalse(os.path.lexists(os.path.join(drop, "up.txt")))
                else:
                    with open(os.path.join(drop, "up.txt"), "rb") as f:
                        self.assertEqual(f.read(), left)
                    self.assertEqual(os.lstat(os.path.join(drop, "up.txt")).st_uid, 0)
                    self.assertTrue(os.path.exists(os.path.join(drop, "away.txt")),
                                    "the upload's file is not sought where it went")
                for name in ("up.txt", "away.txt", "keep.txt"):
                    if os.path.lexists(os.path.join(drop, name)):
                        os.unlink(os.path.join(drop, name))

    def test_a_failed_upload_keeps_the_bytes_a_file_held_before_it(self):
        drop = self.path("data/drop")
        log, away = os.path.join(drop, "log.txt"), os.path.join(drop, "away.txt")
        earlier = bytes((i * 7 + 3) & 0xFF for i in range(1000))
        other = b"root's other file\n" * 200

        def renamed_in():
            os.rename(log, away)
            os.rename(os.path.join(drop, "keep.txt"), log)

        # account, root's log.txt before (None: no file), REST offset,
        # command, what the local account does while the upload runs, and
        # what log.txt and away.txt hold once it broke (None: no file).
        rows = (
            ("app", earlier, None, "APPE", None, earlier, None),
            ("app", earlier[:500], 500, "STOR", None, earlier[:500], None),
            # A REST inside the file lets the rest go at the STOR's start.
            ("mod", earlier, 500, "STOR", None, earlier[:500], None),
            ("app", None, None, "STOR", None, None, None),
            # The cut is made in the file the upload wrote, wherever it went.
            ("app", earlier, None, "APPE", renamed_in, other, earlier),
        )

        def used():
            return int(read_ini(self.settings)["USER=APP|1"]["DISKQUOTA"].split("|")[2])

        def holds(path, data):
            if data is None:
                self.assertFalse(os.path.lexists(path), path)
                return
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, path)
            self.assertEqual(os.lstat(path).st_uid, 0, path)

        for account, before, offset, command, change, left, went in rows:
            with self.subTest("%s: %s%s %s%s" % (account, "" if offset is None else "REST %d, " % offset, command,
                                                 "a new name" if before is None else "root's file",
                                                 ", another renamed in" if change else "")):
                with open(os.path.join(drop, "keep.txt"), "wb") as f:
                    f.write(other)
                if before is not None:
                    with open(log, "wb") as f:
                        f.write(before)
                ftp = self.account_session(account)
                if offset is not None:
                    ftp.sendcmd("REST %d" % offset)
                conn = ftp.transfercmd(command + " log.txt")
                conn.sendall(MINE)
                # Where the upload's bytes begin.
                start = offset if offset is not None else len(before or b"")
                self.assertTrue(wait_until(lambda: os.path.exists(log) and os.path.getsize(log) > start),
                                "no byte of the upload reached the file")
                if change:
                    self.as_local_account(change)
                reset(conn)
                # With a quota, the reply tells it on more lines.
                reply = ftp.getmultiline()
                self.assertTrue(reply.startswith("426"), reply)
                # The clean-up ran before the reply.
                holds(log, left)
                holds(away, went)
                # The reply waits for the quota's booking.
                if account == "app":
                    self.assertEqual(used(), APP_USED, "quota used")
                ftp.close()
                for path in (log, away, os.path.join(drop, "keep.txt")):
                    if os.path.lexists(path):
                        os.unlink(path)

    def test_an_upload_goes_on_only_in_the_file_it_left(self):
        # bob may go on with his own upload with the write right alone, never
        # with a file renamed into its name since.
        drop = self.path("data/drop")
        with open(os.path.join(drop, "keep.txt"), "wb") as f:
            f.write(KEEP)
        ftp = self.account_session("bob")
        self.assertEqual(ftp.storbinary("STOR up.txt", io.BytesIO(MINE))[:3], "226")

        def swap():
            os.rename(os.path.join(drop, "up.txt"), os.path.join(drop, "away.txt"))
            os.rename(os.path.join(drop, "keep.txt"), os.path.join(drop, "up.txt"))

        def back():
            os.rename(os.path.join(drop, "up.txt"), os.path.join(drop, "keep.txt"))
            os.rename(os.path.join(drop, "away.txt"), os.path.join(drop, "up.txt"))

        self.as_local_account(swap)
        with self.assertRaises(ftplib.error_perm):
            ftp.storbinary("APPE up.txt", io.BytesIO(b"more"))
        ftp.sendcmd("REST %d" % len(KEEP))
        with self.assertRaises(ftplib.error_perm):
            ftp.storbinary("STOR up.txt", io.BytesIO(b"more"))
        with open(os.path.join(drop, "up.txt"), "rb") as f:
            self.assertEqual(f.read(), KEEP)
        self.as_local_account(back)
        self.assertEqual(ftp.storbinary("APPE up.txt", io.BytesIO(b"more"))[:3], "226")
        with open(os.path.join(drop, "up.txt"), "rb") as f:
            self.assertEqual(f.read(), MINE + b"more")

    def test_a_name_made_between_the_look_and_the_open_is_never_written_without_the_right(self):
        read_end, write_end = os.pipe()
        pid = fork_as_other(lambda: make_and_take(self.path("data/drop/race.txt"), RACE_SECONDS, write_end))
        os.close(write_end)
        ftp = self.account_session("bob")
        replies = {}
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            try:
                code = ftp.storbinary("STOR race.txt", io.BytesIO(MINE))[:3]
            except ftplib.error_perm as error:
                code = str(error)[:3]
            replies[code] = replies.get(code, 0) + 1
        self.assertEqual(status, 0, "the local account's loop failed")
        counts = json.loads(os.read(read_end, 4096) or b"{}")
        os.close(read_end)
        self.assertEqual(counts.get("changed"), 0, (counts, replies))
        # The race ran: bob made the name at times, and found it taken at others.
        self.assertGreater(counts.get("made", 0), 0, counts)
        self.assertIn("226", replies, replies)
        self.assertIn("550", replies, replies)


if __name__ == "__main__":
    unittest.main(verbosity=2)
