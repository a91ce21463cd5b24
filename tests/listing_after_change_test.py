"""A listing asked right after a change shows the change: a session (or
another one) stores, appends, deletes, renames, makes or removes, sets a
time or the attributes, and lists at once, with no pause between the
reply and the listing, while the listing cache holds the folder from the
listing just before the change. Each kind of change runs many rounds; a
single stale answer fails it. Also lftp's mirror, which lists what it has
just uploaded."""

import calendar
import ftplib
import io
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_admin import AdminClient, connect  # noqa: E402
from velto_e2e import ask, DaemonTestCase, free_port  # noqa: E402

ROUNDS = int(os.environ.get("VELTO_LISTING_ROUNDS", "200"))
ALL = "RWAMLCDP"
CLIENT_SECONDS = 60


def base_name(line):
    return line.replace("\\", "/").rstrip("/").rsplit("/", 1)[-1]


class ListingAfterChangeTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        self.home = os.path.join(self.drive, "bob")
        for folder in ("bob/d/sub", "mapped"):
            os.makedirs(os.path.join(self.drive, folder))
        # A host link in the home to the folder the virtual path maps.
        os.symlink(os.path.join(self.drive, "mapped"), os.path.join(self.home, "hl"))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.env["TZ"] = "UTC"
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\n"
                    "VirPath1=C:\\mapped|C:\\bob|virt\nLink1=C:\\bob|lnk|C:\\mapped\n"
                    "User1=bob|1|0\nUser2=admin|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\n"
                    "Access1=C:\\bob|%s\nAccess2=C:\\mapped|%s\n"
                    "[USER=admin|1]\nPassword=secret\nHomeDir=C:\\mapped\nMaintenance=System\n"
                    "Access1=C:\\mapped|RL\n" % (self.port, ALL, ALL))
        self.start_bob_server()
        self.one = self.open_ftp("bob", "secret")
        self.other = self.open_ftp("bob", "secret")

    # -- one session's view ---------------------------------------------------

    def names(self, path, ftp=None):
        try:
            return [base_name(line) for line in (ftp or self.one).nlst(path)]
        except ftplib.error_perm:
            return []   # an empty listing answers 550

    def long_lines(self, path):
        lines = []
        self.one.retrlines("LIST " + path, lines.append)
        return lines

    def entry(self, path, name):
        """The long listing line of name in path, or None."""
        for line in self.long_lines(path):
            if line.split()[-1:] == [name]:
                return line
        return None

    def store(self, path, data=b"x", ftp=None, command="STOR"):
        (ftp or self.one).storbinary("%s %s" % (command, path), io.BytesIO(data))

    def assert_never_stale(self, what, round_fn, rounds=ROUNDS):
        """Runs round_fn(round) rounds times; each returns True when the
        listing after its change showed it."""
        stale = [r for r in range(rounds) if not round_fn(r)]
        self.assertEqual(stale, [], "%s: stale in %d of %d rounds" % (what, len(stale), rounds))

    # -- the rows -------------------------------------------------------------

    def test_every_change_shows_in_the_next_listing(self):
        def stor(r):
            self.names("d")
            self.store("d/f%d.bin" % r)
            return "f%d.bin" % r in self.names("d")

        def dele(r):
            self.names("d")
            self.assertEqual(ask(self.one, "DELE d/f%d.bin" % r)[:3], "250")
            return "f%d.bin" % r not in self.names("d")

        size = [0]

        def appe(r):
            self.long_lines("d")
            data = b"y" * (100 + (r * 4000) // ROUNDS)
            self.store("d/a.bin", data, command="APPE")
            size[0] += len(data)
            line = self.entry("d", "a.bin")
            return line is not None and line.split()[4] == str(size[0])

        def other_session(r):
            self.names("d")
            self.store("d/g%d.bin" % r, ftp=self.other)
            return "g%d.bin" % r in self.names("d")

        def mkd_rmd(r):
            # NLST names files only: the folder is looked for in LIST.
            self.long_lines("d")
            self.assertEqual(ask(self.one, "MKD d/m%d" % r)[:3], "257")
            made = self.entry("d", "m%d" % r) is not None
            self.assertEqual(ask(self.one, "RMD d/m%d" % r)[:3], "250")
            return made and self.entry("d", "m%d" % r) is None

        def rename(r):
            old, new = ("x.bin", "z.bin") if r % 2 == 0 else ("z.bin", "x.bin")
            self.names("d")
            self.assertEqual(ask(self.one, "RNFR d/" + old)[:3], "350")
            self.assertEqual(ask(self.one, "RNTO d/" + new)[:3], "250")
            shown = self.names("d")
            return new in shown and old not in shown

        def mdtm(r):
            self.long_lines("d")
            # A day of a past year per round: the listing shows day and year.
            when = calendar.timegm((2000 + r % 20, 1 + r % 12, 1 + r % 28, 12, 0, 0))
            stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(when))
            self.assertEqual(ask(self.one, "MDTM %s d/x.bin" % stamp)[:3], "253")
            line = self.entry("d", "x.bin")
            shown = time.gmtime(when)
            return line is not None and line.split()[5:8] == [time.strftime("%b", shown), str(shown.tm_mday),
                                                              str(shown.tm_year)]

        def chmod(r):
            self.long_lines("d")
            mode = "444" if r % 2 == 0 else "644"
            self.assertEqual(ask(self.one, "SITE CHMOD %s d/x.bin" % mode)[:3], "253")
            line = self.entry("d", "x.bin")
            return line is not None and (line[2] == "w") == (mode == "644")

        def recursive(r):
            self.long_lines("-R d")
            self.store("d/sub/r%d.bin" % r)
            return any(line.split()[-1:] == ["r%d.bin" % r] for line in self.long_lines("-R d"))

        def folder_time(r):
            # An old time on d/sub first (a change LIST d shows), then a
            # file stored in it: LIST d shows sub's time of now.
            year = 2000 + r % 20
            self.assertEqual(ask(self.one, "MDTM %d0101000000 d/sub" % year)[:3], "253")
            old = self.entry("d", "sub")
            self.store("d/sub/t%d.bin" % r)
            line = self.entry("d", "sub")
            return str(year) in old.split() and line is not None and str(year) not in line.split()

        def pattern(r):
            self.names("d/*.txt")
            self.store("d/p%d.txt" % r)
            return "p%d.txt" % r in self.names("d/*.txt")

        self.store("d/x.bin")
        for what, round_fn in (("STOR, NLST", stor), ("DELE, NLST", dele), ("APPE, LIST size", appe),
                               ("another session's STOR, NLST", other_session), ("MKD and RMD, LIST", mkd_rmd),
                               ("RNFR/RNTO, NLST", rename), ("MDTM set, LIST time", mdtm),
                               ("SITE CHMOD, LIST mode", chmod), ("STOR below, LIST -R", recursive),
                               ("STOR in a subfolder, LIST of its time", folder_time),
                               ("STOR, NLST *.txt", pattern)):
            with self.subTest(what):
                self.assert_never_stale(what, round_fn)

    def test_a_change_through_one_path_shows_through_another(self):
        # virt (a virtual path), lnk (a link of the domain) and hl (a host
        # link) all lead to the same host folder.
        rows = (("virt", "lnk"), ("lnk", "hl"), ("hl", "virt"))
        for changed, listed in rows:
            with self.subTest(changed=changed, listed=listed):
                def stored(r):
                    self.names(listed)
                    self.store("%s/%s%d.bin" % (changed, changed, r))
                    return "%s%d.bin" % (changed, r) in self.names(listed)
                self.assert_never_stale("STOR %s, NLST %s" % (changed, listed), stored)

    def test_an_administrators_change_shows_in_the_next_listing(self):
        # A virtual folder the administrator adds to the domain, and takes
        # away again, shows in (and leaves) the home's listing at once.
        admin = connect(self, self.port, "admin")
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        current = AdminClient.values(admin.request("GETDOMAINSETUP", *scope))
        self.assertTrue(current, "no domain settings")

        def save(extra):
            pairs = current + extra
            self.assertEqual(admin.request("SETDOMAINSETUP", *scope, *("%s=%s" % p for p in pairs)),
                             ["220 Domain settings saved"])

        def mapped(r):
            self.long_lines("")
            name = "admin%d" % r
            save([("VirPath", "C:\\mapped|C:\\bob|" + name)])
            shown = self.entry("", name) is not None
            save([])
            return shown and self.entry("", name) is None

        # Each round saves the settings file twice: fewer rounds.
        self.assert_never_stale("SETDOMAINSETUP, LIST", mapped, max(ROUNDS // 4, 1))

    # -- lftp -----------------------------------------------------------------

    @unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
    def test_lftp_mirror_lists_what_it_just_uploaded(self):
        local = os.path.join(self.root, "local")
        os.makedirs(os.path.join(local, "t", "s"))
        settings = ["set net:max-retries 1", "set net:timeout 10", "set cmd:fail-exit yes",
                    "set ftp:ssl-allow no", "open -u bob,secret ftp://127.0.0.1:%d" % self.port]
        missing = []
        for r in range(ROUNDS):
            # A new file each round, in the tree and below it: the mirror
            # back must bring it, though the listing before the upload
            # (the previous round's) is cached.
            for path in ("t/n%d.bin" % r, "t/s/m%d.bin" % r):
                with open(os.path.join(local, path), "wb") as f:
                    f.write(b"%d" % r)
            done = subprocess.run(["lftp", "-c", "; ".join(settings + ["mirror -R t t-up", "mirror t-up t-down"])],
                                  cwd=local, stdin=subprocess.DEVNULL, capture_output=True, timeout=CLIENT_SECONDS)
            self.assertEqual(done.returncode, 0, done.stderr.decode("latin-1")[-2000:])
            for path in ("t-down/n%d.bin" % r, "t-down/s/m%d.bin" % r):
                if not os.path.isfile(os.path.join(local, path)):
                    missing.append(path)
        self.assertEqual(missing, [], "missing after mirror in %d of %d rounds" % (len(missing), ROUNDS))


if __name__ == "__main__":
    unittest.main()
