"""An FTP client against the real server: greeting, login with a password
account and anonymously, the information commands, unknown and over-long
lines, wrong passwords and the limit on commands before login."""

import ftplib
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, read_text, wait_for  # noqa: E402


class RawClient:
    """A control connection that sends raw lines and reads whole replies."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")

    def close(self):
        self.file.close()
        self.sock.close()

    def send(self, line):
        self.sock.sendall(line if isinstance(line, bytes) else line.encode("latin-1") + b"\r\n")

    def reply(self):
        """The lines of one reply; empty when the server closed."""
        lines = []
        while True:
            raw = self.file.readline()
            if not raw:
                return lines
            line = raw.decode("latin-1").rstrip("\r\n")
            lines.append(line)
            if len(line) >= 4 and line[:3].isdigit() and line[3] == " " and \
                    (len(lines) == 1 or line[:3] == lines[0][:3]):
                return lines

    def ask(self, line):
        self.send(line)
        return self.reply()


class SessionLoginTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.message_port = free_port()
        self.drive = os.path.join(self.root, "drive")
        self.log_path = os.path.join(self.root, "ftp.log")
        for folder in ("bob", "pub"):
            os.makedirs(os.path.join(self.drive, folder))
        # D: is a folder without free space.
        self.env["VELTO_DRIVES"] = "C=%s;D=/proc/self" % self.drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\nDomain2=127.0.0.1||%d|Messages|2|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\n"
                    "LogFileFTPCommands=TRUE\nLogFileFTPReplies=TRUE\nURLDecode=TRUE\nUser1=bob|1|0\nUser2=Anonymous|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nChangePassword=1\n"
                    "[USER=Anonymous|1]\nHomeDir=C:\\pub\n"
                    "[Domain2]\nEncryptPasswords=FALSE\nSignOn=C:\\where.txt\nDirChangeMesFile=C:\\where.txt\n"
                    "User1=bob|2|0\n"
                    "[USER=bob|2]\nPassword=secret\nHomeDir=C:\\bob\nLoginMesFile=C:\\where.txt\n"
                    "Access1=C:\\|RLP\nAccess2=D:\\|RLP\n"
                    % (self.port, self.message_port, self.log_path))
        self.start_and_wait_ready()
        for port in (self.port, self.message_port):
            listening = wait_for(lambda: self._listening(port), 10, step=0.1)
            self.assertTrue(listening, "domain did not start listening")

    def _listening(self, port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def raw(self, port=None):
        client = RawClient(port or self.port)
        self.addCleanup(client.close)
        greeting = client.reply()
        self.assertTrue(greeting and greeting[-1].startswith("220 "), greeting)
        return client

    def ftp(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        return ftp

    def test_login_and_information_commands(self):
        ftp = self.ftp()
        self.assertTrue(ftp.getwelcome().startswith("220 "))
        self.assertTrue(ftp.login("bob", "secret").startswith("230 "))
        self.assertEqual(ftp.voidcmd("NOOP"), "200 Command okay.")
        self.assertEqual(ftp.sendcmd("SYST"), "215 UNIX Type: L8")
        feat = ftp.sendcmd("FEAT").splitlines()
        self.assertEqual(feat[0], "211-Extension supported")
        self.assertIn(" CLNT", feat)
        self.assertEqual(feat[-1], "211 End")
        help_lines = ftp.sendcmd("HELP").splitlines()
        self.assertTrue(help_lines[0].startswith("214-"))
        self.assertTrue(help_lines[-1].startswith("214 "))
        stat = ftp.sendcmd("STAT").splitlines()
        self.assertEqual(stat[0], "211-Status for user BOB from 127.0.0.1:")
        self.assertEqual(stat[-1], "211 End of status.")
        self.assertEqual(ftp.sendcmd("CLNT test client 1.0"), "200 Noted.")
        self.assertEqual(ftp.sendcmd("OPEN"), "200 Opened OK (but not really).")
        self.assertTrue(ftp.sendcmd("ACCT x").startswith("202 "))
        self.assertEqual(ftp.quit(), "221 Goodbye!")

    def log_text(self):
        return read_text(self.log_path)

    def test_message_files_show_the_current_folder(self):
        # The same file greets, welcomes and follows each folder change:
        # its variables name the folder the session is in at that moment.
        with open(os.path.join(self.drive, "where.txt"), "w") as f:
            f.write("dir=%dir disk=%disk dfree=%dfree\n")
        free = r"dfree=(\d+\.\d\d)"

        def where(line, code, folder, disk):
            match = re.fullmatch(r"%s[- ]dir=%s disk=%s %s" % (code, re.escape(folder), disk, free), line)
            self.assertTrue(match, line)
            return float(match.group(1))

        client = RawClient(self.message_port)
        self.addCleanup(client.close)
        greeting = client.reply()
        self.assertEqual(len(greeting), 2, greeting)
        self.assertGreater(where(greeting[1], "220", "/C:", "C"), 0)  # before login: C:\
        self.assertEqual(client.ask("USER bob"), ["331 User name okay, need password."])
        welcome = client.ask("PASS secret")
        self.assertEqual(welcome[-1], "230 User logged in, proceed.")
        self.assertGreater(where(welcome[0], "230", "/c:/bob", "C"), 0)  # the home, as PWD shows it
        for folder, disk, room in (("/D:/", "D", False), ("/C:/pub", "C", True)):
            changed = client.ask("CWD " + folder)
            shown = re.fullmatch(r"250 Directory changed to (\S+)", changed[-1]).group(1)
            self.assertEqual(where(changed[0], "250", shown, disk) > 0, room, changed)

    def test_passwords_never_reach_the_log(self):
        client = self.raw()
        client.ask("USER bob")
        client.ask("pass wrong-one")
        client.ask("USER bob")
        self.assertEqual(client.ask("PASS secret"), ["230 User logged in, proceed."])
        # Every form the dispatcher serves as SITE PSWD changes the password.
        for line in ("SITE PSWD secret better", "SITE  PSWD better other",
                     "SITEPSWD other another"):
            self.assertEqual(client.ask(line), ["230 Password changed okay."], line)
        # Mistyped: refused, and masked all the same.
        for line in ("SITE PSW another typo-one", "site psw  another typo-two", "SITEPSW another typo-three",
                     "SITE PSWX another typo-four", "SITE PS another typo-five"):
            self.assertEqual(client.ask(line), ["501 SITE option not supported."], line)
        client.ask("QUIT")
        self.assertTrue(wait_for(lambda: "221 Goodbye!" in self.log_text(), 10), self.log_text())
        text = self.log_text()
        self.assertIn("pass xxxxx", text)
        self.assertIn("PASS xxxxx", text)
        for masked in ("SITE PSWD xxxxx xxxxx", "SITE  PSWD xxxxx xxxxx", "SITEPSWD xxxxx xxxxx",
                       "SITE PSW xxxxx xxxxx", "site psw xxxxx xxxxx", "SITEPSW xxxxx xxxxx",
                       "SITE PS xxxxx xxxxx"):
            self.assertIn(masked, text)
        for secret in ("wrong-one", "secret", "better", "other", "another", "typo"):
            self.assertNotIn(secret, text)

    def test_log_lines_cannot_be_forged(self):
        # Before login, with URL decoding on: an encoded line break, and raw
        # terminal controls.
        client = self.raw()
        forged = "[5] Sun 01Jan26 00:00:00 - (000099) User ADMIN logged in"
        self.assertEqual(client.ask("NOOP%0d%0a" + forged), ["200 Command okay."])
        self.assertEqual(client.ask(b"NOOP \x1b[2J\x07%1b\r\n"), ["200 Command okay."])
        client.ask("QUIT")
        self.assertTrue(wait_for(lambda: "221 Goodbye!" in self.log_text(), 10), self.log_text())
        with open(self.log_path, "rb") as f:
            raw = f.read()
        for byte in (b"\r", b"\x1b", b"\x07"):
            self.assertNotIn(byte, raw)
        lines = raw.decode("latin-1").split("\n")
        self.assertFalse([l for l in lines if l.startswith(forged[:20])], "a forged line")
        self.assertTrue([l for l in lines if l.endswith("NOOP\\x0d\\x0a" + forged)], lines)
        self.assertTrue([l for l in lines if l.endswith("NOOP \\x1b[2J\\x07\\x1b")], lines)

    def test_unicode_line_breaks_never_split_a_log_line(self):
        # What a reader that splits lines the Unicode way takes for a line
        # end, and bytes that are no valid UTF-8, in user names and
        # commands, raw and URL-encoded (the domain decodes URLs).
        hostile = [
            b"\x85", b"\x9b", b"\xc2\x85", b"\xc2\x9b", b"%c2%85", b"%85",
            b"\xe2\x80\xa8", b"\xe2\x80\xa9", b"%e2%80%a8",
            b"\xe2\x80\x8e", b"\xe2\x80\x8f", b"\xe2\x80\xaa", b"\xe2\x80\xab", b"\xe2\x80\xac",
            b"\xe2\x80\xad", b"\xe2\x80\xae", b"\xe2\x81\xa6", b"\xe2\x81\xa7", b"\xe2\x81\xa8",
            b"\xe2\x81\xa9",
            b"\x0b", b"\x0c", b"\x1c", b"\x1d", b"\x1e", b"%0d%0a",
            # Overlong forms of LF, NEL and U+2028.
            b"\xc0\x8a", b"\xe0\x80\x8a", b"\xe0\x82\x85", b"\xf0\x80\x80\x8a", b"\xf0\x82\x80\xa8",
            # Cut sequences, surrogates, another code page's bytes.
            b"\xe2\x80", b"\xc2", b"\xf0\x9f\x98", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"Z\xfcrich",
        ]
        forged = b"[5] Sun 01Jan26 00:00:00 - (000099) User ADMIN logged in"
        lines = [b"USER x" + h + forged for h in hostile] + [b"NOOP " + h + forged for h in hostile]
        lines += ["USER Jürgen".encode(), "USER Zoë".encode()]
        # A session takes a few commands before login; each gets a handful.
        sessions = 0
        for first in range(0, len(lines), 10):
            client = self.raw()
            for line in lines[first:first + 10]:
                self.assertTrue(client.ask(line + b"\r\n"), line)
            client.ask("QUIT")
            sessions += 1
        self.assertTrue(wait_for(lambda: self.log_text().count("221 Goodbye!") == sessions, 10), self.log_text())
        with open(self.log_path, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")  # strict: no byte that is not UTF-8
        written = raw.split(b"\n")[:-1]
        self.assertGreater(len(written), len(lines))
        for line in written:
            for view in (line.decode("utf-8"), line.decode("latin-1")):
                self.assertEqual(len(view.splitlines()), 1, view)
                self.assertFalse(view.startswith(forged.decode()), view)
        for name in ("Jürgen", "Zoë"):
            self.assertIn("USER " + name, text)
        self.assertIn("USER x\\xe2\\x80\\xa8" + forged.decode(), text)

    def test_anonymous_login(self):
        ftp = self.ftp()
        self.assertTrue(ftp.login().startswith("230 "))  # anonymous, e-mail-like password
        ftp.quit()

        client = self.raw()
        self.assertEqual(client.ask("USER ftp"),
                         ["331 User name okay, please send complete E-mail address as password."])
        self.assertEqual(client.ask("PASS me@example.org"), ["230 User logged in, proceed."])

    def test_refusals_keep_the_connection_answering(self):
        client = self.raw()
        self.assertEqual(client.ask("PWD"), ["530 Not logged in."])
        self.assertEqual(client.ask("xyzzy plugh"), ["530 Not logged in."])
        self.assertEqual(client.ask("PASS early"), ["503 Bad sequence of commands."])
        self.assertEqual(client.ask("USER"), ["530 Not logged in."])
        # Served by prefix: NOOPX is NOOP.
        self.assertEqual(client.ask("noopx"), ["200 Command okay."])
        # Telnet interrupt bytes ahead of a command are dropped.
        self.assertEqual(client.ask(b"\xff\xf4\xff\xf2NOOP\r\n"), ["200 Command okay."])
        # An over-long line is cut; the session still answers afterwards.
        client.send("NOOP " + "x" * 3000)
        self.assertEqual(client.reply()[0][:3], "200")
        self.assertEqual(client.ask("USER bob"), ["331 User name okay, need password."])
        self.assertEqual(client.ask("PASS secret"), ["230 User logged in, proceed."])
        self.assertEqual(client.ask("xyzzy plugh"), ["500 'XYZZY': command not understood."])
        self.assertEqual(client.ask("REIN"), ["220 Service ready for new user."])
        self.assertEqual(client.ask("PWD"), ["530 Not logged in."])
        self.assertEqual(client.ask("QUIT"), ["221 Goodbye!"])
        self.assertEqual(client.reply(), [], "closed after QUIT")

    def test_third_wrong_password_closes(self):
        client = self.raw()
        for attempt in range(2):
            client.ask("USER bob")
            self.assertEqual(client.ask("PASS wrong"), ["530 Not logged in."], attempt)
        client.ask("USER bob")
        self.assertEqual(client.ask("PASS wrong"), ["530 Not logged in."])
        self.assertEqual(client.reply(), ["530 Not logged in, too many tries with incorrect password."])
        self.assertEqual(client.reply(), [], "closed after the third wrong password")

    def test_commands_before_login_are_limited(self):
        client = self.raw()
        for n in range(15):
            self.assertEqual(client.ask("NOOP"), ["200 Command okay."], n)
        self.assertEqual(client.ask("NOOP"), ["421 Too many commands before login - closing."])
        # Well inside the 180 s a session may idle before login: the close
        # that comes is the limit's.
        client.sock.settimeout(60)
        self.assertEqual(client.reply(), [], "closed after the limit")


if __name__ == "__main__":
    unittest.main()
