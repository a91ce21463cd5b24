"""Two servers, each with its own settings file, program folder and runtime
folder, serve the same ODBC domain from one PostgreSQL database of the
test's own. What one server writes the other takes up: an account made on
one logs in on the other, a password changed on one is refused under its
old value on the other once the account cache's lifetime has passed, and
quota booked on one counts on the other."""

import ftplib
import io
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from odbc_domain_test import COLUMNS, RIGHTS, TABLES, PostgresDatabase, start_database  # noqa: E402
import velto_admin  # noqa: E402
from velto_e2e import DaemonTestCase, free_port, perf_block_path, port_listening, wait_for  # noqa: E402

# The shortest account-cache lifetime a domain takes, in seconds.
CACHE_TTL = 15


class ScaleOutTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.db = start_database(self, PostgresDatabase,
                                 lambda db: "[velto_shared]\nDriver=VeltoDriver\n%s" % db.source_lines())
        # Both servers see the same drive, as servers sharing a file store do.
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        for name in ("admin", "bob", "quota", "ann"):
            os.makedirs(os.path.join(self.drive, name))
        for name in ("admin", "bob", "quota"):
            self.add_user(name)
        self.db.run("UPDATE ftp_users SET admin_level = 1 WHERE name = 'Admin'")
        self.db.run("UPDATE ftp_users SET quota_enabled = 1, quota_max = 1000, quota_used = 0 WHERE name = 'Quota'")
        self.ports = [self.serve(n) for n in range(2)]

    def add_user(self, name, password="secret"):
        self.db.run("INSERT INTO ftp_users (name, password, home_dir, access_rule, change_password, disabled, "
                    "password_type, ratio_type) VALUES (?, ?, ?, ?, 1, 0, 0, 0)",
                    (name.capitalize(), password, "C:\\" + name, "C:\\%s|%s" % (name, RIGHTS)))

    def serve(self, n):
        """Starts server n from a program folder, settings file and runtime
        folder of its own; returns the port its copy of the domain listens on."""
        bin_dir = os.path.join(self.root, "server%d" % n)
        os.mkdir(bin_dir)
        program = os.path.join(bin_dir, "VeltoDaemon")
        shutil.copy2(self.program, program)
        port = free_port()
        settings = os.path.join(bin_dir, "VeltoDaemon.ini")
        with open(settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Shared|1|0|1\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nCacheTTL=%d\n"
                    "ODBCSource=velto_shared||\nODBCTables=%s\nODBCColumns=%s\n"
                    % (free_port(), port, CACHE_TTL, TABLES, COLUMNS))
        env = dict(self.env)
        env["VELTO_RUNTIME_DIR"] = os.path.join(self.root, "run%d" % n)
        out = open(os.path.join(self.root, "stdout-server%d.txt" % n), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([program], cwd=bin_dir, env=env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        block = perf_block_path(env["VELTO_RUNTIME_DIR"])
        self.assertTrue(wait_for(lambda: self.process_id_key(settings) == str(proc.pid) and os.path.exists(block),
                                 10), "server %d did not come up" % n)
        self.assertTrue(wait_for(lambda: port_listening(port), 10, step=0.1), "server %d not listening" % n)
        return port

    def login(self, server, user, password="secret"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports[server], timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        return ftp

    def refused(self, server, user, password):
        try:
            self.login(server, user, password).quit()
        except ftplib.error_perm as refusal:
            self.assertTrue(str(refusal).startswith("530"), refusal)
            return True
        return False

    def column(self, column, user):
        rows = self.db.run("SELECT %s FROM ftp_users WHERE name = ?" % column, (user,))
        return rows[0][0] if rows else None

    def test_an_account_made_in_the_database_logs_in_on_both(self):
        self.add_user("ann", "hello")
        for server in range(2):
            with self.subTest(server=server):
                ftp = self.login(server, "ann", "hello")
                ftp.storbinary("STOR from%d.txt" % server, io.BytesIO(b"hi"))
                ftp.quit()
        self.assertEqual(sorted(os.listdir(os.path.join(self.drive, "ann"))), ["from0.txt", "from1.txt"])

    def test_a_password_changed_on_one_is_refused_on_the_other_after_the_cache_lifetime(self):
        # Server 1 has the account in its cache before the change.
        self.login(1, "bob").quit()
        ftp = self.login(0, "bob")
        self.assertEqual(ftp.sendcmd("SITE PSWD secret better"), "230 Password changed okay.")
        ftp.quit()
        self.assertEqual(self.column("password", "Bob"), "better")
        self.assertTrue(self.refused(0, "bob", "secret"))
        changed = time.monotonic()
        # The cached copy may serve the old password until its lifetime ends,
        # never much longer.
        self.assertTrue(wait_for(lambda: self.refused(1, "bob", "secret"), CACHE_TTL + 20, step=1),
                        "server 1 still takes the old password")
        self.assertLess(time.monotonic() - changed, CACHE_TTL + 20)
        self.login(1, "bob", "better").quit()

    def test_quota_booked_on_one_counts_on_the_other(self):
        ftp = self.login(0, "quota")
        ftp.storbinary("STOR a.bin", io.BytesIO(b"q" * 600))
        ftp.quit()
        self.assertTrue(wait_for(lambda: self.column("quota_used", "Quota") == "600", 5),
                        self.column("quota_used", "Quota"))
        ftp = self.login(1, "quota")
        # 600 booked on server 0 plus 500 would pass the 1000 allowed.
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.storbinary("STOR b.bin", io.BytesIO(b"q" * 500))
        self.assertTrue(str(refused.exception).startswith("452"), refused.exception)
        ftp.storbinary("STOR c.bin", io.BytesIO(b"q" * 300))
        ftp.quit()
        self.assertTrue(wait_for(lambda: self.column("quota_used", "Quota") == "900", 5),
                        self.column("quota_used", "Quota"))

    def test_an_account_made_through_one_servers_administration_logs_in_on_the_other(self):
        admin = velto_admin.connect(self, self.ports[0], "admin")
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.ports[0])
        reply = admin.request("SETUSERSETUP", *scope, "User=ann", "Password=made", "HomeDir=C:\\ann",
                              "Access=C:\\ann|RWLP")
        self.assertEqual(reply, ["200-User=ann", "200 User settings saved"])
        self.assertEqual(self.column("password", "ann"), "made")
        ftp = self.login(1, "ann", "made")
        ftp.storbinary("STOR made.txt", io.BytesIO(b"made"))
        ftp.quit()
        self.assertTrue(os.path.exists(os.path.join(self.drive, "ann", "made.txt")))


if __name__ == "__main__":
    unittest.main()
