"""RNTO from one drive to another file system copies the file on a thread
of its own: while the copy runs, another session's NOOPs are answered
and its listing of the target's folder shows no partial copy, ABOR, QUIT and a dropped connection stop it (RNTO answers 553, the source stays as it was, no
copy is left), and a source changed meanwhile, or a copy the target's
file system cannot hold, never arrives (553, nothing at the target). C: and D: are two tmpfs file systems mounted in a
mount namespace of the test's own; where mounting is not permitted the
test skips."""

import ftplib
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from private_mounts import mount, private_mount_table  # noqa: E402
from velto_e2e import ask, DaemonTestCase, free_port, port_listening, script_time_left, wait_until  # noqa: E402

WHY_NOT_MOUNTED = None
# Large enough that a copy takes many turns of a NOOP's round trip.
BIG = 384 << 20
FS_BYTES = BIG + (64 << 20)
# A copy that ended before the test could act on it is tried again, up to
# this many times.
TRIES = 5
NOT_MOVED = "553 /D:/bob/big.bin: Unable to rename file or directory."


def setUpModule():
    global WHY_NOT_MOUNTED
    WHY_NOT_MOUNTED = private_mount_table()


def write_big(path):
    """BIG random bytes at path; their digest."""
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(BIG >> 20):
            block = os.urandom(1 << 20)
            digest.update(block)
            f.write(block)
    return digest.hexdigest()


def digest_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class MoveAcrossTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        if WHY_NOT_MOUNTED:
            self.skipTest(WHY_NOT_MOUNTED)
        self.drives = {}
        for letter in ("c", "d"):
            at = os.path.join(self.root, letter)
            os.mkdir(at)
            ok, why = mount("-t", "tmpfs", "-o", "size=%d,mode=0755" % FS_BYTES, "tmpfs", at)
            if not ok:
                self.skipTest("mounting a tmpfs is not permitted here: " + why)
            self.addCleanup(subprocess.run, ["umount", "-l", at], capture_output=True)
            os.mkdir(os.path.join(at, "bob"))
            self.drives[letter] = os.path.join(at, "bob")
        self.source = os.path.join(self.drives["c"], "big.bin")
        self.digest = write_big(self.source)
        self.inode = os.stat(self.source).st_ino
        self.env["VELTO_DRIVES"] = "C=%s;D=%s" % (os.path.join(self.root, "c"), os.path.join(self.root, "d"))
        self.port = free_port()
        config = os.path.join(self.root, "VeltoDaemon.ini")
        with open(config, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\n"
                    "Access1=C:\\bob|RWAMLCDP\nAccess2=D:\\bob|RWAMLCDP\n" % self.port)
        self.start_and_wait_ready(config, settings=config)
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")

    def on_d(self):
        return sorted(os.listdir(self.drives["d"]))

    def assert_source_kept(self):
        self.assertEqual(os.stat(self.source).st_ino, self.inode)
        self.assertEqual(digest_of(self.source), self.digest)

    def partial(self):
        """Whether a file on D:, or in a folder there, holds part of the
        copy: some bytes, not all."""
        for folder, _, names in os.walk(self.drives["d"]):
            for name in names:
                try:
                    size = os.stat(os.path.join(folder, name)).st_size
                except FileNotFoundError:
                    continue
                if 0 < size < BIG:
                    return True
        return False

    def test_other_sessions_are_answered_while_a_file_moves_to_another_file_system(self):
        mover, watcher = self.open_ftp("bob", "secret"), self.open_ftp("bob", "secret")
        self.assertEqual(ask(mover, "RNFR /C:/bob/big.bin")[:4], "350 ")
        mover.putcmd("RNTO /D:/bob/big.bin")
        self.assertTrue(wait_until(lambda: self.partial() or "big.bin" in self.on_d()), "the copy began")
        # NOOPs sent and answered while the copy was partway: a server
        # thread that copied the file itself answers none, since it reads
        # another line only once the whole file is there.
        # A listing of the target's folder made while the copy was partway
        # (still partway once it was read) shows no name: neither the
        # target nor a partial copy that a client could fetch or remove.
        inside = listed = 0
        while self.partial():
            watcher.voidcmd("NOOP")
            inside += self.partial()
            lines = []
            watcher.retrlines("LIST /D:/bob", lines.append)
            if self.partial():
                listed += 1
                names = [line.split()[-1] for line in lines if line.split()[-1] not in (".", "..")]
                self.assertEqual(names, [], "a listing while the copy was partway")
        print("NOOPs answered while the copy was partway:", inside, file=sys.stderr)
        self.assertEqual(mover.getmultiline(), "250 RNTO command successful.")
        self.assertGreater(inside, 2, "NOOPs answered while the copy was partway")
        self.assertGreater(listed, 0, "listings made while the copy was partway")
        self.assertEqual(self.on_d(), ["big.bin"])
        self.assertEqual(digest_of(os.path.join(self.drives["d"], "big.bin")), self.digest)
        self.assertFalse(os.path.exists(self.source))
        self.assertTrue(mover.voidcmd("NOOP").startswith("200"), "the mover's session still answers")

    def while_copying(self, act):
        """RNFR and RNTO of big.bin to D:, and act(session) once the copy
        has begun; the replies from RNTO's on, as act reads them. A try
        whose copy ended before act (RNTO answered 250) is undone and tried
        again."""
        for _ in range(TRIES):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=script_time_left())
            self.addCleanup(ftp.close)
            ftp.login("bob", "secret")
            self.assertEqual(ask(ftp, "RNFR /C:/bob/big.bin")[:4], "350 ")
            ftp.putcmd("RNTO /D:/bob/big.bin")
            self.assertTrue(wait_until(lambda: self.partial() or "big.bin" in self.on_d()), "the copy began")
            replies = act(ftp)
            if replies[0] != "250 RNTO command successful.":
                return replies
            # Too late: moved whole. Back to where it was, and again.
            shutil.move(os.path.join(self.drives["d"], "big.bin"), self.source)
            self.inode = os.stat(self.source).st_ino
        self.fail("every copy ended before the test could act on it")

    def test_abor_and_quit_stop_a_move_to_another_file_system(self):
        rows = (("ABOR", "226 ABOR command successful."), ("QUIT", "221 Goodbye!"))
        for command, reply in rows:
            with self.subTest(command):
                def stop(ftp):
                    ftp.putcmd(command)
                    return [ftp.getmultiline(), ftp.getmultiline()]

                self.assertEqual(self.while_copying(stop), [NOT_MOVED, reply])
                self.assert_source_kept()
                self.assertEqual(self.on_d(), [], "no copy is left")

    def test_a_dropped_connection_stops_a_move_to_another_file_system(self):
        def drop(ftp):
            ftp.close()
            settled = lambda: self.on_d() in ([], ["big.bin"])  # noqa: E731
            self.assertTrue(wait_until(settled), "the copy ended: %r" % self.on_d())
            return ["250 RNTO command successful." if self.on_d() else "dropped"]

        self.assertEqual(self.while_copying(drop), ["dropped"])
        self.assert_source_kept()

    def test_a_source_changed_while_it_is_copied_never_arrives(self):
        other = os.path.join(self.drives["c"], "other.bin")

        def change(ftp):
            with open(other, "wb") as f:
                f.write(b"another file")
            os.rename(other, self.source)
            return [ftp.getmultiline()]

        original = self.inode
        self.assertEqual(self.while_copying(change), [NOT_MOVED])
        with open(self.source, "rb") as f:
            self.assertEqual(f.read(), b"another file")
        self.assertNotEqual(os.stat(self.source).st_ino, original)
        self.assertEqual(self.on_d(), [], "nothing at the target, no copy left")


    def test_a_move_onto_a_full_file_system_leaves_the_source_and_no_copy(self):
        fd = os.open(os.path.join(self.root, "d", "filler"), os.O_CREAT | os.O_WRONLY, 0o600)
        try:
            os.posix_fallocate(fd, 0, FS_BYTES - (8 << 20))
        finally:
            os.close(fd)
        ftp = self.open_ftp("bob", "secret")
        self.assertEqual(ask(ftp, "RNFR /C:/bob/big.bin")[:4], "350 ")
        self.assertEqual(ask(ftp, "RNTO /D:/bob/big.bin"), NOT_MOVED)
        self.assert_source_kept()
        self.assertEqual(self.on_d(), [], "no copy is left")
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))

if __name__ == "__main__":
    unittest.main(verbosity=2)
