"""Host links that a shell account makes in the users' folders never widen
what a rule grants: a name reached through a link is judged where the link
leads, by the user's own rules walked in order (refusals included), for the
right the command needs there; where that right is missing the name does
not exist for the session, and nothing is read, written, moved or shown.

The drive C: holds d1 with a refused folder (private), a list-only one
(listonly) and an open one (pub), each with secret.txt. wes and ann are
locked in C:\\d1 with every right on it: wes holds all his rules himself,
ann has her refusals as her own rules and the grant through her group.
sam is not locked in: the rule on everything grants him every right
after the same refusals. Every link belongs to another account
(OTHER_UID), as a shell account's would."""

import ftplib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, OTHER_UID, free_port, reply_code  # noqa: E402
from drive_files import DriveFiles  # noqa: E402

REFUSALS = ("C:\\d1\\private|", "C:\\d1\\listonly|L")
GRANT = "C:\\d1|RWAMLCDP"

# Each user, and the client path of C:\\d1 in his sessions.
USERS = {"wes": "", "ann": "", "sam": "/C:/d1"}

# The rights each target folder's rules give the users there.
TARGETS = {"pub": "RWAMLCD", "listonly": "L", "private": ""}

SECRET = "TEXT OF %s\n"

# Locked in like wes, with wes's rules, but each download is paid from his
# credit over all sessions: RETR opens the file only once the charge is on disk.
CREDIT = "cid"


def user(name, own, group=None, locked=True):
    keys = "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(own))
    if group:
        keys += "Group=%s\n" % group
    if locked:
        keys += "RelPaths=1\n"
    return "[USER=%s|1]\nPassword=secret\nHomeDir=C:\\d1\n%s" % (name, keys)


class LinkKind:
    """Where one kind of link is planted for a user and a target, and the
    virtual names the commands use through it. folder: a folder reached
    through the link (None when the link leads to a file); file: the
    target's secret.txt as reached through the link; listed: the folder
    whose listing shows the link, and the link's name there."""

    def __init__(self, title, plant, folder, file, listed):
        self.title, self.plant, self.folder, self.file, self.listed = title, plant, folder, file, listed


def kinds(u, target):
    home = USERS[u] + "/" + u  # C:\d1\<u>
    return (
        # C:\d1\<u>\al -> ../<target>
        LinkKind("folder link", [("d1/%s/al" % u, "../" + target)],
                 home + "/al", home + "/al/secret.txt", (home, "al")),
        # C:\d1\<u>\f.txt -> ../<target>/secret.txt
        LinkKind("file link", [("d1/%s/f.txt" % u, "../%s/secret.txt" % target)],
                 None, home + "/f.txt", (home, "f.txt")),
        # C:\d1\<u>\hop -> ../pub, where C:\d1\pub\<u>-in -> ../<target>
        LinkKind("link through a folder link",
                 [("d1/%s/hop" % u, "../pub"), ("d1/pub/%s-in" % u, "../" + target)],
                 "%s/hop/%s-in" % (home, u), "%s/hop/%s-in/secret.txt" % (home, u), (home + "/hop", u + "-in")),
    )


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a link of another account")
class LinkRightsTest(DriveFiles, DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("d1/private", "d1/listonly", "d1/pub", "d1/logs") + tuple("d1/" + u for u in (*USERS, CREDIT)):
            os.makedirs(self.path(folder))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.write_link_settings("C:\\d1\\logs\\d1.log",
                                 "User1=wes|1|0\nUser2=ann|1|0\nUser3=sam|1|0\nUser4=cid|1|0\nGroup1=crew\n"
                                 "[GROUP=crew|1]\nAccess1=%s\n" % GRANT
                                 + user("wes", REFUSALS + (GRANT,))
                                 + user("ann", REFUSALS, group="crew")
                                 + user("sam", REFUSALS + ("\\|RWAMLCDP",), locked=False)
                                 + user(CREDIT, REFUSALS + (GRANT,)) + "Ratios=BytesOverall|1|1|1000000.0\n")
        self.start_bob_server()  # waits until self.port listens

    # ---- helpers

    def plant(self, links):
        """Fresh target files, and the links as another account made them."""
        for folder in TARGETS:
            for name in os.listdir(self.path("d1/" + folder)):
                where = self.path("d1/%s/%s" % (folder, name))
                if os.path.islink(where) or not os.path.isdir(where):
                    os.remove(where)
                else:
                    os.rmdir(where)
            self.write("d1/%s/secret.txt" % folder, SECRET % folder.upper())
        for u in (*USERS, CREDIT):
            for name in os.listdir(self.path("d1/" + u)):
                os.remove(self.path("d1/%s/%s" % (u, name)))
            self.write("d1/%s/mine.txt" % u, "MINE\n")
        for name, target in links:
            os.symlink(target, self.path(name))
            os.lchown(self.path(name), OTHER_UID, OTHER_UID)

    def ftp(self, name):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login(name, "secret")
        ftp.voidcmd("TYPE I")
        return ftp

    def retr(self, ftp, name):
        data = io.BytesIO()
        code = reply_code(lambda: ftp.retrbinary("RETR " + name, data.write))
        return code, data.getvalue().decode("latin-1")

    def names(self, ftp, folder, verb="LIST"):
        """The names a listing shows ("." and ".." left out), or its failure
        code."""
        lines = []
        code = reply_code(lambda: ftp.retrlines("%s %s" % (verb, folder), lines.append))
        if code != "226":
            return code
        if verb == "NLST":
            return lines
        return [line.split()[-1] for line in lines if not line.startswith("total ")
                and line.split()[-1] not in (".", "..")]

    def domain_log(self):
        return self.read("d1/logs/d1.log") or ""

    # ---- scenarios

    def test_each_command_through_each_link_kind_is_judged_where_it_leads(self):
        for u in USERS:
            for target, rights in TARGETS.items():
                for kind in kinds(u, target):
                    with self.subTest(user=u, target=target, kind=kind.title):
                        self.check_row(u, target, rights, kind)

    def check_row(self, u, target, rights, kind):
        ftp = self.ftp(u)
        secret = SECRET % target.upper()
        at = "d1/%s/" % target

        def fresh():
            self.plant(kind.plant)

        # RETR and SIZE: read at the target.
        fresh()
        code, text = self.retr(ftp, kind.file)
        self.assertEqual((code, text), ("226", secret) if "R" in rights else ("550", ""), "RETR")
        self.assertEqual(reply_code(lambda: ftp.sendcmd("SIZE " + kind.file)), "213" if "R" in rights else "550",
                         "SIZE")
        # MDTM: a time is told where the user may list there, as of the
        # target's own name.
        self.assertEqual(reply_code(lambda: ftp.sendcmd("MDTM " + kind.file)), "213" if "L" in rights else "550",
                         "MDTM")

        # STOR: a new file beside the target's, or the target's own file
        # through a file link; APPE to the target's file.
        fresh()
        stored = (kind.folder + "/planted.txt") if kind.folder else kind.file
        lands = at + ("planted.txt" if kind.folder else "secret.txt")
        needed = "W" if kind.folder else "M"
        code = reply_code(lambda: ftp.storbinary("STOR " + stored, io.BytesIO(b"PLANTED\n")))
        self.assertEqual(code, "226" if needed in rights else "550", "STOR")
        self.assertEqual(self.read(lands), "PLANTED\n" if needed in rights else (None if kind.folder else secret),
                         "STOR")
        fresh()
        code = reply_code(lambda: ftp.storbinary("APPE " + kind.file, io.BytesIO(b"MORE\n")))
        self.assertEqual(code, "226" if "A" in rights else "550", "APPE")
        self.assertEqual(self.read(at + "secret.txt"), secret + "MORE\n" if "A" in rights else secret, "APPE")

        # DELE: of the target's file through a folder link, judged where it
        # leads; of a file link, the link itself, judged at its own path
        # (M in the home), whose target stays either way.
        fresh()
        link, text = kind.plant[0]
        code = reply_code(lambda: ftp.delete(kind.file))
        self.assertEqual(code, "250" if "M" in rights or not kind.folder else "550", "DELE")
        self.assertEqual(self.read(at + "secret.txt"), None if "M" in rights and kind.folder else secret, "DELE")
        if not kind.folder:
            self.assertFalse(os.path.lexists(self.path(link)), "DELE")

        # RNFR + RNTO out of the target, and into it. A file link moves
        # itself, as it reads, and its target stays.
        fresh()
        got = "d1/%s/got.txt" % u
        code = reply_code(lambda: ftp.rename(kind.file, "%s/%s/got.txt" % (USERS[u], u)))
        self.assertEqual(code, "250" if "M" in rights or not kind.folder else "550", "RNFR out")
        if kind.folder:
            self.assertEqual(self.read(at + "secret.txt"), None if "M" in rights else secret, "RNFR out")
            self.assertEqual(self.read(got), secret if "M" in rights else None, "RNFR out")
        else:
            self.assertEqual((os.readlink(self.path(got)), os.path.lexists(self.path(link))), (text, False),
                             "RNFR out")
            self.assertEqual(self.read(at + "secret.txt"), secret, "RNFR out")
        if kind.folder:
            fresh()
            code = reply_code(lambda: ftp.rename("%s/%s/mine.txt" % (USERS[u], u), kind.folder + "/mine.txt"))
            self.assertEqual(code[:1], "2" if "M" in rights else "5", "RNTO into")
            self.assertEqual(self.read(at + "mine.txt"), "MINE\n" if "M" in rights else None, "RNTO into")
            self.assertEqual(self.read("d1/%s/mine.txt" % u), None if "M" in rights else "MINE\n", "RNTO into")

        # LIST and NLST: the link shows as the rules at its target allow,
        # and so does what lies behind it. (NLST names no folders.)
        fresh()
        folder, name = kind.listed
        for verb in ("LIST", "NLST") if kind.folder is None else ("LIST",):
            self.assertEqual(name in self.names(ftp, folder, verb), "L" in rights, verb + " " + folder)
        if kind.folder:
            for verb in ("LIST", "NLST"):
                shown = self.names(ftp, kind.folder, verb)
                self.assertEqual(isinstance(shown, list) and "secret.txt" in shown, "L" in rights,
                                 "%s %s: %s" % (verb, kind.folder, shown))

        # CWD and MKD, where the link leads to a folder.
        if kind.folder:
            fresh()
            code = reply_code(lambda: ftp.cwd(kind.folder))
            self.assertEqual(code, "250" if "L" in rights else "550", "CWD")
            ftp.cwd("/")
            code = reply_code(lambda: ftp.sendcmd("MKD " + kind.folder + "/made"))
            self.assertEqual(code, "257" if "C" in rights else "550", "MKD")
            self.assertEqual(os.path.isdir(self.path(at + "made")), "C" in rights, "MKD")
        ftp.quit()

    def test_a_link_is_judged_where_it_leads_at_each_command(self):
        # The same name leads to pub, then (changed between two commands)
        # to private.
        self.plant([("d1/wes/al", "../pub")])
        ftp = self.ftp("wes")
        self.assertEqual(self.retr(ftp, "/wes/al/secret.txt"), ("226", SECRET % "PUB"))
        os.remove(self.path("d1/wes/al"))
        os.symlink("../private", self.path("d1/wes/al"))
        os.lchown(self.path("d1/wes/al"), OTHER_UID, OTHER_UID)
        self.assertEqual(self.retr(ftp, "/wes/al/secret.txt"), ("550", ""))
        # Named directly, the refused folder stays refused as always.
        self.assertEqual(self.retr(ftp, "/private/secret.txt"), ("550", ""))

    def test_a_download_paid_from_credit_is_judged_where_it_leads(self):
        self.plant([("d1/cid/al", "../private"), ("d1/cid/f.txt", "../listonly/secret.txt"), ("d1/cid/ok", "../pub")])
        ftp = self.ftp(CREDIT)
        for name in ("/cid/al/secret.txt", "/cid/f.txt"):
            self.assertEqual(self.retr(ftp, name), ("550", ""), name)
        self.assertEqual(self.retr(ftp, "/cid/ok/secret.txt"), ("226", SECRET % "PUB"))

    def test_a_refused_command_is_told_once_in_the_domain_log(self):
        # A listing that meets many refused links is one refused command.
        links = [("d1/wes/al%d" % n, "../private") for n in range(20)]
        self.plant(links + [("d1/wes/f.txt", "../private/secret.txt")])
        ftp = self.ftp("wes")
        self.assertEqual(self.names(ftp, "/wes"), ["mine.txt"])
        self.assertEqual(self.retr(ftp, "/wes/f.txt"), ("550", ""))
        ftp.quit()
        told = [line for line in self.domain_log().splitlines() if "host link" in line]
        self.assertEqual(len(told), 2, told)  # the listing, the download
        self.assertIn("C:\\d1\\private\\secret.txt", told[1])

if __name__ == "__main__":
    unittest.main()
