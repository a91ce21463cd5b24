"""Typical sessions of real FTP clients against the real server: Python's
ftplib, curl and lftp log in, list, download, upload, resume both ways,
rename, delete and make folders, over plain FTP and explicit TLS, and in
MODE Z where the client speaks it. Every transferred file is compared byte
for byte with its source."""

import ftplib
import io
import os
import shutil
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, tls_context  # noqa: E402

CLIENT_SECONDS = 60
RIGHTS = "RWAMELCDP"
# Sizes around the server's transfer block, so resumes and compressed
# streams cross block edges.
SIZES = {"small.bin": 1, "block.bin": 32768, "large.bin": 200003}


class Inflater:
    """A write callback that inflates a MODE Z download as it arrives."""

    def __init__(self):
        self.stream = zlib.decompressobj()
        self.data = bytearray()

    def write(self, chunk):
        self.data += self.stream.decompress(chunk)

    def result(self, test):
        test.assertTrue(self.stream.eof, "compressed stream not complete")
        return bytes(self.data)


class RealClientTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.serve_bob_over_tls(RIGHTS, user_keys="RelPaths=1\n",
                                domain_keys="LogFileFTPCommands=TRUE\nLogFileFTPReplies=TRUE\n")
        self.data = {name: os.urandom(size) for name, size in SIZES.items()}
        self.file_commands = self._understood("PWD")

    def _understood(self, command):
        ftp = self.ftp(tls=False)
        ftp.login("bob", "secret")
        try:
            ftp.sendcmd(command)
        except ftplib.error_perm as e:
            if "not understood" in str(e):
                return False
        finally:
            ftp.close()
        return True

    def uploads(self, tls):
        """The files curl and lftp upload (all of them, in clear and over TLS)."""
        return self.data

    def needs_file_commands(self):
        if not self.file_commands:
            self.skipTest("the server does not understand the folder and file commands yet")

    # -- files on both sides ------------------------------------------------

    def local_folder(self, name):
        folder = os.path.join(self.root, "local", name)
        os.makedirs(folder)
        return folder

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def server_path(self, *parts):
        return os.path.join(self.home, *parts)

    def assert_same(self, path, expected, what=""):
        self.assertTrue(os.path.isfile(path), "%s missing %s" % (path, what))
        got = self.read(path)
        self.assertEqual(len(got), len(expected), "%s: length differs %s" % (path, what))
        self.assertTrue(got == expected, "%s: content differs %s" % (path, what))

    def log_tail(self, lines=60):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no log)"

    def run_client(self, argv, cwd, ok=True):
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=CLIENT_SECONDS)
        if ok:
            self.assertEqual(done.returncode, 0, "%s failed:\n%s%s\n--- server log ---\n%s"
                             % (argv[0], done.stdout.decode("latin-1")[-2000:],
                                done.stderr.decode("latin-1")[-2000:], self.log_tail()))
        return done

    def ftp(self, tls):
        ftp = ftplib.FTP_TLS(context=tls_context()) if tls else ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        if tls:
            self.assertTrue(ftp.auth().startswith("234 "))
        return ftp

    # -- ftplib ---------------------------------------------------------------

    def test_ftplib_session(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                ftp = self.ftp(tls)
                self.assertTrue(ftp.login("bob", "secret").startswith("230 "))
                if tls:
                    ftp.prot_p()
                self.ftplib_transfers(ftp)
                self.ftplib_mode_z(ftp)
                self.assertTrue(ftp.quit().startswith("221 "))
                for name in self.data:
                    os.remove(self.server_path(name))

    def ftplib_transfers(self, ftp):
        for name, data in self.data.items():
            reply = ftp.storbinary("STOR " + name, io.BytesIO(data))
            self.assertTrue(reply.startswith("226 "), reply)
            self.assert_same(self.server_path(name), data, "after STOR")
            got = io.BytesIO()
            self.assertTrue(ftp.retrbinary("RETR " + name, got.write).startswith("226 "))
            self.assertTrue(got.getvalue() == data, name + " differs after RETR")
        self.assertEqual(sorted(ftp.nlst()), sorted(self.data))
        lines = []
        ftp.retrlines("LIST", lines.append)
        for name, data in self.data.items():
            self.assertTrue(any(line.startswith("-") and line.split()[4] == str(len(data))
                                and line.endswith(" " + name) for line in lines), (name, lines))
        data = self.data["large.bin"]
        # A download broken off, then resumed from what arrived.
        cut = 70001
        got = io.BytesIO()
        ftp.retrbinary("RETR large.bin", got.write, rest=cut)
        self.assertTrue(data[:cut] + got.getvalue() == data, "resumed download differs")
        # An upload broken off, resumed by REST+STOR and by APPE.
        self.write(self.server_path("up.bin"), data[:cut])
        ftp.storbinary("STOR up.bin", io.BytesIO(data[cut:]), rest=cut)
        self.assert_same(self.server_path("up.bin"), data, "after REST+STOR")
        self.write(self.server_path("up.bin"), data[:cut])
        ftp.storbinary("APPE up.bin", io.BytesIO(data[cut:]))
        self.assert_same(self.server_path("up.bin"), data, "after APPE")
        os.remove(self.server_path("up.bin"))

    def ftplib_mode_z(self, ftp):
        self.assertEqual(ftp.sendcmd("MODE Z"), "200 MODE Z ok.")
        for name, data in self.data.items():
            inflater = Inflater()
            ftp.retrbinary("RETR " + name, inflater.write)
            self.assertTrue(inflater.result(self) == data, name + " differs after MODE Z RETR")
            ftp.storbinary("STOR z-" + name, io.BytesIO(zlib.compress(data)))
            self.assert_same(self.server_path("z-" + name), data, "after MODE Z STOR")
            os.remove(self.server_path("z-" + name))
        listing = Inflater()
        ftp.retrbinary("NLST", listing.write)
        self.assertEqual(sorted(listing.result(self).decode().split()), sorted(self.data))
        self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE S ok.")

    def test_ftplib_file_commands(self):
        self.needs_file_commands()
        for tls in (False, True):
            with self.subTest(tls=tls):
                ftp = self.ftp(tls)
                ftp.login("bob", "secret")
                if tls:
                    ftp.prot_p()
                self.assertEqual(ftp.pwd(), "/")
                self.assertEqual(ftp.mkd("sub"), "/sub")
                self.assertTrue(os.path.isdir(self.server_path("sub")))
                ftp.cwd("sub")
                self.assertEqual(ftp.pwd(), "/sub")
                data = self.data["large.bin"]
                ftp.storbinary("STOR in.bin", io.BytesIO(data))
                self.assert_same(self.server_path("sub", "in.bin"), data)
                self.assertEqual(ftp.size("in.bin"), len(data))
                modified = ftp.sendcmd("MDTM in.bin")
                self.assertRegex(modified, r"^213 \d{14}$")
                ftp.rename("in.bin", "moved.bin")
                self.assertFalse(os.path.exists(self.server_path("sub", "in.bin")))
                self.assert_same(self.server_path("sub", "moved.bin"), data, "after RNFR/RNTO")
                ftp.cwd("..")
                self.assertEqual(ftp.pwd(), "/")
                with self.assertRaises(ftplib.error_perm):
                    ftp.rmd("sub")  # not empty
                self.assertTrue(ftp.delete("sub/moved.bin").startswith("250 "))
                self.assertTrue(ftp.rmd("sub").startswith("250 "))
                self.assertFalse(os.path.exists(self.server_path("sub")))
                with self.assertRaises(ftplib.error_perm):
                    ftp.delete("gone.bin")
                self.assertTrue(ftp.quit().startswith("221 "))

    # -- curl -----------------------------------------------------------------

    def curl(self, tls, *args, cwd, ok=True):
        argv = ["curl", "-sS", "--max-time", "30", "--user", "bob:secret"]
        if tls:
            argv += ["--ssl-reqd", "-k"]
        return self.run_client(argv + list(args), cwd, ok)

    def url(self, path=""):
        return "ftp://127.0.0.1:%d/%s" % (self.port, path)

    def test_curl_session(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                local = self.local_folder("curl-%s" % tls)
                for name, data in self.data.items():
                    if name in self.uploads(tls):
                        self.write(os.path.join(local, name), data)
                        self.curl(tls, "-T", name, self.url(name), cwd=local)
                        self.assert_same(self.server_path(name), data, "after curl upload")
                    else:
                        self.write(self.server_path(name), data)
                    self.curl(tls, "-o", "back-" + name, self.url(name), cwd=local)
                    self.assert_same(os.path.join(local, "back-" + name), data, "after curl download")
                # curl turns the listing's line ends into the local ones.
                listing = self.curl(tls, self.url(), cwd=local).stdout.decode().splitlines()
                for name, data in self.data.items():
                    self.assertTrue(any(line.split()[4] == str(len(data)) and line.endswith(" " + name)
                                        for line in listing), (name, listing))
                names = self.curl(tls, "--list-only", self.url(), cwd=local).stdout.decode()
                self.assertEqual(sorted(names.split()), sorted(self.data))
                # A download broken off, resumed from the local file's length.
                data = self.data["large.bin"]
                self.write(os.path.join(local, "part.bin"), data[:12345])
                self.curl(tls, "-C", "-", "-o", "part.bin", self.url("large.bin"), cwd=local)
                self.assert_same(os.path.join(local, "part.bin"), data, "after curl -C -")
                # An upload broken off, finished by appending the rest.
                self.write(self.server_path("up.bin"), data[:54321])
                self.write(os.path.join(local, "rest.bin"), data[54321:])
                self.curl(tls, "--append", "-T", "rest.bin", self.url("up.bin"), cwd=local)
                self.assert_same(self.server_path("up.bin"), data, "after curl --append")
                if self.file_commands:
                    self.curl_file_commands(tls, local)
                for name in list(self.data) + ["up.bin"]:
                    if os.path.exists(self.server_path(name)):
                        os.remove(self.server_path(name))

    def curl_file_commands(self, tls, local):
        data = self.data["large.bin"]
        # Upload resumed at the server's size (SIZE, then APPE or REST+STOR).
        self.write(self.server_path("up.bin"), data[:1000])
        self.write(os.path.join(local, "whole.bin"), data)
        self.curl(tls, "-C", "-", "-T", "whole.bin", self.url("up.bin"), cwd=local)
        self.assert_same(self.server_path("up.bin"), data, "after curl -C - -T")
        self.curl(tls, "--ftp-create-dirs", "-T", "whole.bin", self.url("a/b/deep.bin"), cwd=local)
        self.assert_same(self.server_path("a", "b", "deep.bin"), data, "after --ftp-create-dirs")
        self.curl(tls, "-Q", "RNFR up.bin", "-Q", "RNTO renamed.bin", self.url(), cwd=local)
        self.assert_same(self.server_path("renamed.bin"), data, "after curl rename")
        self.curl(tls, "-Q", "DELE renamed.bin", "-Q", "DELE a/b/deep.bin", "-Q", "RMD a/b",
                  "-Q", "RMD a", self.url(), cwd=local)
        for name in ("renamed.bin", "a"):
            self.assertFalse(os.path.exists(self.server_path(name)), name)
        refused = self.curl(tls, "-Q", "DELE renamed.bin", self.url(), cwd=local, ok=False)
        self.assertNotEqual(refused.returncode, 0)

    # -- lftp -----------------------------------------------------------------

    def lftp(self, tls, mode_z, script, cwd):
        settings = ["set net:max-retries 1", "set net:timeout 10", "set net:reconnect-interval-base 1",
                    "set cmd:fail-exit yes", "set ftp:use-mode-z %s" % ("yes" if mode_z else "no")]
        if tls:
            settings += ["set ssl:verify-certificate no", "set ftp:ssl-force yes",
                         "set ftp:ssl-protect-data yes", "set ftp:ssl-protect-list yes"]
        else:
            settings += ["set ftp:ssl-allow no"]
        opening = "open -u bob,secret ftp://127.0.0.1:%d" % self.port
        return self.run_client(["lftp", "-c", "; ".join(settings + [opening] + script)], cwd)

    def assert_log_has(self, text, present):
        with open(self.log_path, encoding="latin-1") as f:
            found = text in f.read()
        self.assertEqual(found, present, "%r %s in the server log" % (text, "not" if present else "also"))

    def test_lftp_session(self):
        for tls, mode_z in ((False, False), (False, True), (True, True)):
            with self.subTest(tls=tls, mode_z=mode_z):
                open(self.log_path, "w").close()
                local = self.local_folder("lftp-%s-%s" % (tls, mode_z))
                for name, data in self.data.items():
                    self.write(os.path.join(local, name), data)
                data = self.data["large.bin"]
                self.write(os.path.join(local, "part.bin"), data[:4097])
                self.write(self.server_path("partup.bin"), data[:999])
                self.write(os.path.join(local, "partup.bin"), data)
                script = ["put %s -o up-%s" % (name, name) for name in self.uploads(tls)]
                for name in set(self.data) - set(self.uploads(tls)):
                    self.write(self.server_path("up-" + name), self.data[name])
                script += ["get up-%s -o back-%s" % (name, name) for name in self.data]
                script += ["reget up-large.bin -o part.bin",
                           "cls -1 > names.txt", "ls > listing.txt"]
                self.lftp(tls, mode_z, script, local)
                for name, data in self.data.items():
                    self.assert_same(self.server_path("up-" + name), data, "after lftp put")
                    self.assert_same(os.path.join(local, "back-" + name), data, "after lftp get")
                self.assert_same(os.path.join(local, "part.bin"), self.data["large.bin"], "after reget")
                names = self.read(os.path.join(local, "names.txt")).decode().split()
                self.assertEqual(sorted(names), sorted(["partup.bin"] + ["up-" + n for n in self.data]))
                self.assertIn(b" up-large.bin", self.read(os.path.join(local, "listing.txt")))
                self.assert_log_has("200 MODE Z ok.", mode_z)
                if self.file_commands:
                    self.lftp_file_commands(tls, mode_z, local)
                for name in os.listdir(self.home):
                    path = self.server_path(name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def lftp_file_commands(self, tls, mode_z, local):
        data = self.data["large.bin"]
        tree = {"t/one.bin": data[:150000], "t/s/two.bin": data[50000:], "t/s/u/three.bin": data}
        for path, content in tree.items():
            self.write(os.path.join(local, path), content)
        self.lftp(tls, mode_z, ["reput partup.bin", "mirror -R t t-up", "mirror t-up t-down",
                                "mkdir made", "mv partup.bin made/moved.bin", "rm up-small.bin",
                                "mkdir gone", "rmdir gone"], local)
        self.assert_same(self.server_path("made", "moved.bin"), data, "after reput and mv")
        for path, content in tree.items():
            self.assert_same(self.server_path(path.replace("t/", "t-up/", 1)), content, "after mirror -R")
            self.assert_same(os.path.join(local, path.replace("t/", "t-down/", 1)), content, "after mirror")
        for gone in ("partup.bin", "up-small.bin", "gone"):
            self.assertFalse(os.path.exists(self.server_path(gone)), gone)


if __name__ == "__main__":
    unittest.main()
