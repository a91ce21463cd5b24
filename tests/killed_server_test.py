"""The server killed (SIGKILL) in the middle of an upload, a download and a
settings write: it starts again at once, its settings file is whole, the
file being uploaded holds exactly what arrived (nothing ran to delete it,
whatever DeletePartialUploads says, and a client may resume it), and the
restarted server applies DeletePartialUploads to the next failed upload."""

import ftplib
import io
import os
import random
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, read_ini, wait_for, wait_until  # noqa: E402

RIGHTS = "RWAMELCDP"
# Enough accounts that every password change rewrites a settings file of
# some 40 KB, so a kill often lands inside a rewrite.
EXTRA_USERS = 400


def reply(ftp):
    """The next reply, a refusal included."""
    try:
        return ftp.getresp()
    except ftplib.Error as e:
        return str(e)


def payload(size, seed=3):
    """Bytes that do not repeat with the block size."""
    return bytes((i * 131 + seed + i // 509) & 0xFF for i in range(size))


class KilledServerTest(DaemonTestCase):

    def write_settings(self, delete_partial, extra_users=0):
        self.port = free_port()
        self.home = os.path.join(self.root, "drive", "bob")
        os.makedirs(self.home, exist_ok=True)
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(self.home)
        users = ["bob"] + ["user%04d" % n for n in range(extra_users)]
        text = ("[GLOBAL]\nVersion=5.2.0.0\nDeletePartialUploads=%s\n"
                "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                "[Domain1]\nEncryptPasswords=FALSE\n" % ("TRUE" if delete_partial else "FALSE", self.port))
        text += "".join("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(users))
        for name in users:
            text += ("[USER=%s|1]\nPassword=secret\nChangePassword=1\nHomeDir=C:\\%s\nAccess1=C:\\%s|%s\n"
                     % (name, name, name, RIGHTS))
        with open(self.settings, "w") as f:
            f.write(text)

    def serve(self):
        # One server at a time: one that an earlier round left goes first.
        for proc in self.procs:
            if proc.poll() is None:
                self.kill(proc)
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        return proc

    def kill(self, proc):
        proc.kill()
        proc.wait(timeout=10)

    def login(self, password="secret"):
        return self.open_ftp("bob", password)

    def settings_without_process_id(self):
        ini = read_ini(self.settings)
        ini["GLOBAL"].pop("PROCESSID", None)
        return ini

    def host_file(self, name):
        with open(os.path.join(self.home, name), "rb") as f:
            return f.read()

    def file_size(self, name):
        try:
            return os.path.getsize(os.path.join(self.home, name))
        except FileNotFoundError:
            return -1

    def test_killed_during_an_upload(self):
        data = payload(4 << 20)
        sent = 1 << 20
        for delete_partial in (False, True):
            with self.subTest(DeletePartialUploads=delete_partial):
                self.write_settings(delete_partial)
                proc = self.serve()
                before = self.settings_without_process_id()
                ftp = self.login()
                conn = ftp.transfercmd("STOR partial.bin")
                conn.sendall(data[:sent])
                self.assertTrue(wait_for(lambda: self.file_size("partial.bin") >= sent // 2, 10))
                self.kill(proc)
                conn.close()
                ftp.close()
                # What reached the file is a prefix of what was sent; nothing
                # ran to delete it.
                kept = self.host_file("partial.bin")
                self.assertGreater(len(kept), 0)
                self.assertEqual(kept, data[:len(kept)])

                self.serve()
                self.assertEqual(self.settings_without_process_id(), before)
                ftp = self.login()
                self.assertEqual(ftp.size("partial.bin"), len(kept))
                ftp.storbinary("STOR partial.bin", io.BytesIO(data[len(kept):]), rest=len(kept))
                self.assertEqual(self.host_file("partial.bin"), data)

                # The next upload that fails follows the setting again.
                conn = ftp.transfercmd("STOR aborted.bin")
                conn.sendall(data[:100000])
                self.assertTrue(wait_for(lambda: self.file_size("aborted.bin") == 100000, 10))
                # The data connection stays open until both replies are in:
                # a close first would end the upload well.
                ftp.putcmd("ABOR")
                self.assertEqual(reply(ftp)[:4], "426 ")
                self.assertEqual(reply(ftp)[:4], "226 ")
                conn.close()
                if delete_partial:
                    self.assertEqual(self.file_size("aborted.bin"), -1, "a failed upload stayed")
                else:
                    self.assertEqual(self.host_file("aborted.bin"), data[:100000])
                ftp.quit()
                for name in ("partial.bin", "aborted.bin"):
                    if self.file_size(name) >= 0:
                        os.unlink(os.path.join(self.home, name))

    def test_killed_during_a_download(self):
        self.write_settings(False)
        data = payload(16 << 20, seed=9)
        with open(os.path.join(self.home, "big.bin"), "wb") as f:
            f.write(data)
        proc = self.serve()
        before = self.settings_without_process_id()
        ftp = self.login()
        conn = ftp.transfercmd("RETR big.bin")
        got = b""
        while len(got) < (1 << 20):
            chunk = conn.recv(1 << 16)
            self.assertTrue(chunk, "download ended early")
            got += chunk
        self.kill(proc)
        conn.close()
        ftp.close()
        self.assertEqual(got, data[:len(got)])
        self.assertEqual(self.host_file("big.bin"), data)

        self.serve()
        self.assertEqual(self.settings_without_process_id(), before)
        out = io.BytesIO()
        ftp = self.login()
        self.assertTrue(ftp.retrbinary("RETR big.bin", out.write).startswith("226"))
        self.assertEqual(out.getvalue(), data)
        ftp.quit()

    def test_killed_during_settings_writes(self):
        self.write_settings(False, extra_users=EXTRA_USERS)
        rng = random.Random(33)
        password = "secret"
        folder = os.path.dirname(self.settings)
        cut_writes, leftovers = 0, []

        def temporary():
            return [n for n in os.listdir(folder) if n.startswith("VeltoDaemon.ini.tmp")]
        for round_ in range(6):
            with self.subTest(round=round_):
                proc = self.serve()
                before = self.settings_without_process_id()
                ftp = self.login(password)
                confirmed, asked = [password], []
                stop = threading.Event()

                def change_passwords():
                    # Each change rewrites the whole settings file.
                    for n in range(1000):
                        if stop.is_set():
                            return
                        new = "pw%d-%d" % (round_, n)
                        asked.append(new)
                        try:
                            reply = ftp.sendcmd('SITE PSWD "%s" "%s"' % (confirmed[-1], new))
                        except (ftplib.Error, OSError, EOFError):
                            return
                        if reply.startswith("230"):
                            confirmed.append(new)

                writer = threading.Thread(target=change_passwords)
                writer.start()
                self.assertTrue(wait_for(lambda: len(confirmed) > 3, 20), "no password change went through")
                # Killed while a rewrite has its temporary file out, when
                # one shows within a while; at a random moment otherwise.
                stale = set(temporary())
                wait_for(lambda: set(temporary()) - stale, rng.uniform(0.05, 1), step=0.0005)
                self.kill(proc)
                stop.set()
                writer.join(timeout=30)
                self.assertFalse(writer.is_alive())

                # The file is whole: every account is there, and bob's
                # password is one that was confirmed or still being set.
                after = self.settings_without_process_id()
                stored = after["USER=BOB|1"].pop("PASSWORD")
                before["USER=BOB|1"].pop("PASSWORD")
                self.assertEqual(after, before)
                self.assertIn(stored, confirmed + asked[-1:])
                password = stored
                cut_writes += bool(temporary())

                # The restart writes the file again (its ProcessID).
                proc = self.serve()
                self.login(password).quit()
                leftovers += temporary()
                self.kill(proc)
        # A rewrite cut short by a kill leaves its temporary file; the next
        # rewrite takes it away.
        self.assertEqual(leftovers, [], "%d of 6 kills cut a rewrite short" % cut_writes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
