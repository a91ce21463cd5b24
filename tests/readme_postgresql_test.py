"""The README's ODBC steps run as written: the PostgreSQL cluster made from
no database server, its odbc.ini data source, and the worked move of a
settings-file domain into that database, which leaves the domain with the
account-cache lifetime the request sets. Only the cluster's folder and port
are this test's own; the cluster stops when the test ends."""

import ftplib
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, free_port, indented_block_after,  # noqa: E402
                       port_listening, read_ini, wait_until)

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


class ReadmePostgresqlTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.readme = f.read()
        if os.geteuid() != 0:
            self.skipTest("the README's steps run as root")
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            self.skipTest("PostgreSQL is not installed (no postgres account)")
        if not shutil.which("psql") or not shutil.which("runuser"):
            self.skipTest("psql or runuser missing")

    def run_bash(self, lines, env=None):
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", "\n".join(lines)], cwd=SOURCE,
                              capture_output=True, text=True, timeout=180, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_cluster_data_source_and_worked_move(self):
        cluster = indented_block_after(self.readme, "then the cluster (choose the password on the first line):")
        match = re.fullmatch(r"data=(\S+) port=(\d+) password='([^']*)'", cluster[0])
        self.assertIsNotNone(match, cluster[0])
        password = match.group(3)
        # The cluster's folder must be one the postgres account can reach.
        base = tempfile.mkdtemp(prefix="velto-pg-readme-")
        os.chmod(base, 0o755)
        data = os.path.join(base, "pg")
        port = free_port()
        bin_line = cluster[1]
        stop = re.search(r'`(runuser -u postgres -- "\$bin/pg_ctl" -D "\$data/db" stop)`', self.readme).group(1)
        vars_line = "data=%s port=%d password='%s'" % (data, port, password)
        self.addCleanup(shutil.rmtree, base, True)
        self.addCleanup(subprocess.run, ["bash", "-c", "\n".join([vars_line, bin_line, stop + " -m immediate"])],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.run_bash([vars_line] + cluster[1:])
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        self.assertFalse(os.path.exists(os.path.join(data, "pw")), "the password file is gone")

        source = indented_block_after(self.readme, "The data source for the server's `odbc.ini`")
        self.assertIn("Port=5433", source)
        driver = next(line.split("=", 1)[1] for line in source if line.startswith("Driver="))
        if not os.path.exists(driver):
            self.skipTest("ODBC driver %s is not installed" % driver)
        with open(os.path.join(self.root, "odbc.ini"), "w") as f:
            f.write("\n".join(source).replace("Port=5433", "Port=%d" % port) + "\n")
        open(os.path.join(self.root, "odbcinst.ini"), "w").close()
        self.env["ODBCSYSINI"] = self.root
        self.env["ODBCINI"] = os.path.join(self.root, "odbc.ini")

        # The worked move's domain: Files, ID 1, with the System
        # administrator admin, and bob, who moves along.
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        for name in ("admin", "bob"):
            os.makedirs(os.path.join(drive, name))
        self.env["VELTO_DRIVES"] = "C=" + drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=admin|1|0\nUser2=bob|1|0\n"
                    "[USER=admin|1]\nPassword=adminpw\nHomeDir=C:\\admin\nMaintenance=System\n"
                    "Access1=C:\\admin|RWAMLCDP\n"
                    "[USER=bob|1]\nPassword=bobpw\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWAMLCDP\n" % self.port)
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain not listening")

        move = indented_block_after(self.readme, "A worked move of the settings-file domain")
        self.assertEqual(move[0], "python3 - 2121 admin adminpw <<'EOF'")
        self.assertIn("CacheTTL=60", "\n".join(move))
        move[0] = move[0].replace("2121", str(self.port))
        out = self.run_bash(move, env=self.env)
        self.assertIn("220 Domain settings saved", out)

        domain = read_ini(self.settings)["DOMAIN1"]
        # 60 is an ODBC domain's default, which is not written.
        self.assertEqual(domain.get("CACHETTL", "60"), "60")
        self.assertTrue(domain["ODBCSOURCE"].startswith("accounts|"), domain)
        self.assertTrue(read_ini(self.settings)["DOMAINS"]["DOMAIN1"].endswith("|1"))
        rows = self.run_bash([vars_line, "export PGPASSWORD=$password",
                              'psql -h 127.0.0.1 -p "$port" -U velto -d velto -At '
                              '-c "SELECT name FROM ftp_users ORDER BY name"'])
        self.assertEqual(rows.split(), ["admin", "bob"])
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("bob", "bobpw").startswith("230"))
        ftp.quit()

        self.run_bash([vars_line, bin_line, stop])
        self.assertFalse(port_listening(port), "the README's stop line stops the cluster")


if __name__ == "__main__":
    unittest.main(verbosity=2)
