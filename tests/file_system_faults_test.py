"""Uploads onto a full and onto a read-only file system: each is answered
with its failure reply, the server goes on serving, and no other file is
lost or changed. While the settings file (on the same file system) cannot
be written, changes are refused at once, one log line says so, and once
the file system takes writes again so does the server; a download that
would spend ratio credit is refused rather than sent for nothing. The test
mounts a small tmpfs in a mount namespace of its own (so nothing stays
mounted if it dies); where mounting is not permitted it skips."""

import ftplib
import io
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import ask, DaemonTestCase, free_port, port_listening, read_ini, wait_for, wait_until  # noqa: E402

from private_mounts import mount, private_mount_table  # noqa: E402
from user_change_loop import otp_md5  # noqa: E402

RIGHTS = "RWAMELCDP"
FS_BYTES = 1 << 20
WHY_NOT_MOUNTED = None
# The log's lines when the settings file cannot be written, and when it can
# again (the server tries it every 5 s).
CANNOT_WRITE = "Cannot write the settings file"
WRITABLE_AGAIN = "The settings file can be written again"
RETRIED_WITHIN = 15
PSWD_REFUSED = "530 Cannot change password."
OTP_USER = ("otp", "Password=secret\nPasswordType=OTP S/KEY MD5\nHomeDir=C:\\bob\nAccess1=C:\\bob|RL\n")


def setUpModule():
    global WHY_NOT_MOUNTED
    WHY_NOT_MOUNTED = private_mount_table()


def payload(size, seed=5):
    return bytes((i * 97 + seed + i // 257) & 0xFF for i in range(size))



class FileSystemFaultTest(DaemonTestCase):
    """Bob's home and the settings file live on a 1 MiB tmpfs."""

    def setUp(self):
        super().setUp()
        if WHY_NOT_MOUNTED:
            self.skipTest(WHY_NOT_MOUNTED)
        self.drive = os.path.join(self.root, "drive")
        os.mkdir(self.drive)
        ok, why = mount("-t", "tmpfs", "-o", "size=%d,mode=0755" % FS_BYTES, "tmpfs", self.drive)
        if not ok:
            self.skipTest("mounting a tmpfs is not permitted here: " + why)
        self.addCleanup(subprocess.run, ["umount", "-l", self.drive], capture_output=True)
        self.home = os.path.join(self.drive, "bob")
        os.makedirs(os.path.join(self.home, "sub"))
        os.makedirs(os.path.join(self.home, "empty"))
        self.keep = {"keep.bin": payload(200000), "sub/other.txt": b"other file\n"}
        for name, data in self.keep.items():
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(data)
        self.config = os.path.join(self.drive, "VeltoDaemon.ini")
        self.env["VELTO_DRIVES"] = "C=" + self.drive

    def serve(self, delete_partial=False, more_users=()):
        """bob, and more_users as (name, their section's lines); the domain
        logs to a file beside the file system."""
        self.port = free_port()
        self.log_path = os.path.join(self.root, "ftp.log")
        users = [("bob", "Password=secret\nChangePassword=1\nHomeDir=C:\\bob\nAccess1=C:\\bob|%s\n" % RIGHTS)]
        users += more_users
        with open(self.config, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nDeletePartialUploads=%s\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\n"
                    % ("TRUE" if delete_partial else "FALSE", self.port, self.log_path))
            f.writelines("User%d=%s|1|0\n" % (n, name) for n, (name, _) in enumerate(users, 1))
            f.writelines("[USER=%s|1]\n%s" % user for user in users)
        proc = self.start_and_wait_ready(self.config, settings=self.config)
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        return proc

    def login(self, password="secret"):
        return self.open_ftp("bob", password)

    def logged(self, text):
        """The lines of the domain's log that hold text."""
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return [line for line in f if text in line]
        except FileNotFoundError:
            return []

    def assert_logged_once(self, text):
        self.assertTrue(wait_for(lambda: self.logged(text), RETRIED_WITHIN), text)
        self.assertEqual(len(self.logged(text)), 1, self.logged(text))

    def host_file(self, name):
        with open(os.path.join(self.home, name), "rb") as f:
            return f.read()

    def assert_nothing_else_lost(self, ftp):
        """The files that were there read the same, on the host and over
        FTP, and the session still answers."""
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        for name, data in self.keep.items():
            self.assertEqual(self.host_file(name), data, name)
            out = io.BytesIO()
            self.assertTrue(ftp.retrbinary("RETR " + name, out.write).startswith("226"))
            self.assertEqual(out.getvalue(), data, name)
        self.assertIn("keep.bin", ftp.nlst())

    def upload(self, ftp, name, data):
        """STOR whose client goes on sending until the server stops taking
        bytes; the final reply."""
        conn = ftp.transfercmd("STOR " + name)
        try:
            conn.sendall(data)
        except OSError:
            pass  # the server ended the transfer early
        conn.close()
        try:
            return ftp.getresp()
        except ftplib.Error as e:
            return str(e)


class FullFileSystemTest(FileSystemFaultTest):

    def test_upload_onto_a_full_file_system(self):
        data = payload(3 * FS_BYTES, seed=1)
        for delete_partial in (False, True):
            with self.subTest(DeletePartialUploads=delete_partial):
                self.addCleanup(self.remove_uploads)
                proc = self.serve(delete_partial)
                self.addCleanup(proc.kill)
                ftp = self.login()
                reply = self.upload(ftp, "big.bin", data)
                self.assertEqual(reply, "426 Data connection closed, cannot write file big.bin - disk full?")
                self.assert_nothing_else_lost(ftp)
                if delete_partial:
                    self.assertFalse(os.path.exists(os.path.join(self.home, "big.bin")))
                    # The space came back: a small upload and a settings
                    # write go through.
                    self.assertTrue(ftp.storbinary("STOR small.bin", io.BytesIO(b"small")).startswith("226"))
                    self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed"'), "230 Password changed okay.")
                    self.login("changed").quit()
                else:
                    kept = self.host_file("big.bin")
                    self.assertGreater(len(kept), 0)
                    self.assertEqual(kept, data[:len(kept)])
                    # The settings file cannot be rewritten on the full disk:
                    # the change is refused and the file stays as it was.
                    with open(self.config, "rb") as f:
                        settings = f.read()
                    self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed"'), "530 Cannot change password.")
                    with open(self.config, "rb") as f:
                        self.assertEqual(f.read(), settings)
                    self.login("secret").quit()
                    self.assertEqual([n for n in os.listdir(self.drive) if ".tmp" in n], [])
                ftp.quit()
                proc.kill()
                proc.wait(timeout=10)
                self.remove_uploads()

    def test_credit_downloads_while_the_settings_cannot_be_written(self):
        credit = 1000000.0
        self.serve(more_users=[("credit", "Password=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RL\n"
                                          "Ratios=BytesOverall|1|1|%f\n" % credit)])
        self.addCleanup(self.remove_uploads)

        def stored_credit():
            return float(read_ini(self.config)["USER=CREDIT|1"]["RATIOS"].split("|")[3])

        def download(ftp):
            out = io.BytesIO()
            try:
                reply = ftp.retrbinary("RETR keep.bin", out.write)
            except ftplib.Error as e:
                reply = str(e)
            return out.getvalue(), reply

        # bob's upload fills the file system: the settings file on it cannot
        # be rewritten, so no booking of credit can be stored.
        ftp = self.login()
        self.assertEqual(self.upload(ftp, "big.bin", payload(3 * FS_BYTES, seed=1)),
                         "426 Data connection closed, cannot write file big.bin - disk full?")
        downloader = self.open_ftp("credit", "secret")
        for n in range(3):
            with self.subTest(download=n):
                data, reply = download(downloader)
                self.assertEqual(reply, "550 Sorry, the download's credit cannot be booked - the account settings "
                                        "cannot be saved now.")
                self.assertEqual(data, b"", "nothing is sent for a credit that cannot be spent")
        self.assertEqual(stored_credit(), credit)
        self.assert_logged_once(CANNOT_WRITE)

        # Room again: the server takes changes once its next try of the file
        # works, and a download spends its credit once.
        os.unlink(os.path.join(self.home, "big.bin"))
        self.assert_logged_once(WRITABLE_AGAIN)
        data, reply = download(downloader)
        self.assertTrue(reply.startswith("226"), reply)
        self.assertEqual(data, self.keep["keep.bin"])
        self.assertEqual(stored_credit(), credit - len(data))
        self.assertEqual(len(self.logged(CANNOT_WRITE)), 1)

    def test_quota_uploads_while_the_settings_cannot_be_written(self):
        # The quota has room; what refuses the upload is the settings file
        # that cannot take the booking, and the reply says so.
        self.serve(more_users=[("quota", "Password=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWL\n"
                                         "DiskQuota=1|100000000|0\n")])
        self.addCleanup(self.remove_uploads)
        ftp = self.login()
        self.assertEqual(self.upload(ftp, "big.bin", payload(3 * FS_BYTES, seed=1)),
                         "426 Data connection closed, cannot write file big.bin - disk full?")
        # A change that fails to be written: from then on the store refuses
        # changes at once.
        self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed"'), PSWD_REFUSED)
        uploader = self.open_ftp("quota", "secret")
        reply = self.upload(uploader, "small.bin", b"small")
        self.assertEqual(reply.splitlines()[-1], "452 Sorry, the upload's disk quota cannot be booked - the account "
                                                 "settings cannot be saved now.")
        self.assertNotIn("insufficient disk quota", reply)
        self.assertEqual(read_ini(self.config)["USER=QUOTA|1"]["DISKQUOTA"], "1|100000000|0")
        # The log line gives the same cause as the reply.
        def ended():
            return [line.rstrip() for line in self.logged("Error receiving file") if "small.bin" in line]
        self.assertTrue(wait_for(ended, RETRIED_WITHIN), "no log line for the refused upload")
        self.assertEqual(len(ended()), 1, ended())
        self.assertTrue(ended()[0].endswith(", the account settings cannot be saved now)"), ended()[0])

    def remove_uploads(self):
        for name in ("big.bin", "small.bin"):
            if os.path.exists(os.path.join(self.home, name)):
                os.unlink(os.path.join(self.home, name))


class ReadOnlyFileSystemTest(FileSystemFaultTest):

    def test_changes_on_a_read_only_file_system(self):
        self.serve()
        ok, why = mount("-o", "remount,ro", self.drive)
        self.assertTrue(ok, why)
        ftp = self.login()
        cases = [
            ("STOR new.bin", "550 new.bin: Cannot create file."),
            ("APPE keep.bin", "550 keep.bin: Cannot create file."),
            ("STOR keep.bin", "550 keep.bin: Cannot create file."),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                try:
                    reply = ftp.storbinary(command, io.BytesIO(b"x"))
                except ftplib.Error as e:
                    reply = str(e)
                self.assertEqual(reply, expected)
        # Commands that change a folder or a name.
        for command in ("DELE keep.bin", "MKD made", "RMD empty", "RNFR keep.bin", "SITE CHMOD 444 keep.bin",
                        "MDTM 20200101000000 keep.bin"):
            with self.subTest(command=command):
                reply = ask(ftp, command)
                if command.startswith("RNFR"):
                    reply = ask(ftp, "RNTO moved.bin")
                self.assertRegex(reply, r"^5\d\d ")
        # A password change that cannot be written is refused and taken
        # back: the old password still logs in.
        self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed-1"'), "530 Cannot change password.")
        self.login("secret").quit()
        self.assert_nothing_else_lost(ftp)
        self.assertEqual(sorted(os.listdir(self.home)), ["empty", "keep.bin", "sub"])
        ftp.quit()

    def test_changes_are_refused_until_the_file_system_takes_writes_again(self):
        self.serve()
        ok, why = mount("-o", "remount,ro", self.drive)
        self.assertTrue(ok, why)
        ftp = self.login()
        for n in range(5):
            with self.subTest(change=n):
                self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed-%d"' % n), PSWD_REFUSED)
        # One line tells of it, not one per refused change (each of which
        # read every setting again before).
        self.assert_logged_once(CANNOT_WRITE)
        self.login("secret").quit()

        ok, why = mount("-o", "remount,rw", self.drive)
        self.assertTrue(ok, why)
        self.assert_logged_once(WRITABLE_AGAIN)
        self.assertEqual(ask(ftp, 'SITE PSWD "secret" "changed"'), "230 Password changed okay.")
        self.login("changed").quit()
        self.assertEqual(read_ini(self.config)["USER=BOB|1"]["PASSWORD"], "changed")
        self.assertEqual(len(self.logged(CANNOT_WRITE)), 1)
        ftp.quit()

    def refused_otp_login(self, challenge, answer):
        """A new connection's challenge, answered with a response the
        server refuses; returns the sequence and seed it named."""
        other = ftplib.FTP()
        other.connect("127.0.0.1", self.port, timeout=20)
        try:
            named = challenge(other)
            self.assertEqual(ask(other, "PASS " + answer)[:4], "530 ")
            other.quit()
        finally:
            other.close()
        return named

    def test_a_refused_one_time_password_login_spends_nothing(self):
        # The login is the store's first failed write, or an earlier write
        # failed and the store refuses changes at once: either way the
        # right response gets 530, the challenge names the same sequence,
        # and the file keeps it until a login is stored.
        self.serve(more_users=[OTP_USER])

        def challenge(ftp):
            words = ftp.sendcmd("USER otp").split()
            self.assertEqual(words[:4], ["331", "Response", "to", "otp-md5"], words)
            return int(words[4]), words[5]

        def stored_sequence():
            """The sequence the stored state names; None before it holds one."""
            fields = read_ini(self.config).get("USER=OTP|1", {}).get("SKEYVALUES", "").split()
            return int(fields[3]) if len(fields) > 3 else None

        for n, earlier_failure in enumerate((False, True)):
            with self.subTest(earlier_failure=earlier_failure):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=20)
                self.addCleanup(ftp.close)
                sequence, seed = challenge(ftp)
                self.assertTrue(wait_for(lambda: stored_sequence() == sequence, 10))
                ok, why = mount("-o", "remount,ro", self.drive)
                self.assertTrue(ok, why)
                if earlier_failure:
                    bob = self.login()
                    self.assertEqual(ask(bob, 'SITE PSWD "secret" "changed"'), PSWD_REFUSED)
                    bob.quit()
                answer = otp_md5(seed, "secret", sequence)
                self.assertEqual(ask(ftp, "PASS " + answer)[:4], "530 ")
                # The refusal leaves the challenge free: another connection
                # gets it at once, not "431 ... locked for other user".
                self.assertEqual(self.refused_otp_login(challenge, answer), (sequence, seed))
                self.assertEqual(challenge(ftp), (sequence, seed))
                self.assertEqual(ask(ftp, "PASS " + answer)[:4], "530 ")
                ok, why = mount("-o", "remount,rw", self.drive)
                self.assertTrue(ok, why)
                self.assertTrue(wait_for(lambda: len(self.logged(WRITABLE_AGAIN)) == n + 1, RETRIED_WITHIN))
                # And once the file takes writes again (a wrong response
                # spends nothing either).
                self.assertEqual(self.refused_otp_login(challenge, "0" * 16), (sequence, seed))
                self.assertEqual(stored_sequence(), sequence)
                self.assertEqual(challenge(ftp), (sequence, seed))
                self.assertEqual(ask(ftp, "PASS " + answer)[:4], "230 ")
                self.assertEqual(stored_sequence(), sequence - 1)
                ftp.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
