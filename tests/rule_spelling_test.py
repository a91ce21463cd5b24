"""Refusing access rules in the spellings a hand-written settings file or a
database row may hold (a trailing backslash, a doubled one, a "." name,
forward slashes) refuse what they name to the session, as the domain's
reach reads them: from the settings file and from an ODBC row (SQLite)
alike, a download of the refused file is 550 while the rest of the folder
stays open."""

import ftplib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_until  # noqa: E402
from odbc_domain_test import COLUMNS, TABLES, SqliteDatabase, start_database  # noqa: E402

# Account name, the refusing rule as written, the folder it refuses.
SPELLINGS = (
    ("trailing", "C:\\d1\\private\\|", "private"),
    ("doubled", "C:\\d1\\\\private|", "private"),
    ("dotted", "C:\\d1\\.\\listonly|L", "listonly"),
    ("slashes", "C:/d1/private|", "private"),
)
GRANT = "C:\\d1|RLP"


class RuleSpellingCase:
    """The checks; each subclass says where the accounts are kept."""

    def setUp(self):
        super().setUp()
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        for folder in ("private", "listonly"):
            os.makedirs(os.path.join(self.drive, "d1", folder))
            with open(os.path.join(self.drive, "d1", folder, "secret.txt"), "wb") as f:
                f.write(b"refused")
        with open(os.path.join(self.drive, "d1", "pub.txt"), "wb") as f:
            f.write(b"open")
        self.port = free_port()

    def serve(self, domain_keys="", accounts=""):
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Spell|1|0|%d\n"
                    "[Domain1]\nEncryptPasswords=FALSE\n%s%s" % (self.port, self.kind, domain_keys, accounts))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")

    def test_a_refusing_rule_holds_in_every_spelling(self):
        self.serve_accounts()
        for name, rule, folder in SPELLINGS:
            with self.subTest(rule=rule):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=20)
                self.addCleanup(ftp.close)
                ftp.login(name, "secret")
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.retrbinary("RETR %s/secret.txt" % folder, io.BytesIO().write)
                self.assertTrue(str(refused.exception).startswith("550"), refused.exception)
                got = io.BytesIO()
                ftp.retrbinary("RETR pub.txt", got.write)
                self.assertEqual(got.getvalue(), b"open")
                if rule.endswith("|L"):
                    # The rule is the one in force there: it lists.
                    self.assertEqual([os.path.basename(n) for n in ftp.nlst(folder)], ["secret.txt"])
                ftp.quit()


class SettingsFileTest(RuleSpellingCase, DaemonTestCase):
    kind = 0

    def serve_accounts(self):
        listed = "".join("User%d=%s|1|0\n" % (n, name) for n, (name, _, _) in enumerate(SPELLINGS, 1))
        sections = "".join("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\d1\nAccess1=%s\nAccess2=%s\n"
                           % (name, rule, GRANT) for name, rule, _ in SPELLINGS)
        self.serve(listed, sections)


class OdbcRowTest(RuleSpellingCase, DaemonTestCase):
    kind = 1

    def serve_accounts(self):
        db = start_database(self, SqliteDatabase, lambda db: "[velto_e2e]\nDriver=VeltoDriver\n" + db.source_lines())
        for name, rule, _ in SPELLINGS:
            db.run("INSERT INTO ftp_users (name, password, home_dir, access_rule, disabled) "
                   "VALUES (?, 'secret', 'C:\\d1', ?, 0)", (name, rule))
            db.run("INSERT INTO ftp_user_dirs (name, access_rule, rule_index) VALUES (?, ?, 1)", (name, GRANT))
        self.serve("ODBCSource=velto_e2e||\nODBCTables=%s\nODBCColumns=%s\n" % (TABLES, COLUMNS))


if __name__ == "__main__":
    unittest.main()
