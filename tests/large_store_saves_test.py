"""End-to-end at 100,000 accounts in the settings file: a Domain
administrator who saves accounts in a loop keeps no other session waiting,
and a save whose reply came is in the file even when the server is killed
right after the reply."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, per_build, free_port, port_listening, read_ini, wait_until  # noqa: E402
from velto_admin import AdminClient  # noqa: E402
from save_loop import save_loop  # noqa: E402

ACCOUNTS = per_build(100000, 60000)
LAST = "user%06d" % (ACCOUNTS - 1)


def write_large_settings(path, port, setup_port, accounts=ACCOUNTS, extra=()):
    """One domain with a Domain administrator "dom" and accounts
    user000000 ... (password pw-<name>), all at home in C:\\data; extra:
    more accounts as (name, their section's lines), listed last."""
    names = ["dom"] + ["user%06d" % i for i in range(accounts)]
    with open(path, "w") as f:
        f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n[DOMAINS]\n"
                "Domain1=127.0.0.1||%d|Large|1|1|0\n[Domain1]\nEncryptPasswords=FALSE\n"
                % (setup_port, port))
        f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(names + [n for n, _ in extra]))
        f.write("[USER=dom|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=Domain\n"
                "Access1=C:\\data|RWLCDP\n")
        for name in names[1:]:
            f.write("[USER=%s|1]\nPassword=pw-%s\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n" % (name, name))
        for name, lines in extra:
            f.write("[USER=%s|1]\n%s" % (name, lines))
    os.chmod(path, 0o600)


class LargeStoreSavesTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        os.makedirs(os.path.join(self.root, "drive", "data"))
        self.env["VELTO_DRIVES"] = "C=" + os.path.join(self.root, "drive")
        write_large_settings(self.settings, self.port, self.setup_port)
        self.scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)

    def start_large(self):
        proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)),
                        "the domain did not start listening")
        return proc

    def admin(self):
        client = AdminClient(self.port, "dom", "secret", timeout=60)
        self.addCleanup(client.close)
        self.assertEqual(client.level, 3)
        return client

    def test_saving_in_a_loop_keeps_other_sessions_answered(self):
        self.start_large()
        # At least 15 s and 5 saves: a loaded machine writes slower.
        result = save_loop(self.port, "dom", "secret", "user050000", "pw-user050000", 15, min_saves=5)
        print(result, file=sys.stderr)
        self.assertEqual(result["level"], 3)
        self.assertEqual(result["failures"], [])
        saves = result["saves"]
        self.assertGreaterEqual(saves, 5, "the administrator kept saving")
        # Before, every save rewrote the file on the server thread, which
        # answered at most two NOOPs while a save was in flight.
        self.assertGreater(result["noops_inside"], 2 * saves, "NOOPs answered during the saves: %r" % result)
        # The last password saved is the one stored.
        self.assertEqual(read_ini(self.settings)["USER=USER%06d|1" % (saves % 1000)]["PASSWORD"], "loop-%d" % saves)

    def test_a_kill_right_after_a_reply_loses_no_save(self):
        proc = self.start_large()
        admin = self.admin()
        # Each kind of save, as fast as the replies come; the server dies
        # right after the last reply.
        steps = [
            (("SETUSERSETUP", "User=fresh", "Password=new-one", "HomeDir=C:\\data", "Access=C:\\data|RL"),
             "200 User settings saved"),
            (("SETUSERSETUP", "User=user000123", "Password=changed"), "200 User settings saved"),
            (("SETUSERSETUP", "OldUser=user000200", "User=renamed200", "Password=renamed"),
             "200 User settings saved"),
            (("DELETEUSER", "User=%s" % LAST), "200 User deleted"),
            (("DELETEUSER", "User=user000007"), "200 User deleted"),
            (("SETUSERSETUP", "User=user000300", "Password=last"), "200 User settings saved"),
        ]
        for (command, *pairs), expected in steps:
            reply = admin.request(command, *self.scope, *pairs)
            self.assertEqual(reply[-1], expected, command)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)

        ini = read_ini(self.settings)
        users = [v.split("|")[0] for k, v in ini["DOMAIN1"].items() if k.startswith("USER")]
        self.assertEqual(len(users), ACCOUNTS + 1 - 2 + 1)
        self.assertEqual(ini["DOMAIN1"]["USER%d" % len(users)].split("|")[0], "fresh")
        self.assertEqual(ini["USER=FRESH|1"]["PASSWORD"], "new-one")
        self.assertEqual(ini["USER=USER000123|1"]["PASSWORD"], "changed")
        self.assertIn("renamed200", users)
        self.assertNotIn("user000200", users)
        self.assertEqual(ini["USER=RENAMED200|1"]["PASSWORD"], "renamed")
        for gone in (LAST, "user000007"):
            self.assertNotIn(gone, users)
            self.assertNotIn("USER=%s|1" % gone.upper(), ini)
        self.assertEqual(ini["USER=USER000300|1"]["PASSWORD"], "last")
        # The list has no gap: every account stays reachable.
        self.assertEqual(sorted(int(k[4:]) for k in ini["DOMAIN1"] if k.startswith("USER")),
                         list(range(1, len(users) + 1)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
