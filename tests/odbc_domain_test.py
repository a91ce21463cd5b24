"""A domain whose accounts live in an ODBC data source, against the real
server: over SQLite and over a PostgreSQL server of the test's own. Sessions
log in and are refused by what the rows say, change their password with
SITE PSWD, book quota and ratio credit, and log in with one-time passwords;
every change lands in the database. A data source that is down keeps the
domain offline and says why in the start-up log."""

import ftplib
import glob
import io
import os
import pwd
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, read_ini, wait_for, wait_until  # noqa: E402
import velto_admin  # noqa: E402
from user_change_loop import otp_md5  # noqa: E402,F401

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "odbc", "schema")
DRIVER_DIR = "/usr/lib/x86_64-linux-gnu/odbc"
TABLES = "ftp_users|ftp_groups|ftp_user_dirs|ftp_group_dirs|ftp_user_ips|ftp_group_ips"
COLUMNS = ("name|password|skey|home_dir|login_message|access_rule|disabled|need_secure|lock_home|"
           "hide_hidden|always_login|change_password|quota_enabled|max_logins_per_ip|speed_up|speed_down|"
           "max_logins|idle_timeout|session_timeout|ratio_up|ratio_down|ratio_credit|quota_used|quota_max|"
           "expires|admin_level|password_type|ratio_type|member_groups|notes|rule_index")
RIGHTS = "RWAMELCDP"


class SqliteDatabase:
    """A database file beside the test's other files."""
    driver_file = "libsqlite3odbc.so"

    def __init__(self, root):
        self.path = os.path.join(root, "accounts.db")

    def start(self):
        with open(os.path.join(SCHEMA_DIR, "sqlite.sql")) as f:
            schema = f.read()
        with sqlite3.connect(self.path) as db:
            db.executescript(schema)
        return ""

    def source_lines(self):
        return "Database=%s\nTimeout=2000\n" % self.path

    def run(self, sql, params=()):
        with sqlite3.connect(self.path) as db:
            return [tuple("" if v is None else str(v) for v in row) for row in db.execute(sql, params)]

    def stop(self):
        pass


class PostgresDatabase:
    """A cluster of the test's own on a free loopback port, trusted on it."""
    driver_file = "psqlodbca.so"

    def __init__(self, root):
        self.folder = tempfile.mkdtemp(prefix="velto-pg-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.proc = None
        self.user = None

    def start(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins or not shutil.which("psql"):
            return "PostgreSQL server or psql not installed"
        bin_dir = os.path.dirname(bins[-1])
        if os.geteuid() == 0:
            try:
                owner = pwd.getpwnam("postgres")
            except KeyError:
                return "running as root without a postgres user"
            os.chown(self.folder, owner.pw_uid, owner.pw_gid)
            self.user = "postgres"
        done = subprocess.run([os.path.join(bin_dir, "initdb"), "-D", self.data, "-U", "velto", "-E", "UTF8",
                               "--locale=C", "--auth=trust", "--no-sync"], user=self.user,
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            raise AssertionError("initdb failed")
        log = open(os.path.join(self.folder, "server.log"), "wb")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "postgres"), "-D", self.data, "-c",
                                      "listen_addresses=127.0.0.1", "-c", "port=%d" % self.port, "-c",
                                      "unix_socket_directories=" + self.folder, "-c", "fsync=off"],
                                     user=self.user, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        if not wait_until(lambda: port_listening(self.port) and self._answers(), ends=self.proc, step=0.1):
            raise AssertionError("the PostgreSQL server did not start")
        self._psql(["-f", os.path.join(SCHEMA_DIR, "postgresql.sql")])
        return ""

    def _answers(self):
        return subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "velto", "-d", "postgres",
                               "-c", "SELECT 1"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def _psql(self, args):
        done = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "velto", "-d", "postgres",
                               "-v", "ON_ERROR_STOP=1", "-At", "-F", "\t", *args],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        return done.stdout

    def source_lines(self):
        return "Servername=127.0.0.1\nPort=%d\nDatabase=postgres\nUsername=velto\n" % self.port

    def run(self, sql, params=()):
        for value in params:  # values of the tests' own, quoted plainly
            sql = sql.replace("?", "'%s'" % str(value).replace("'", "''"), 1)
        out = self._psql(["-c", sql])
        return [tuple(line.split("\t")) for line in out.splitlines() if line]

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)  # fast shutdown: the server's sessions end
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def start_database(test, database, sources):
    """Starts database (a class above) for test, a DaemonTestCase, and gives
    the test's servers an odbc.ini of its own: sources(db) returns its text,
    whose data sources name the driver VeltoDriver. Skips when the driver or
    the server is not installed; returns the started database."""
    driver = os.path.join(DRIVER_DIR, database.driver_file)
    if not os.path.exists(driver):
        test.skipTest("ODBC driver %s is not installed" % driver)
    db = database(test.root)
    test.addCleanup(db.stop)
    missing = db.start()
    if missing:
        test.skipTest(missing)
    with open(os.path.join(test.root, "odbcinst.ini"), "w") as f:
        f.write("[VeltoDriver]\nDriver=%s\n" % driver)
    with open(os.path.join(test.root, "odbc.ini"), "w") as f:
        f.write(sources(db))
    test.env["ODBCSYSINI"] = test.root
    test.env["ODBCINI"] = os.path.join(test.root, "odbc.ini")
    return db


class OdbcDomainCase:
    """The tests; each subclass names its database."""
    database = None

    def setUp(self):
        super().setUp()
        self.db = start_database(self, self.database, lambda db: (
            "[velto_e2e]\nDriver=VeltoDriver\n%s\n[velto_e2e_down]\nDriver=VeltoDriver\n"
            "Servername=127.0.0.1\nPort=1\nDatabase=%s\nNoCreat=1\n"
            % (db.source_lines(), os.path.join(self.root, "missing.db"))))
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        for name in ("bob", "otp", "carl", "quota", "ratio"):
            os.makedirs(os.path.join(self.drive, name))
            self.add_user(name)
        self.db.run("UPDATE ftp_users SET disabled = 1 WHERE name = 'carl'")
        self.db.run("UPDATE ftp_users SET password_type = 2 WHERE name = 'otp'")
        self.db.run("UPDATE ftp_users SET quota_enabled = 1, quota_max = 1000, quota_used = 0 WHERE name = 'quota'")
        self.db.run("UPDATE ftp_users SET ratio_type = 4, ratio_up = 1, ratio_down = 1, ratio_credit = 0 "
                    "WHERE name = 'ratio'")
        self.port = free_port()

    def add_user(self, name):
        self.db.run("INSERT INTO ftp_users (name, password, home_dir, access_rule, change_password, disabled, "
                    "password_type, ratio_type) VALUES (?, 'secret', ?, ?, 1, 0, 0, 0)",
                    (name.capitalize(), "C:\\" + name, "C:\\%s|%s" % (name, RIGHTS)))

    def serve(self, source="velto_e2e"):
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Data|1|0|1\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nODBCSource=%s||\nODBCTables=%s\nODBCColumns=%s\n"
                    % (self.port, source, TABLES, COLUMNS))
        self.start_and_wait_ready()

    def login(self, user, password="secret"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        return ftp

    def column(self, column, user):
        rows = self.db.run("SELECT %s FROM ftp_users WHERE name = ?" % column, (user,))
        return rows[0][0] if rows else None

    def test_logins_follow_the_rows(self):
        self.serve()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")
        ftp = self.login("BOB")  # the row says Bob
        ftp.storbinary("STOR hello.txt", io.BytesIO(b"hello"))
        with open(os.path.join(self.drive, "bob", "hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        ftp.quit()
        for user, password in (("bob", "wrong"), ("carl", "secret"), ("nobody", "secret")):
            with self.subTest(user=user), self.assertRaises(ftplib.error_perm) as refused:
                self.login(user, password)
            self.assertTrue(str(refused.exception).startswith("530"), refused.exception)

        # SITE PSWD writes the row; the old password is refused from then on.
        ftp = self.login("bob")
        self.assertEqual(ftp.sendcmd("SITE PSWD secret better"), "230 Password changed okay.")
        ftp.quit()
        self.assertEqual(self.column("password", "Bob"), "better")
        with self.assertRaises(ftplib.error_perm):
            self.login("bob", "secret")
        self.login("bob", "better").quit()

    def test_quota_and_credit_are_booked(self):
        self.serve()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")
        ftp = self.login("quota")
        ftp.storbinary("STOR a.bin", io.BytesIO(b"q" * 600))
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.storbinary("STOR b.bin", io.BytesIO(b"q" * 5000))
        self.assertTrue(str(refused.exception).startswith("452"), refused.exception)
        ftp.quit()
        self.assertTrue(wait_for(lambda: self.column("quota_used", "Quota") == "600", 5), self.column("quota_used", "Quota"))

        ftp = self.login("ratio")
        ftp.storbinary("STOR up.bin", io.BytesIO(b"u" * 300))
        ftp.quit()
        self.assertTrue(wait_for(lambda: float(self.column("ratio_credit", "Ratio") or 0) == 300.0, 5),
                        self.column("ratio_credit", "Ratio"))

    def test_one_time_passwords(self):
        self.serve()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")
        for round_ in range(2):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=20)
            self.addCleanup(ftp.close)
            challenge = ftp.sendcmd("USER otp")
            words = challenge.split()
            self.assertEqual(words[:3], ["331", "Response", "to"], challenge)
            self.assertEqual(words[3], "otp-md5", challenge)
            sequence, seed = int(words[4]), words[5]
            self.assertEqual(sequence, 999 - round_)
            self.assertTrue(ftp.sendcmd("PASS " + otp_md5(seed, "secret", sequence)).startswith("230"))
            ftp.quit()
            # The state the login left is the row's.
            state = self.column("skey", "Otp").split()
            self.assertEqual(state[3], str(sequence - 1), state)
            self.assertEqual(state[2], otp_md5(seed, "secret", sequence), state)

    def test_a_data_source_that_is_down_keeps_the_domain_offline(self):
        self.serve("velto_e2e_down")
        self.assertTrue(wait_for(lambda: any("PROBLEM: ODBC database error, message: " in line
                                             for line in self.startup_lines()), 10), self.startup_lines())
        # The domain listens and turns every client away.
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")
        ftp = ftplib.FTP()
        self.addCleanup(ftp.close)
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.connect("127.0.0.1", self.port, timeout=20)
        self.assertTrue(str(refused.exception).startswith("421"), refused.exception)

    def test_a_domain_moves_into_the_database_and_back(self):
        for table in TABLES.split("|"):
            self.db.run("DELETE FROM %s" % table)
        accounts = ""
        for n, (name, level) in enumerate((("admin", "System"), ("bob", "None")), 1):
            accounts += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\%s\nMaintenance=%s\nNote1=moved along\n"
                         "Access1=C:\\%s|%s\n" % (name, name, level, name, RIGHTS))
        os.makedirs(os.path.join(self.drive, "admin"))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=admin|1|0\nUser2=bob|1|0\nGroup1=staff\n"
                    "%s[GROUP=staff|1]\nAccess1=C:\\pub|RL\n" % (self.port, accounts))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")

        def move(kind):
            admin = velto_admin.connect(self, self.port, "admin")
            return admin.request("SETDOMAIN", "Domain=Files|127.0.0.1|%d|1|%d|0" % (self.port, kind),
                                 "ODBCSource=velto_e2e||", "ODBCTables=" + TABLES, "ODBCColumns=" + COLUMNS)

        self.assertEqual(move(3), ["220 Domain settings saved"])
        self.assertEqual(self.db.run("SELECT name, notes FROM ftp_users ORDER BY name"),
                         [("admin", "moved along"), ("bob", "moved along")])
        self.assertEqual(self.db.run("SELECT name FROM ftp_groups"), [("staff",)])
        settings = read_ini(self.settings)
        self.assertNotIn("USER=BOB|1", settings)
        self.assertTrue(settings["DOMAIN1"]["ODBCSOURCE"].startswith("velto_e2e|"), settings["DOMAIN1"])
        ftp = self.login("bob")
        ftp.storbinary("STOR moved.txt", io.BytesIO(b"in the database"))
        ftp.quit()
        self.assertTrue(os.path.exists(os.path.join(self.drive, "bob", "moved.txt")))
        # The database holds the accounts now: one made there logs in.
        os.makedirs(os.path.join(self.drive, "zed"))
        self.add_user("zed")
        self.login("zed").quit()

        self.assertEqual(move(1), ["220 Domain settings saved"])
        self.assertEqual(self.db.run("SELECT name FROM ftp_users"), [])
        self.assertEqual(self.db.run("SELECT name FROM ftp_groups"), [])
        settings = read_ini(self.settings)
        self.assertEqual(settings["USER=ZED|1"]["PASSWORD"], "secret")
        self.assertIn("GROUP=STAFF|1", settings)
        self.login("zed").quit()
        self.login("bob").quit()

    def test_cached_accounts_follow_a_move_and_a_new_lifetime(self):
        """An account cached before its domain moves into the database, or
        before the domain's cache lifetime changes, follows a password
        changed in the database within the new lifetime."""
        for table in TABLES.split("|"):
            self.db.run("DELETE FROM %s" % table)
        accounts = ""
        for name, level in (("admin", "System"), ("bob", "None")):
            os.makedirs(os.path.join(self.drive, name), exist_ok=True)
            accounts += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\%s\nMaintenance=%s\nAccess1=C:\\%s|%s\n"
                         % (name, name, level, name, RIGHTS))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=admin|1|0\nUser2=bob|1|0\n%s"
                    % (self.port, accounts))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")
        lifetime = 15  # the least a domain takes

        def logs_in(password):
            try:
                self.login("bob", password).quit()
                return True
            except ftplib.error_perm:
                return False

        def follows(password):
            began = time.monotonic()
            self.assertTrue(wait_for(lambda: logs_in(password), lifetime + 10, step=1),
                            "the new password is refused %.0f s after the change" % (time.monotonic() - began))

        self.login("bob").quit()  # cached for the settings file's 36000 s
        admin = velto_admin.connect(self, self.port, "admin")
        self.assertEqual(admin.request("SETDOMAIN", "Domain=Files|127.0.0.1|%d|1|3|0" % self.port,
                                       "CacheTTL=%d" % lifetime, "ODBCSource=velto_e2e||",
                                       "ODBCTables=" + TABLES, "ODBCColumns=" + COLUMNS),
                         ["220 Domain settings saved"])
        self.db.run("UPDATE ftp_users SET password = 'better' WHERE name = 'bob'")
        follows("better")

        # Cached under a long lifetime, then the lifetime is made short.
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        admin = velto_admin.connect(self, self.port, "admin")
        self.assertEqual(admin.request("SETDOMAINSETUP", *scope, "CacheTTL=36000"), ["220 Domain settings saved"])
        self.login("bob", "better").quit()
        self.assertEqual(admin.request("SETDOMAINSETUP", *scope, "CacheTTL=%d" % lifetime),
                         ["220 Domain settings saved"])
        self.db.run("UPDATE ftp_users SET password = 'best' WHERE name = 'bob'")
        follows("best")


class SqliteDomainTest(OdbcDomainCase, DaemonTestCase):
    database = SqliteDatabase


class PostgresDomainTest(OdbcDomainCase, DaemonTestCase):
    database = PostgresDatabase


if __name__ == "__main__":
    unittest.main()
