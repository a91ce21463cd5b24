"""A host link on the way to the folder of the rule that grants a command
(the rule's folder itself, a folder between, or the locked home) is no
set-up the server follows unasked, whoever made it: it is followed only
where the account's rules also grant the place it leads to, and for an
account locked in its home only inside that home. Where it is not
followed the names behind it give 550 (a listing is empty, as of a name
that does not exist), nothing is read, written or listed through it, a
login message behind it is not shown, and the session tells in one domain
log line which link, where it leads and why; the commands refused after
that line are counted, and the count is told when the session ends.

wes and wet are locked in their home C:\\h, sam and sat are not; all hold
the rule on C:\\h\\mid\\rule and a login message there, and wet and sat
hold the places the links lead to as well. Each row turns one folder on
that way into a link to a copy of what lay there, made by root or by
another account."""

import ftplib
import io
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, OTHER_UID, free_port, reply_code, wait_for  # noqa: E402
from drive_files import DriveFiles  # noqa: E402

RULE = "C:\\h\\mid\\rule|RWAMLCDP"
TARGETS = ("C:\\h\\store|RWAMLCDP", "C:\\homes|RWAMLCDP")

# Each user: the client path of C:\h in his sessions, whether he is locked
# in it, and whether he holds the places the links lead to.
USERS = {"wes": ("", True, False), "sam": ("/C:/h", False, False),
         "wet": ("", True, True), "sat": ("/C:/h", False, True)}

# Each row: where the link lies, where it leads (both below the drive), and
# whether that place lies in the home.
ROWS = (
    ("the rule's folder", "h/mid/rule", "../store/rule", True),
    ("a folder between the home and the rule's folder", "h/mid", "store/mid", True),
    ("the home itself", "h", "homes/h", False),
)

# Each maker: the account that owns the link; either only narrows.
MAKERS = (("root", 0), ("another account", OTHER_UID))

SECRET = "SECRET TEXT\n"
WELCOME = "WELCOME TEXT"


def user(name, locked, targets):
    rules = (RULE,) + (TARGETS if targets else ())
    return ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\h\n%s%s"
            "LoginMesFile=C:\\h\\mid\\rule\\welcome.txt\n"
            % (name, "RelPaths=1\n" if locked else "",
               "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(rules))))


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of another account")
class LinkOwnersTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        os.makedirs(self.path("logs"))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.write_link_settings("C:\\logs\\d1.log",
                                 "".join("User%d=%s|1|0\n" % (i + 1, u) for i, u in enumerate(USERS))
                                 + "".join(user(u, locked, targets) for u, (_, locked, targets) in USERS.items()))
        self.start_bob_server()  # waits until self.port listens

    def plant(self, where, target, owner):
        """A fresh C:\\h\\mid\\rule with the message and a secret, where the
        link at where (made by owner) leads: the rule's folder lies at the
        link's target with the rest of the way appended."""
        for name in ("h", "homes"):
            if os.path.islink(self.path(name)):
                os.remove(self.path(name))
            shutil.rmtree(self.path(name), ignore_errors=True)
        rest = os.path.relpath("h/mid/rule", where)
        real = os.path.normpath(os.path.join(os.path.dirname(where), target, rest))
        os.makedirs(self.path(real))
        os.makedirs(self.path(os.path.dirname(where)), exist_ok=True)
        self.write(real + "/secret.txt", SECRET)
        self.write(real + "/welcome.txt", WELCOME + "\n")
        os.symlink(target, self.path(where))
        os.lchown(self.path(where), owner, owner)
        return real

    def log_lines(self, link):
        text = self.read("logs/d1.log") or ""
        return [line for line in text.splitlines() if "host link " + link + " " in line]

    def test_a_link_on_the_way_to_the_rules_folder_leads_only_where_the_rules_grant(self):
        for title, where, target, in_home in ROWS:
            for maker, owner in MAKERS:
                for u, (home, locked, targets) in USERS.items():
                    followed = targets and (in_home or not locked)
                    with self.subTest(link=title, made_by=maker, user=u):
                        self.check_row(where, target, owner, followed, u, home + "/mid/rule")

    def check_row(self, where, target, owner, followed, u, rule):
        real = self.plant(where, target, owner)
        link = "C:\\" + where.replace("/", "\\")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        before = len(self.log_lines(link))
        login = ftp.login(u, "secret")
        self.assertEqual(WELCOME in login, followed, login)
        ftp.voidcmd("TYPE I")
        refused = []

        def told(command, call):
            """The reply code of call; a refusal is told in one log line per
            session, the first."""
            code = reply_code(call)
            if not followed:
                refused.append(command)
            lines = self.log_lines(link)[before:]
            self.assertEqual([line for line in lines if " leads to " in line] != [], not followed,
                             "%s: %s" % (command, lines))
            self.assertEqual(len(lines), 0 if followed else 1, "%s: %s" % (command, lines))
            return code

        data = io.BytesIO()
        code = told("RETR", lambda: ftp.retrbinary("RETR %s/secret.txt" % rule, data.write))
        self.assertEqual((code, data.getvalue().decode()), ("226", SECRET) if followed else ("550", ""), "RETR")

        code = told("STOR", lambda: ftp.storbinary("STOR %s/new.txt" % rule, io.BytesIO(b"NEW\n")))
        self.assertEqual(code, "226" if followed else "550", "STOR")
        self.assertEqual(self.read(real + "/new.txt"), "NEW\n" if followed else None, "STOR")

        # A listing of a name that does not exist is empty.
        lines = []
        code = told("LIST", lambda: ftp.retrlines("LIST " + rule, lines.append))
        self.assertEqual(code, "226", "LIST")
        self.assertEqual(any(line.endswith(" secret.txt") for line in lines), followed, lines)
        if not followed:
            self.assertEqual(lines, [], "LIST")
        names = []
        code = told("NLST", lambda: ftp.retrlines("NLST " + rule, names.append))
        self.assertEqual((code, "secret.txt" in names), ("226", True) if followed else ("550", False), "NLST")

        code = told("CWD", lambda: ftp.cwd(rule))
        self.assertEqual(code, "250" if followed else "550", "CWD")
        ftp.quit()
        if not followed:
            # The refusals after the first line are told as one count when
            # the session ends.
            count = "was not followed %d more times for %s" % (len(refused) - 1, u)
            self.assertTrue(wait_for(lambda: any(count in line.lower() for line in self.log_lines(link)[before:]), 30),
                            (count, self.log_lines(link)[before:]))
            self.assertEqual(len(self.log_lines(link)[before:]), 2, self.log_lines(link)[before:])


if __name__ == "__main__":
    unittest.main()
