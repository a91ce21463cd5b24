"""docs/settings.md as a new administrator uses it: its example file, with
the address, port and folders of this test, serves its account, and its
shell recipe makes a password the server accepts. A plain password under
EncryptPasswords is refused with a log line that says why. Home folders,
the dynamic passive address and the listing mask do what its rows say."""

import ftplib
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, free_port, indented_block_after,  # noqa: E402
                       port_listening, wait_for, wait_until)

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "settings.md")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")


class SettingsReferenceTest(DaemonTestCase):

    def login_reply(self, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        try:
            return ftp.login(user, password)
        except ftplib.error_perm as refused:
            return str(refused)
        finally:
            ftp.close()

    def test_example_file_and_password_recipe(self):
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        recipe = indented_block_after(doc, "To make the salted MD5 form from the shell")
        self.assertTrue(recipe[0].startswith("password="), recipe)
        typed = re.fullmatch(r"password='([^']*)'", recipe[0]).group(1)
        made = subprocess.run(["bash", "-c", "\n".join(recipe)], capture_output=True, text=True, timeout=20)
        self.assertEqual((made.returncode, made.stderr), (0, ""))
        stored = made.stdout.strip()
        self.assertRegex(stored, r"^[a-z]{2}[0-9A-F]{32}$")

        example = indented_block_after(doc, "A small, complete file")
        self.assertEqual(example[0], "[GLOBAL]")
        self.port = free_port()
        self.log_path = os.path.join(self.root, "files.log")
        self.env["VELTO_DRIVES"] = "C=" + os.path.join(self.root, "drive")
        os.makedirs(os.path.join(self.root, "drive", "srv", "ftp", "alice"))
        text = "\n".join(example) + "\n"
        text = text.replace("Domain1=0.0.0.0||21|", "Domain1=127.0.0.1||%d|" % self.port)
        text = re.sub(r"(?m)^Logfile=.*$", "Logfile=" + self.log_path.replace("\\", "\\\\"), text)
        self.assertIn("User1=alice|1|0\n", text)
        # The recipe's password for a second account, and a plain one that
        # EncryptPasswords (on by default) cannot read.
        text = text.replace("User1=alice|1|0\n", "User1=alice|1|0\nUser2=carol|1|0\nUser3=dave|1|0\n")
        text += ("[USER=carol|1]\nPassword=%s\nHomeDir=C:\\srv\\ftp\\alice\nAccess1=C:\\srv\\ftp\\alice|RL\n"
                 "[USER=dave|1]\nPassword=alicepw\nHomeDir=C:\\srv\\ftp\\alice\nAccess1=C:\\srv\\ftp\\alice|RL\n"
                 % stored)
        with open(self.settings, "w") as f:
            f.write(text)
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")

        cases = [
            ("alice", "alicepw", "230"),   # the example file's own account
            ("carol", typed, "230"),       # the recipe's password
            ("carol", typed + "x", "530"),
            ("dave", "alicepw", "530"),    # plain under EncryptPasswords
        ]
        for user, password, code in cases:
            with self.subTest(user=user, password=password):
                reply = self.login_reply(user, password)
                self.assertTrue(reply.startswith(code), reply)

        def why():
            try:
                with open(self.log_path, encoding="latin-1") as f:
                    return [line for line in f if "refused: its stored password" in line]
            except FileNotFoundError:
                return []
        self.assertTrue(wait_for(why, 10), "no log line says why dave was refused")
        lines = why()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("Login of DAVE refused: its stored password is neither salted MD5 nor crypt", lines[0])
        self.assertIn("EncryptPasswords=FALSE", lines[0])
        self.assertNotIn("alicepw", lines[0])

    def test_home_folders_passive_address_and_listing_mask_as_documented(self):
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        # The keys this test holds to their rows.
        for key in ("`AutoHomedir` | on |", "`DynDNSEnable`, `DynIPName` | off, empty |",
                    "`DirListMask` | `rw-rw-rw-` |", "The default lists folders as `drw-rw-rw-`",
                    "`530 Not logged in, home directory does not exist.`",
                    "`530 Not logged in, cannot find home directory.`"):
            self.assertIn(key, doc)
        self.port = free_port()
        self.fixed_port = free_port()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "srv", "pub"))
        self.env["VELTO_DRIVES"] = "C=" + drive
        # Domain 1 takes the defaults and a dynamic name (an address is a
        # name that resolves to itself); domain 2 makes no homes.
        account = "[USER=%s|%d]\nPassword=pw\n%sAccess1=C:\\srv|RWLCP\n"
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Made|1|0|0\nDomain2=127.0.0.1||%d|Fixed|2|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nDynDNSEnable=1\nDynIPName=127.0.0.9\n"
                    "User1=new|1|0\nUser2=nohome|1|0\n"
                    "[Domain2]\nEncryptPasswords=FALSE\nAutoHomedir=FALSE\nUser1=new|1|0\n"
                    % (self.port, self.fixed_port)
                    + account % ("new", 1, "HomeDir=C:\\srv\\homes\\new\n")
                    + account % ("nohome", 1, "")
                    + account % ("new", 2, "HomeDir=C:\\srv\\homes\\fixed\n"))
        self.start_and_wait_ready()
        for port in (self.port, self.fixed_port):
            self.assertTrue(wait_until(lambda: port_listening(port)), "domain did not listen")

        self.assertTrue(self.login_reply("nohome", "pw").startswith(
            "530 Not logged in, cannot find home directory."))
        self.port, made_port = self.fixed_port, self.port
        self.assertTrue(self.login_reply("new", "pw").startswith("530 Not logged in, home directory does not exist."))
        self.assertFalse(os.path.exists(os.path.join(drive, "srv", "homes", "fixed")))
        self.port = made_port
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("new", "pw").startswith("230"))
        self.assertTrue(os.path.isdir(os.path.join(drive, "srv", "homes", "new")), "the home was made")
        self.assertTrue(wait_for(lambda: ftp.sendcmd("PASV").startswith("227 Entering Passive Mode (127,0,0,9,"),
                                 10, step=0.2), "PASV does not give the dynamic name's address")
        ftp.set_pasv(False)  # the dynamic address does not lead to this test
        listing = []
        ftp.retrlines("LIST /C:/srv", listing.append)
        folders = [line for line in listing if line.endswith(" pub")]
        self.assertEqual(len(folders), 1, listing)
        self.assertTrue(folders[0].startswith("drw-rw-rw- "), folders[0])
        ftp.quit()

    def test_a_folders_own_rule_keeps_what_the_readme_says(self):
        with open(README, encoding="utf-8") as f:
            rules = indented_block_after(f.read(), "A folder's own rule keeps what it does not grant")
        self.assertEqual(rules, ["Access1=C:\\fo\\keep|RL", "Access2=C:\\fo|RWAMLCDP"])
        with open(DOC, encoding="utf-8") as f:
            self.assertIn("`C:\\fo\\keep\\|RL` ahead of `C:\\fo\\|RWAMLCDP` keeps all five", f.read())
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        for name in ("keep", "other"):
            os.makedirs(os.path.join(drive, "fo", name))
        with open(os.path.join(drive, "fo", "keep", "kept.txt"), "w") as f:
            f.write("KEPT\n")
        self.env["VELTO_DRIVES"] = "C=" + drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Own|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=fo|1|0\n"
                    "[USER=fo|1]\nPassword=pw\nHomeDir=C:\\fo\n%s\n" % (self.port, "\n".join(rules)))
        self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: port_listening(self.port), 10, step=0.1), "domain did not listen")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("fo", "pw")

        def code(command):
            try:
                return ftp.sendcmd(command)[:3]
            except ftplib.error_perm as e:
                return str(e)[:3]
        # SITE CHMOD, RNFR (and RNTO where it may) and RMD of each folder.
        self.assertEqual([code("SITE CHMOD 755 /C:/fo/keep"), code("RNFR /C:/fo/keep"), code("RMD /C:/fo/keep")],
                         ["550", "550", "550"])
        self.assertEqual([code("SITE CHMOD 755 /C:/fo/other"), code("RNFR /C:/fo/other"), code("RNTO /C:/fo/moved"),
                          code("RMD /C:/fo/moved")], ["253", "350", "250", "250"])
        self.assertEqual(ftp.nlst("/C:/fo/keep"), ["kept.txt"])
        self.assertTrue(ftp.cwd("/C:/fo/keep").startswith("250"))
        self.assertEqual(sorted(os.listdir(os.path.join(drive, "fo"))), ["keep"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
