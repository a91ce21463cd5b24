"""File and folder commands and SITE commands against the real server:
paths, virtual folders and links, a locked home, rights, renames and
times, and the SITE sub-commands with EXEC's program check."""

import ftplib
import io
import os
import socket
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import ask, DaemonTestCase, free_port, port_listening, wait_for, wait_until  # noqa: E402
from session_login_test import RawClient  # noqa: E402

ALL = "RWAMLCDP"



class FileCommandsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.fixed_port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("bob/bin", "bob/noexec", "bob/wonly/sub", "lock/in", "pub", "mapped", "shared", "planted", "secret"):
            os.makedirs(os.path.join(self.drive, folder))
        self.write("secret/outside.txt", b"outside")
        self.write("mapped/m.txt", b"12345")
        self.write("shared/s.txt", b"abc")
        self.write("lock/in/inside.txt", b"inside")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.env["TZ"] = "UTC"
        self.env["PATH"] = os.path.join(self.drive, "planted") + os.pathsep + self.env.get("PATH", "")
        users = {
            "bob": ("C:\\bob", ["C:\\bob\\bin|RLEP", "C:\\bob\\wonly|RWLP", "C:\\bob|" + ALL,
                                "C:\\mapped|RLP", "C:\\shared|RLP"], "ChangePassword=1\n"),
            "lock": ("C:\\lock", ["C:\\|" + ALL], "RelPaths=1\n"),
            "anonymous": ("C:\\pub", ["C:\\pub|" + ALL], ""),
        }
        text = ("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\n"
                "Domain1=127.0.0.1||%d|Test|1|1|0\nDomain2=127.0.0.1||%d|Fixed|2|0|0\n"
                % (self.port, self.fixed_port))
        for domain in (1, 2):
            text += "[Domain%d]\nEncryptPasswords=FALSE\nURLDecode=TRUE\nMDTMPastOnly=TRUE\n" % domain
            if domain == 1:
                text += ("VirPath1=C:\\mapped|C:\\bob|virt\n"
                         "Link1=C:\\bob|lnk|C:\\shared\n")
            else:
                text += "MDTMCanChange=FALSE\n"
            text += "".join("User%d=%s|%d|0\n" % (i + 1, name, domain) for i, name in enumerate(users))
            for name, (home, access, extra) in users.items():
                text += "[USER=%s|%d]\nPassword=%s\nHomeDir=%s\n%s" % (
                    name, domain, "" if name == "anonymous" else "secret", home, extra)
                text += "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(access))
        with open(self.settings, "w") as f:
            f.write(text)
        self.start_and_wait_ready()
        for port in (self.port, self.fixed_port):
            self.assertTrue(wait_until(lambda: port_listening(port)), "no listener")

    def host(self, name):
        return os.path.join(self.drive, name)

    def write(self, name, data):
        with open(self.host(name), "wb") as f:
            f.write(data)

    def login(self, user="bob", password="secret", port=None):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port or self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        return ftp

    # --- folders ---------------------------------------------------------

    def test_folder_commands_and_their_replies(self):
        ftp = self.login()
        os.makedirs(self.host("bob/full"))
        self.write("bob/full/f.txt", b"x")
        cases = [
            ("PWD", '257 "/c:/bob" is current directory.'),
            ("MKD sub", '257 "/c:/bob/sub" directory created.'),
            ("MKD sub", "550 /c:/bob/sub: failed to create."),
            ("XMKD sub/deeper", '257 "/c:/bob/sub/deeper" directory created.'),
            ("MKD", "501 Syntax error in parameters or arguments."),
            ("CWD sub/deeper", "250 Directory changed to /c:/bob/sub/deeper"),
            ("XPWD", '257 "/c:/bob/sub/deeper" is current directory.'),
            ("CDUP", "250 Directory changed to /c:/bob/sub"),
            ("XCUP", "250 Directory changed to /c:/bob"),
            ("XCWD SUB", "250 Directory changed to /c:/bob/sub"),
            ("CWD", "250 Directory changed to /c:/bob"),
            ("CWD nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("CWD /c:/secret", "550 /c:/secret: Permission denied."),
            ("RMD full", "550 /c:/bob/full: Directory not empty."),
            ("RMD nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("RMD /c:/bob", "550 Cannot delete account home directory."),
            ("RMD /c:/secret", "550 /c:/secret: Permission denied."),
            ("XRMD sub/deeper", "250 RMD command successful."),
            ("RMD sub", "250 RMD command successful."),
            ("RMD", "501 Syntax error in parameters or arguments."),
            ("SMNT x", "202 Command not implemented, superfluous at this site."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)
        self.assertFalse(os.path.exists(self.host("bob/sub")))
        self.assertTrue(os.path.isdir(self.host("bob/full")))

    def test_url_encoded_arguments_are_decoded_once(self):
        os.makedirs(self.host("bob/my dir"))
        ftp = self.login()
        self.assertEqual(ask(ftp, "CWD my%20dir"), "250 Directory changed to /c:/bob/my dir")

    # --- files -----------------------------------------------------------

    def test_delete_size_and_rename(self):
        self.write("bob/a.txt", b"aaaa")
        self.write("bob/b.txt", b"bbbbbbbb")
        self.write("bob/ro.txt", b"r")
        os.chmod(self.host("bob/ro.txt"), 0o444)
        ftp = self.login()
        cases = [
            ("SIZE a.txt", "213 4"),
            ("SIZE /c:/shared/s.txt", "213 3"),    # read right only
            ("SIZE .", "550 /c:/bob: No such file."),
            ("SIZE nothere", "550 /c:/bob/nothere: No such file."),
            ("SIZE /c:/secret/outside.txt", "550 Permission denied."),
            ("SIZE", "501 Syntax error in parameters or arguments."),
            ("DELE nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("DELE /c:/shared/s.txt", "550 Permission denied."),
            ("DELE ro.txt", "250 DELE command successful."),   # not anonymous: read-only goes too
            ("RNTO x", "503 Bad sequence of commands."),
            ("RNFR nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("RNFR a.txt", "350 File or directory exists, ready for destination name"),
            ("DELE b.txt", "250 DELE command successful."),
            ("RNTO c.txt", "503 Bad sequence of commands."),      # DELE ended the rename
            ("RNFR a.txt", "350 File or directory exists, ready for destination name"),
            ("NOOP", "200 NOOP command successful."),
            ("RNTO c.txt", "250 RNTO command successful."),
            ("RNFR c.txt", "350 File or directory exists, ready for destination name"),
            ("RNTO C.TXT", "250 RNTO command successful."),       # only the letter case
            ("RNFR C.TXT", "350 File or directory exists, ready for destination name"),
            ("RNTO /c:/secret/c.txt", "550 Permission denied."),
        ]
        for line, reply in cases:
            got = ask(ftp, line)
            if line == "NOOP":
                self.assertTrue(got.startswith("200"), got)
                continue
            self.assertEqual(got, reply, line)
        self.assertEqual(sorted(os.listdir(self.host("bob"))), ["C.TXT", "bin", "noexec", "wonly"])

    def test_rename_replaces_a_file_and_moves_folders(self):
        self.write("bob/new.txt", b"new")
        self.write("bob/old.txt", b"old-old")
        os.makedirs(self.host("bob/dir/inner"))
        ftp = self.login()
        for source, target in (("new.txt", "old.txt"), ("dir", "moved")):
            self.assertTrue(ask(ftp, "RNFR " + source).startswith("350"))
            self.assertEqual(ask(ftp, "RNTO " + target), "250 RNTO command successful.")
        with open(self.host("bob/old.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new")
        self.assertTrue(os.path.isdir(self.host("bob/moved/inner")))
        self.assertEqual(sorted(os.listdir(self.host("bob"))), ["bin", "moved", "noexec", "old.txt", "wonly"])
        # A failed move keeps the file that was in the way.
        os.makedirs(self.host("bob/folder"))
        self.write("bob/kept.txt", b"kept")
        self.assertTrue(ask(ftp, "RNFR folder").startswith("350"))
        self.assertEqual(ask(ftp, "RNTO nothere/kept.txt"), "553 /c:/bob/nothere/kept.txt: Unable to rename file or directory.")
        with open(self.host("bob/kept.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_anonymous_cannot_delete_a_read_only_file(self):
        self.write("pub/ro.txt", b"r")
        os.chmod(self.host("pub/ro.txt"), 0o444)
        ftp = self.login("anonymous", "guest@example.org")
        self.assertEqual(ask(ftp, "DELE ro.txt"), "550 /c:/pub/ro.txt: Cannot delete file.")
        self.assertTrue(os.path.exists(self.host("pub/ro.txt")))

    def test_mdtm_reads_and_sets_times(self):
        self.write("bob/t.txt", b"t")
        os.utime(self.host("bob/t.txt"), (0, 1700000000))   # 2023-11-14 22:13:20 UTC
        os.makedirs(self.host("bob/d"))
        ftp = self.login()
        cases = [
            ("MDTM t.txt", "213 20231114221320"),
            ("MDTM d", "550 /c:/bob/d: Cannot determine date/time."),
            ("MDTM nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("MDTM", "501 Syntax error in parameters or arguments."),
            ("MDTM 20200102030405 t.txt", "253 Date/time changed okay."),
            ("MDTM t.txt", "213 20200102030405"),
            ("MDTM 20200102030405+60 t.txt", "253 Date/time changed okay."),
            ("MDTM t.txt", "213 20200102020405"),
            ("MDTM 20200102030405-90 t.txt", "253 Date/time changed okay."),
            ("MDTM t.txt", "213 20200102043405"),
            ("MDTM 20200102240405 t.txt", "553 /c:/bob/t.txt: Cannot change date/time."),
            ("MDTM 20700102030405 t.txt", "550 File date/time cannot be set to future."),
            # An offset out of range makes the whole text a name.
            ("MDTM 20200102030405+1001 t.txt", "550 /c:/bob/20200102030405+1001 t.txt: No such file or directory."),
            ("MDTM 20100101000000 d", "253 Date/time changed okay."),
            ("MDTM 20200102030405 /c:/shared/s.txt", "550 Permission denied."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)
        self.assertEqual(int(os.stat(self.host("bob/d")).st_mtime), 1262304000)
        fixed = self.login(port=self.fixed_port)
        self.assertEqual(ask(fixed, "MDTM 20200102030405 /c:/bob/t.txt"),
                         "550 MDTM cannot change date/time on this server.")

    # --- virtual paths ---------------------------------------------------

    def test_mappings_and_links_show_and_resolve(self):
        ftp = self.login()
        lines = []
        ftp.retrlines("LIST", lines.append)
        names = [line.split()[-1] if " -> " not in line else line.split(" -> ")[0].split()[-1] for line in lines]
        self.assertIn("virt", names)
        self.assertIn("lnk", names)
        cases = [
            ("SIZE virt/m.txt", "213 5"),
            ("SIZE lnk/s.txt", "213 3"),
            ("CWD virt", "250 Directory changed to /c:/bob/virt"),
            ("SIZE m.txt", "213 5"),
            ("CWD /c:/bob/lnk", "250 Directory changed to /c:/shared"),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)

    def test_a_locked_home_is_never_left(self):
        ftp = self.login("lock")
        self.assertEqual(ask(ftp, "PWD"), '257 "/" is current directory.')
        attempts = ["..", "../..", "/..", "/../..", "\\..", "..\\..", "...", "~/../..", "in/../../..",
                    "C:", "C:\\", "C:/", "/C:/", "/C:/secret", "c:\\secret", "C:..", "\\\\srv\\share",
                    "//srv/share", "%2e%2e", "%2E%2E%2F%2E%2E", "..%5c..", "/LOCK/..", "IN/../..",
                    "/./../secret", " ../secret", "../secret", "..\\secret", "\\secret"]
        for attempt in attempts:
            reply = ask(ftp, "CWD " + attempt)
            pwd = ask(ftp, "PWD")
            self.assertTrue(pwd == '257 "/" is current directory.' or pwd.startswith('257 "/in'),
                            "%r left the home: %s / %s" % (attempt, reply, pwd))
            self.assertNotIn("secret", pwd.lower(), attempt)
            ask(ftp, "CWD /")
            for command in ("SIZE %s/outside.txt", "DELE %s/outside.txt", "RMD %s"):
                got = ask(ftp, command % attempt)
                self.assertFalse(got.startswith("2"), "%s %r: %s" % (command, attempt, got))
        self.assertTrue(os.path.exists(self.host("secret/outside.txt")))
        self.assertTrue(os.path.isdir(self.host("secret")))
        self.assertEqual(ask(ftp, "SIZE /in/inside.txt"), "213 6")
        self.assertEqual(ask(ftp, "RMD /"), "550 Cannot delete account home directory.")

    # --- host links planted in a served folder ---------------------------

    def plant(self, name, target):
        os.symlink(target, self.host(name))

    def retr(self, ftp, name):
        """The file's bytes, or the server's refusal."""
        chunks = []
        try:
            ftp.retrbinary("RETR " + name, chunks.append)
        except ftplib.Error as e:
            return str(e)
        return b"".join(chunks)

    def assert_missing(self, ftp, name):
        got = self.retr(ftp, name)
        self.assertTrue(isinstance(got, str) and got.startswith("550"), "RETR %s: %r" % (name, got))

    def test_host_links_never_lead_out_of_a_locked_home(self):
        self.plant("lock/out.txt", "../secret/outside.txt")
        self.plant("lock/abs.txt", self.host("secret/outside.txt"))
        self.plant("lock/outdir", "../secret")
        self.plant("lock/dangle", "../secret/new.txt")
        self.plant("lock/in.txt", "in/inside.txt")
        self.plant("lock/indir", self.host("lock/in"))
        self.plant("lock/in/up", "..")                       # back to the home: a loop for a walk
        self.plant("secret/back", "../lock/in/inside.txt")
        self.plant("lock/round", "../secret/back")            # ends inside through the outside
        ftp = self.login("lock")
        for name in ("out.txt", "abs.txt", "outdir/outside.txt", "dangle"):
            self.assert_missing(ftp, name)
        cases = [
            ("SIZE out.txt", "550 /out.txt: No such file."),
            ("MDTM out.txt", "550 /out.txt: No such file or directory."),
            ("XCRC out.txt", "550 /out.txt: No such file."),
            ("DELE outdir/outside.txt", "550 /outdir/outside.txt: No such file or directory."),
            ("CWD outdir", "550 /outdir: No such file or directory."),
            ("MKD outdir/made", "550 /outdir/made: failed to create."),
            ("SITE CHMOD 444 abs.txt", "550 /abs.txt: No such file or directory."),
            ("RNFR out.txt", "350 File or directory exists, ready for destination name"),  # the link itself
            ("RNFR in/inside.txt", "350 File or directory exists, ready for destination name"),
            ("RNTO outdir/moved.txt", "553 /outdir/moved.txt: Unable to rename file or directory."),
            ("PWD", '257 "/" is current directory.'),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)
        for command in ("STOR out.txt", "STOR dangle", "APPE abs.txt", "STOR outdir/new.txt"):
            try:
                ftp.storbinary(command, io.BytesIO(b"planted"))
                self.fail(command + " was accepted")
            except ftplib.error_perm as e:
                self.assertTrue(str(e).startswith("550"), "%s: %s" % (command, e))
        with open(self.host("secret/outside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"outside")
        self.assertEqual(sorted(os.listdir(self.host("secret"))), ["back", "outside.txt"])
        self.assertTrue(os.stat(self.host("secret/outside.txt")).st_mode & stat.S_IWUSR)

        # Listings show what stays inside, and a walk never goes through a link.
        self.assertEqual(sorted(ftp.nlst()), ["in.txt", "round"])   # files only
        lines = []
        ftp.retrlines("LIST -R", lines.append)
        self.assertEqual([line for line in lines if line.endswith(":")], ["/in:"])
        listed = " ".join(lines)
        for leaked in ("outside", "secret", "back", "out.txt", "outdir", "dangle", "abs.txt"):
            self.assertNotIn(leaked, listed)
        lines = []
        ftp.retrlines("LIST outdir", lines.append)
        self.assertEqual(lines, [])
        raw = self.index_lines("SITE INDEX", user="lock", folder="/")
        self.assertEqual(raw[1:-1], ["200-/in.txt", "200-/round", "200-/in/inside.txt"])

        # Links whose end stays inside work like the files they lead to.
        self.assertEqual(self.retr(ftp, "in.txt"), b"inside")
        self.assertEqual(self.retr(ftp, "round"), b"inside")
        self.assertEqual(ask(ftp, "SIZE indir/inside.txt"), "213 6")
        self.assertEqual(ask(ftp, "CWD indir"), "250 Directory changed to /indir")
        ftp.storbinary("STOR up/in.txt", io.BytesIO(b"changed"))
        with open(self.host("lock/in/inside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"changed")

        # The links' own names lie in the home: they move and go themselves
        # (one to a folder as a folder), and what they lead to stays.
        for line, reply in (("RNFR /out.txt", "350 File or directory exists, ready for destination name"),
                            ("RNTO /moved.txt", "250 RNTO command successful."),
                            ("DELE /moved.txt", "250 DELE command successful."),
                            ("RMD /outdir", "250 RMD command successful.")):
            self.assertEqual(ask(ftp, line), reply, line)
        for name in ("out.txt", "moved.txt", "outdir"):
            self.assertFalse(os.path.lexists(self.host("lock/" + name)), name)
        with open(self.host("secret/outside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"outside")
        self.assertEqual(sorted(os.listdir(self.host("secret"))), ["back", "outside.txt"])

    def test_host_links_lead_only_where_the_rules_grant_the_place(self):
        # bob is not locked in: a link out of the folder of the rule that
        # grants its name leads where another rule grants the place it
        # leads to, and nowhere else.
        self.plant("bob/leak.txt", "../secret/outside.txt")
        self.plant("bob/toshared.txt", "../shared/s.txt")
        self.plant("bob/inbin", "bin")
        self.write("bob/bin/tool.txt", b"tool")
        ftp = self.login()
        self.assert_missing(ftp, "leak.txt")
        self.assertEqual(self.retr(ftp, "toshared.txt"), b"abc")
        self.assertEqual(self.retr(ftp, "/c:/shared/s.txt"), b"abc")
        # C:\bob grants writing there, C:\shared does not.
        with self.assertRaises(ftplib.error_perm):
            ftp.storbinary("STOR toshared.txt", io.BytesIO(b"planted"))
        with open(self.host("shared/s.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abc")
        self.assertEqual(self.retr(ftp, "inbin/tool.txt"), b"tool")
        self.assertEqual(ask(ftp, "SIZE leak.txt"), "550 /c:/bob/leak.txt: No such file.")
        try:
            ftp.storbinary("STOR leak.txt", io.BytesIO(b"planted"))
            self.fail("STOR through the link was accepted")
        except ftplib.error_perm as e:
            self.assertTrue(str(e).startswith("550"), e)
        with open(self.host("secret/outside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"outside")

    # --- SITE ------------------------------------------------------------

    def test_site_pswd(self):
        ftp = self.login()
        cases = [
            ("SITE PSWD onlyone", '502 Usage: SITE PSWD "<old password>" "<new password>"'),
            ("SITE PSWD wrong newpass", "431 Password not changed, no match for old password."),
            ("SITE PSWD secret abc", "432 Password not changed, insufficient characters in new password."),
            ('SITE PSWD "secret" "two words"', "230 Password changed okay."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)
        self.login("bob", "two words")
        self.assertEqual(ask(self.login("anonymous", "a@b.c"), "SITE PSWD a b"),
                         "530 Cannot change Anonymous password.")

    def test_site_set_zone_msg_and_unknown(self):
        ftp = self.login()
        cases = [
            ("SITE SET TRANSFERPROGRESS ON", "200 Transfer progress notification is on."),
            ("SITE set transferprogress off", "200 Transfer progress notification is off."),
            ("SITE SETUP", "501 SITE option not supported."),
            ("SITE ZONE", "210 UTC+0"),
            ("SITE MSG hello admins", "200 Message received okay."),
            ("SITE MSG", "200 Message received okay."),
            ("SITE MAINTENANCE", "550 Permission denied."),  # bob may not administer
            ("SITE", "501 SITE option not supported."),
            ("SITE FROB", "501 SITE option not supported."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)

    def test_site_chmod(self):
        self.write("bob/f.txt", b"f")
        ftp = self.login()
        path = self.host("bob/f.txt")
        self.assertEqual(ask(ftp, "SITE CHMOD 444 f.txt"), "253 Attributes changed okay.")
        self.assertEqual(os.stat(path).st_mode & stat.S_IWUSR, 0)
        self.assertEqual(ask(ftp, "SITE CHMOD 644 f.txt"), "253 Attributes changed okay.")
        self.assertNotEqual(os.stat(path).st_mode & stat.S_IWUSR, 0)
        self.write("bob/wonly/w.txt", b"w")
        self.assertEqual(ask(ftp, "SITE CHMOD 444 wonly/w.txt"), "253 Attributes changed okay.")
        cases = [
            ("SITE CHMOD 000 f.txt", "501 Syntax error in parameters or arguments."),
            ("SITE CHMOD 644", "501 Syntax error in parameters or arguments."),
            ("SITE CHMOD 644 nothere", "550 /c:/bob/nothere: No such file or directory."),
            ("SITE CHMOD 644 /c:/shared/s.txt", "550 Permission denied."),
            ("SITE CHMOD 644 wonly/sub", "550 Permission denied."),   # a folder asks the create-folder right
            ("SITE CHMOD 644 /c:/secret/outside.txt", "550 Permission denied."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)

    def test_site_index(self):
        os.makedirs(self.host("bob/tree/a/b"))
        for name in ("tree/top.txt", "tree/a/mid.log", "tree/a/b/deep.txt"):
            self.write("bob/" + name, b"")
        # ftplib keeps only the last line of a reply; read the lines raw.
        raw = self.index_lines("SITE INDEX")
        self.assertEqual(raw[0], "200-index *.*")
        self.assertEqual(raw[-1], "200  (end of 'index *.*')")
        self.assertEqual(raw[1:-1], ["200-/c:/bob/tree/top.txt", "200-/c:/bob/tree/a/mid.log",
                                     "200-/c:/bob/tree/a/b/deep.txt"])
        raw = self.index_lines("SITE INDEX /c:/bob/tree/*.txt")
        self.assertEqual(raw[1:-1], ["200-/c:/bob/tree/top.txt", "200-/c:/bob/tree/a/b/deep.txt"])
        self.assertEqual(raw[-1], "200  (end of 'index *.txt')")

    def test_site_index_cut_short_still_ends(self):
        # More files than the index may list: it stops, says so and ends
        # with its closing line, and the next reply belongs to the next command.
        os.makedirs(self.host("bob/many"))
        for i in range(10100):
            open(self.host("bob/many/f%05d.txt" % i), "wb").close()
        client = RawClient(self.port)
        self.addCleanup(client.close)
        client.reply()
        for line in ("USER bob", "PASS secret", "CWD many"):
            client.ask(line)
        lines = client.ask("SITE INDEX")
        self.assertEqual(lines[0], "200-index *.*")
        self.assertEqual(lines[-2:], ["200- (index stopped at its size or time limit)",
                                      "200  (end of 'index *.*')"])
        self.assertTrue(all(line.startswith("200-/c:/bob/many/f") for line in lines[1:-2]), lines[1:3])
        self.assertEqual(client.ask("NOOP"), ["200 Command okay."])
        self.assertEqual(client.ask("PWD"), ['257 "/c:/bob/many" is current directory.'])

    def index_lines(self, line, user="bob", folder="tree"):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        self.addCleanup(f.close)

        def reply():
            got = []
            while True:
                text = f.readline().decode("latin-1").rstrip("\r\n")
                got.append(text)
                if len(text) >= 4 and text[3] == " " and (len(got) == 1 or text.startswith(got[0][:3])):
                    if text[:3] == "200" and not text.startswith("200  (end"):
                        continue
                    return got
        reply()
        for command in ("USER " + user, "PASS secret", "CWD " + folder, line):
            s.sendall(command.encode() + b"\r\n")
            got = reply()
        return got

    def test_site_exec_runs_exactly_the_checked_program(self):
        marker = "#!/bin/sh\necho \"$1 $2\" > \"%s\"\n"
        for folder, name in (("bob/bin", "ran-checked"), ("planted", "ran-planted"), ("bob/noexec", "ran-noexec")):
            path = self.host(folder + "/tool.sh")
            with open(path, "w") as f:
                f.write(marker % self.host(name))
            os.chmod(path, 0o755)
        ftp = self.login()
        cases = [
            ("SITE EXEC", "501 Syntax error in parameters or arguments."),
            ("SITE EXEC noexec/tool.sh", "501 Permission denied."),
            ("SITE EXEC tool.sh", "501 Permission denied."),      # C:\bob\tool.sh: no execute right
            ("SITE EXEC bin/nothere.sh", "501 Cannot EXEC command line (error=2)."),
        ]
        for line, reply in cases:
            self.assertEqual(ask(ftp, line), reply, line)
        got = ask(ftp, "SITE EXEC bin/tool.sh one;touch $HOME/x two")
        self.assertTrue(got.startswith("200 EXEC command successful (TID="), got)
        self.assertTrue(wait_for(lambda: os.path.exists(self.host("ran-checked")), 5, step=0.05))
        time.sleep(0.2)
        with open(self.host("ran-checked")) as f:
            self.assertEqual(f.read(), "one;touch $HOME/x\n")
        self.assertFalse(os.path.exists(self.host("ran-planted")))
        self.assertFalse(os.path.exists(self.host("ran-noexec")))


class LetterCaseTest(DaemonTestCase):
    """The server's LowerCaseFileDir switch reaches the paths sessions show."""

    def serve(self, global_keys):
        self.serve_bob({"Mixed.TXT": b"x"}, start=False)
        os.makedirs(os.path.join(self.home, "SubDir"))
        with open(self.settings) as f:
            text = f.read()
        with open(self.settings, "w") as f:
            f.write(text.replace("[GLOBAL]\n", "[GLOBAL]\n" + global_keys, 1))
        self.start_bob_server()
        return self.bob()

    def test_paths_keep_their_case_by_default(self):
        ftp = self.serve("")
        self.assertEqual(ask(ftp, "CWD SubDir"), "250 Directory changed to /c:/bob/SubDir")
        ftp.cwd("..")
        self.assertIn("Mixed.TXT", ftp.nlst())

    def test_lower_case_file_dir_lowers_folders_and_names(self):
        ftp = self.serve("LowerCaseFileDir=1\n")
        self.assertEqual(ask(ftp, "CWD SubDir"), "250 Directory changed to /c:/bob/subdir")
        ftp.cwd("..")
        self.assertIn("mixed.txt", ftp.nlst())


if __name__ == "__main__":
    unittest.main(verbosity=2)
