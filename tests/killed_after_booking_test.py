"""The server killed (SIGKILL) right after a 226 that reported a quota or
credit booking: after the restart the settings file holds what the 226
reported, for uploads booking disk quota, uploads earning ratio credit and
downloads spending it."""

import io
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, read_ini, wait_for, wait_until  # noqa: E402

RIGHTS = "RWAMELCDP"
# Enough accounts that each booking rewrites a settings file of some kBytes.
EXTRA_USERS = 10
UPLOAD = bytes(range(256)) * 4096  # 1 MB


def reported(reply, pattern):
    """The number the 226's line matching pattern reports."""
    found = re.search(pattern, reply)
    if not found:
        raise AssertionError("no %r in %r" % (pattern, reply))
    return int(found.group(1))


class KilledAfterBookingTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + drive
        users = {"quota": "DiskQuota=1|104857600|0\nChangePassword=1\n", "credit": "Ratios=BytesOverall|1|1|0.000000\n"}
        users.update(("user%02d" % n, "") for n in range(EXTRA_USERS))
        text = ("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                "[Domain1]\nEncryptPasswords=FALSE\n" % self.port)
        text += "".join("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(users))
        for name, keys in users.items():
            os.makedirs(os.path.join(drive, name))
            text += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\%s\nAccess1=C:\\%s|%s\n%s"
                     % (name, name, name, RIGHTS, keys))
        with open(self.settings, "w") as f:
            f.write(text)

    def booked_then_killed(self, user, command):
        """Starts the server, runs command (a function of the logged-in
        session returning the 226) as user, kills the server right after
        the 226 and returns it with the settings file as the kill left it."""
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        reply = command(self.open_ftp(user, "secret"))
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
        self.assertTrue(reply.startswith("226"), reply)
        return reply, read_ini(self.settings)

    def test_quota_booked_in_a_226_survives_a_kill(self):
        # A whole block books its own size; a small file and a block's tail
        # book a reserve ahead that the store counts as used.
        total = 0
        for n, size in enumerate([len(UPLOAD), 10000, len(UPLOAD) + 12345]):
            with self.subTest(size=size):
                data = (UPLOAD * 2)[:size]
                reply, ini = self.booked_then_killed(
                    "quota", lambda ftp: ftp.storbinary("STOR up%d.bin" % n, io.BytesIO(data)))
                total += size
                used = int(ini["USER=QUOTA|1"]["DISKQUOTA"].split("|")[2])
                self.assertEqual(used, total, "the store holds the bytes stored, no reserve")
                self.assertEqual(used // 1024, reported(reply, r"Used disk quota (\d+) kBytes"))

    def test_credit_booked_in_a_226_survives_a_kill(self):
        steps = [("earned", lambda ftp: ftp.storbinary("STOR up.bin", io.BytesIO(UPLOAD))),
                 ("earned again", lambda ftp: ftp.storbinary("STOR up2.bin", io.BytesIO(UPLOAD))),
                 ("spent", lambda ftp: ftp.retrbinary("RETR up.bin", lambda block: None))]
        for what, command in steps:
            with self.subTest(credit=what):
                reply, ini = self.booked_then_killed("credit", command)
                credit = float(ini["USER=CREDIT|1"]["RATIOS"].split("|")[3])
                self.assertEqual(int(credit / 1024), reported(reply, r"ratio credit (\d+) kBytes"))
        self.assertEqual(int(credit), len(UPLOAD), "two uploads earned, one download spent")

    def test_an_abort_is_answered_after_the_upload_it_ends(self):
        # The upload's 426 waits for its booking; the ABOR's 226 follows it.
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        ftp = self.open_ftp("quota", "secret")
        home = os.path.join(self.root, "drive", "quota")
        for n in range(3):
            with self.subTest(abort=n):
                conn = ftp.transfercmd("STOR aborted%d.bin" % n)
                conn.sendall(UPLOAD[:300000])
                self.assertTrue(wait_for(
                    lambda: os.path.exists(os.path.join(home, "aborted%d.bin" % n))
                    and os.path.getsize(os.path.join(home, "aborted%d.bin" % n)) == 300000, 10))
                ftp.putcmd("ABOR")
                self.assertEqual(ftp.getmultiline()[:3], "426")
                self.assertEqual(ftp.getmultiline()[:3], "226")
                conn.close()
                self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")

    def test_replies_keep_command_order_with_two_disk_waits_open(self):
        # The upload's 226 waits for its quota booking, the SITE PSWD sent
        # right behind it (no reply awaited) for the new password: each
        # reply comes in command order, and the NOOP's after both.
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")
        ftp = self.open_ftp("quota", "secret")
        for n in range(3):
            with self.subTest(upload=n):
                conn = ftp.transfercmd("STOR order%d.bin" % n)
                conn.sendall(UPLOAD)
                conn.close()
                ftp.putcmd('SITE PSWD "%s" "changed-%d"' % ("secret" if n == 0 else "changed-%d" % (n - 1), n))
                ftp.putcmd("NOOP")
                self.assertEqual([ftp.getmultiline()[:3] for _ in range(3)], ["226", "230", "200"])
        self.assertEqual(read_ini(self.settings)["USER=QUOTA|1"]["PASSWORD"], "changed-2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
