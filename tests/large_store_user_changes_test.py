"""End-to-end at 100,000 accounts in the settings file: a user who changes
his password in a loop (SITE PSWD) and one-time-password logins in a loop
(each stores the challenge and then the spent password) keep no other
session waiting, and a change whose 2xx came is in the file even when the
server is killed right after that reply."""

import ftplib
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, per_build, free_port, port_listening, read_ini, wait_until  # noqa: E402
from large_store_saves_test import write_large_settings  # noqa: E402
from user_change_loop import change_loop, otp_login  # noqa: E402

ACCOUNTS = per_build(100000, 60000)
PROBE = "user050000"
OWN_CHANGES = (("bob", "Password=secret\nChangePassword=1\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n"),
               ("otp", "Password=secret\nPasswordType=OTP S/KEY MD5\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n"))
# A new one-time-password sequence names this number first; each login
# takes one off.
FIRST_SEQUENCE = 999


def otp_sequence(ini):
    """The sequence number the next challenge of "otp" names."""
    return int(ini["USER=OTP|1"]["SKEYVALUES"].split()[3])


class LargeStoreUserChangesTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        os.makedirs(os.path.join(self.root, "drive", "data"))
        self.env["VELTO_DRIVES"] = "C=" + os.path.join(self.root, "drive")
        write_large_settings(self.settings, self.port, self.setup_port, ACCOUNTS, extra=OWN_CHANGES)

    def start_large(self):
        proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)),
                        "the domain did not start listening")
        return proc

    def kill(self, proc):
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)

    def assert_loop_keeps_others_answered(self, kind):
        self.start_large()
        # At least 15 s and 5 changes: a loaded machine writes slower.
        result = change_loop(self.port, kind, PROBE, "pw-" + PROBE, 15, min_changes=5)
        print(kind, result, file=sys.stderr)
        self.assertEqual(result["failures"], [])
        changes = result["changes"]
        self.assertGreaterEqual(changes, 5, "the user kept changing")
        # Before, every change rewrote the file on the server thread, which
        # answered at most two NOOPs while a change was in flight.
        self.assertGreater(result["noops_inside"], 2 * changes, "NOOPs answered during the changes: %r" % result)
        return changes

    def test_password_changes_in_a_loop_keep_other_sessions_answered(self):
        changes = self.assert_loop_keeps_others_answered("pswd")
        self.assertEqual(read_ini(self.settings)["USER=BOB|1"]["PASSWORD"], "loop-%d" % changes)

    def test_one_time_password_logins_in_a_loop_keep_other_sessions_answered(self):
        logins = self.assert_loop_keeps_others_answered("otp")
        self.assertEqual(otp_sequence(read_ini(self.settings)), FIRST_SEQUENCE - logins)

    def test_a_kill_right_after_a_2xx_loses_no_change(self):
        # Each round ends with another kind of reply; the server dies right
        # after it, and what each 2xx told of is in the file.
        password, logins = "secret", 0
        for last in ("pswd", "otp"):
            with self.subTest(last=last):
                proc = self.start_large()
                bob, otp = ftplib.FTP(), ftplib.FTP()
                self.addCleanup(bob.close)
                self.addCleanup(otp.close)
                bob.connect("127.0.0.1", self.port, timeout=60)
                bob.login("bob", password)
                steps = ["otp", "pswd", "otp", "pswd"]
                if last == "otp":
                    steps.append("otp")
                for step in steps:
                    if step == "pswd":
                        new = "pw-%s-%d" % (last, logins)
                        reply = bob.sendcmd('SITE PSWD "%s" "%s"' % (password, new))
                        self.assertTrue(reply.startswith("2"), reply)
                        password = new
                    else:
                        otp.close()
                        otp.connect("127.0.0.1", self.port, timeout=60)
                        reply = otp_login(otp)
                        self.assertTrue(reply.startswith("230"), reply)
                        logins += 1
                self.kill(proc)
                ini = read_ini(self.settings)
                self.assertEqual(ini["USER=BOB|1"]["PASSWORD"], password)
                self.assertEqual(otp_sequence(ini), FIRST_SEQUENCE - logins)


if __name__ == "__main__":
    unittest.main(verbosity=2)
