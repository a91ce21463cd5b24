"""Two servers, each with its own settings file, program folder and runtime
folder, serve the same ODBC domain from one PostgreSQL database of the
test's own. What one server writes the other takes up: an account made on
one logs in on the other, a password changed on one is refused under its
old value on the other once the account cache's lifetime has passed, and
quota booked on one counts on the other. What both book on one account
(quota used, ratio credit, one-time passwords) adds up in its row, whatever
either server holds in its account cache."""

import ftplib
import io
import os
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from odbc_domain_test import COLUMNS, RIGHTS, TABLES, PostgresDatabase, otp_md5, start_database  # noqa: E402
import velto_admin  # noqa: E402
from velto_e2e import DaemonTestCase, free_port, perf_block_path, port_listening, wait_for, wait_until  # noqa: E402


# The shortest account-cache lifetime a domain takes, in seconds.
CACHE_TTL = 15
# The account that books on both servers: its quota never runs out, its
# bytes-overall ratio credits every byte stored and charges every byte
# fetched, and it starts with this much credit and a file of SEED bytes to
# fetch that it did not store.
START_CREDIT = 100000
SEED = 700


class ScaleOutTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.db = start_database(self, PostgresDatabase,
                                 lambda db: "[velto_shared]\nDriver=VeltoDriver\n%s" % db.source_lines())
        # Both servers see the same drive, as servers sharing a file store do.
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        for name in ("admin", "bob", "quota", "ann", "book", "otp"):
            os.makedirs(os.path.join(self.drive, name))
        for name in ("admin", "bob", "quota", "book", "otp"):
            self.add_user(name)
        self.db.run("UPDATE ftp_users SET admin_level = 1 WHERE name = 'Admin'")
        self.db.run("UPDATE ftp_users SET quota_enabled = 1, quota_max = 1000, quota_used = 0 WHERE name = 'Quota'")
        self.db.run("UPDATE ftp_users SET quota_enabled = 1, quota_max = 1000000000, quota_used = 0, ratio_type = 4, "
                    "ratio_up = 1, ratio_down = 1, ratio_credit = %d WHERE name = 'Book'" % START_CREDIT)
        self.db.run("UPDATE ftp_users SET password_type = 2 WHERE name = 'Otp'")
        with open(os.path.join(self.drive, "book", "seed.bin"), "wb") as f:
            f.write(b"s" * SEED)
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
        self.assertTrue(wait_until(lambda: port_listening(port)), "server %d not listening" % n)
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
        # The cached copy may serve the old password until its lifetime
        # ends; the deadline only catches a copy kept for ever.
        self.assertTrue(wait_for(lambda: self.refused(1, "bob", "secret"), CACHE_TTL * 8, step=1),
                        "server 1 still takes the old password")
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

    def book_settles(self, stored, fetched):
        """Waits until Book's row holds what was stored and fetched; returns
        the row's quota used and credit as they stood last."""
        want = (stored, START_CREDIT + stored - fetched)
        last = []

        def settled():
            row = self.db.run("SELECT quota_used, ratio_credit FROM ftp_users WHERE name = 'Book'")[0]
            last[:] = [int(row[0] or 0), float(row[1] or 0)]
            return tuple(last) == want
        wait_for(settled, 10, step=0.2)
        return tuple(last)

    def stored_on_drive(self):
        folder = os.path.join(self.drive, "book")
        return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if n != "seed.bin")

    def test_alternating_uploads_and_downloads_add_up(self):
        # Each server holds the account in its cache before the first booking.
        for server in range(2):
            self.login(server, "book").quit()
        stored = fetched = 0
        for i, size in enumerate((500, 1000, 2000, 3000, 4000, 250)):
            with self.subTest(transfer=i):
                ftp = self.login(i % 2, "book")
                ftp.storbinary("STOR up%d.bin" % i, io.BytesIO(b"b" * size))
                stored += size
                if i % 3 == 1:
                    ftp.retrbinary("RETR seed.bin", lambda data: None)
                    fetched += SEED
                ftp.quit()
        self.assertEqual(self.stored_on_drive(), stored)
        self.assertEqual(self.book_settles(stored, fetched), (stored, START_CREDIT + stored - fetched))

    def test_parallel_uploads_and_downloads_add_up(self):
        clients, rounds = 4, 5
        totals = []
        errors = []

        def client(server, n):
            stored = fetched = 0
            try:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.ports[server], timeout=30)
                ftp.login("book", "secret")
                for r in range(rounds):
                    size = 100 + (server * 997 + n * 131 + r * 53) % 1900
                    ftp.storbinary("STOR p%d-%d-%d.bin" % (server, n, r), io.BytesIO(b"p" * size))
                    stored += size
                    if (n + r) % 2:
                        ftp.retrbinary("RETR seed.bin", lambda data: None)
                        fetched += SEED
                ftp.quit()
            except Exception as failure:  # reported below, with the rest
                errors.append("server %d client %d: %r" % (server, n, failure))
            totals.append((stored, fetched))

        threads = [threading.Thread(target=client, args=(server, n)) for server in range(2) for n in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(errors, [])
        self.assertEqual(len(totals), 2 * clients)
        stored = sum(t[0] for t in totals)
        fetched = sum(t[1] for t in totals)
        self.assertEqual(self.stored_on_drive(), stored)
        self.assertEqual(self.book_settles(stored, fetched), (stored, START_CREDIT + stored - fetched))

    def test_an_administrators_save_keeps_what_the_other_server_booked(self):
        # Server 1 holds the account in its cache; server 0 books 600 bytes.
        self.login(1, "book").quit()
        ftp = self.login(0, "book")
        ftp.storbinary("STOR a.bin", io.BytesIO(b"a" * 600))
        ftp.quit()
        self.assertEqual(self.book_settles(600, 0), (600, START_CREDIT + 600))
        # A save on server 1 that leaves the figures alone writes neither back.
        admin = velto_admin.connect(self, self.ports[1], "admin")
        reply = admin.request("SETUSERSETUP", "IP=127.0.0.1", "PortNo=%d" % self.ports[1], "User=book",
                              "LoginMesFile=C:\\book\\welcome.txt")
        self.assertEqual(reply, ["200-User=book", "200 User settings saved"])
        self.assertEqual(self.column("login_message", "Book"), "C:\\book\\welcome.txt")
        self.assertEqual(self.book_settles(600, 0), (600, START_CREDIT + 600))

    def otp_challenge(self, server):
        """A control connection to server after USER otp, and the sequence
        and seed its challenge names."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports[server], timeout=20)
        self.addCleanup(ftp.close)
        words = ftp.sendcmd("USER otp").split()
        self.assertEqual(words[:4], ["331", "Response", "to", "otp-md5"], words)
        return ftp, int(words[4]), words[5]

    def otp_answer(self, ftp, response):
        """True when PASS response logs in, False when it is refused with 530."""
        try:
            reply = ftp.sendcmd("PASS " + response)
        except ftplib.error_perm as refusal:
            self.assertTrue(str(refusal).startswith("530"), refusal)
            return False
        self.assertTrue(reply.startswith("230"), reply)
        return True

    def test_a_one_time_password_works_once_across_both(self):
        # Server 1 logs in first and so holds the account in its cache.
        ftp, sequence, seed = self.otp_challenge(1)
        self.assertTrue(self.otp_answer(ftp, otp_md5(seed, "secret", sequence)))
        ftp.quit()
        ftp, sequence, seed = self.otp_challenge(0)
        spent = otp_md5(seed, "secret", sequence)
        self.assertTrue(self.otp_answer(ftp, spent))
        ftp.quit()
        # The password just spent on server 0 is refused on both at once.
        for server in (1, 0):
            with self.subTest(server=server):
                ftp, _, _ = self.otp_challenge(server)
                self.assertFalse(self.otp_answer(ftp, spent))
                ftp.close()
        # The next one works, once.
        ftp, sequence, seed = self.otp_challenge(1)
        self.assertEqual(sequence, int(self.column("skey", "Otp").split()[3]))
        following = otp_md5(seed, "secret", sequence)
        self.assertTrue(self.otp_answer(ftp, following))
        ftp.quit()
        ftp, _, _ = self.otp_challenge(0)
        self.assertFalse(self.otp_answer(ftp, following))

    def test_one_challenge_answered_on_both_logs_in_once(self):
        # Both servers hold the account in their caches, with the state of its
        # row: a login on server 0, then a wrong answer on server 1 (which
        # leaves the sequence where it was).
        ftp, sequence, seed = self.otp_challenge(0)
        self.assertTrue(self.otp_answer(ftp, otp_md5(seed, "secret", sequence)))
        ftp.quit()
        ftp, _, _ = self.otp_challenge(1)
        self.assertFalse(self.otp_answer(ftp, "0000000000000000"))
        ftp.close()
        first, sequence, seed = self.otp_challenge(0)
        answer = otp_md5(seed, "secret", sequence)
        second = ftplib.FTP()
        second.connect("127.0.0.1", self.ports[1], timeout=20)
        self.addCleanup(second.close)
        # Server 1 either says the account is held by the other session, or
        # names the same challenge; the one answer then logs in once.
        try:
            reply = second.sendcmd("USER otp")
        except ftplib.error_temp as held:
            reply = str(held)
        logins = [self.otp_answer(first, answer)]
        if reply.startswith("331"):
            logins.append(self.otp_answer(second, answer))
        else:
            self.assertTrue(reply.startswith("431"), reply)
        self.assertEqual(logins.count(True), 1, logins)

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
