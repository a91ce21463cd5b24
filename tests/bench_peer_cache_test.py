"""The benchmark's cache of the peers' programs, which bench/run.sh runs as
root: bench/peer_cache.sh in a scratch folder, its two apt calls replaced.
The download runs as uid 65534 (standing in for apt's own user), which may
leave in its folder whatever it likes; only a package whose size and hash
are the index's is unpacked, and the cache ends root's, 0755, with nothing
in it another account owns or may write."""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ACCOUNT = 65534
PROGRAM = "usr/sbin/peerd"


def why_not():
    if os.geteuid() != 0:
        return "needs root: the cache is root's"
    for tool in ("setpriv", "dpkg-deb", "dd", "find"):
        if not shutil.which(tool):
            return "%s not installed" % tool
    return None


def make_deb(top, name, text):
    """A package holding one program that prints TEXT; returns its path."""
    tree = os.path.join(top, name)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, os.path.dirname(PROGRAM)))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: peerd\nVersion: 1\nArchitecture: all\nMaintainer: bench <b@localhost>\n"
                "Description: bench peer\n")
    program = os.path.join(tree, PROGRAM)
    with open(program, "w") as f:
        f.write("#!/bin/sh\necho %s\n" % text)
    os.chmod(program, 0o755)
    deb = os.path.join(top, name + ".deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb], check=True,
                   capture_output=True, timeout=60)
    return deb


@unittest.skipIf(why_not(), why_not())
class PeerCacheTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="velto-peer-cache-")
        os.chmod(self.top, 0o755)
        self.good = make_deb(self.top, "good", "peer")
        self.bad = make_deb(self.top, "bad", "planted")
        # The package the index names; what the downloader leaves is the case's.
        with open(self.good, "rb") as f:
            body = f.read()
        self.expected = "peerd_1_all.deb %d SHA256:%s" % (len(body), hashlib.sha256(body).hexdigest())
        self.cache = os.path.join(self.top, "cache")

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def run_setup(self, download):
        """Runs peer_cache_ready with DOWNLOAD as the downloader's shell
        commands (run as uid 65534 in its folder); returns the result."""
        script = r"""
set -euo pipefail
log_name=test
source bench/common.sh
source bench/peer_cache.sh
peer_packages=(peerd)
deb_expected() { echo "$EXPECTED"; }
deb_download() { setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$DOWNLOAD"; }
peer_cache_ready "$CACHE" usr/sbin/peerd
"""
        env = dict(os.environ, EXPECTED=self.expected, DOWNLOAD=download, CACHE=self.cache,
                   GOOD=self.good, BAD=self.bad, VELTO_BENCH_DOWNLOAD_USER=str(ACCOUNT))
        return subprocess.run(["bash", "-c", script], cwd=REPO, env=env, capture_output=True,
                              text=True, timeout=60)

    def program_output(self):
        path = os.path.join(self.cache, "root", PROGRAM)
        if not os.path.exists(path):
            return None
        return subprocess.run([path], capture_output=True, text=True, timeout=10).stdout.strip()

    def assert_root_only(self):
        st = os.lstat(self.cache)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o755))
        for folder, dirs, files in os.walk(self.cache):
            for name in dirs + files:
                st = os.lstat(os.path.join(folder, name))
                self.assertEqual(st.st_uid, 0, os.path.join(folder, name))
                if not stat.S_ISLNK(st.st_mode):
                    self.assertFalse(st.st_mode & 0o022, os.path.join(folder, name))

    def test_download_folder(self):
        # What the downloader leaves under the index's file name.
        good_copy = 'cp "$GOOD" peerd_1_all.deb'
        cases = [
            ("the package of the index", good_copy, True),
            ("another package under its name", 'cp "$BAD" peerd_1_all.deb', False),
            ("the right package with a byte more", good_copy + "; echo >>peerd_1_all.deb", False),
            ("a link to the right package", 'ln -s "$GOOD" peerd_1_all.deb', False),
            ("a pipe nobody writes", "mkfifo peerd_1_all.deb", False),
            ("a folder", "mkdir peerd_1_all.deb", False),
            ("nothing", "true", False),
        ]
        for what, download, taken in cases:
            with self.subTest(what):
                shutil.rmtree(self.cache, ignore_errors=True)
                result = self.run_setup(download)
                self.assertEqual(result.returncode == 0, taken, result.stderr)
                self.assertEqual(self.program_output(), "peer" if taken else None)
                self.assert_root_only()
                # Nothing of the download is left behind.
                self.assertEqual(sorted(os.listdir(self.cache)), ["root"] if taken else [])

    def test_cache_left_by_earlier_runs(self):
        def earlier_layout(plant):
            shutil.rmtree(self.cache, ignore_errors=True)
            os.makedirs(os.path.join(self.cache, "root", os.path.dirname(PROGRAM)))
            path = os.path.join(self.cache, "root", PROGRAM)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho %s\n" % "kept")
            os.chmod(path, 0o755)
            plant(path)

        def account_file(path):
            os.chown(path, ACCOUNT, ACCOUNT)

        cases = [
            # (what, the cache as found, the program's output after the set-up)
            ("root's own, 0755", lambda path: None, "kept"),
            ("the cache 0777", lambda path: os.chmod(self.cache, 0o777), "peer"),
            ("the program the account's", account_file, "peer"),
            ("the program writable by all", lambda path: os.chmod(path, 0o777), "peer"),
            ("a folder writable by the group", lambda path: os.chmod(os.path.dirname(path), 0o775), "peer"),
        ]
        for what, plant, output in cases:
            with self.subTest(what):
                earlier_layout(plant)
                result = self.run_setup('cp "$GOOD" peerd_1_all.deb')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.program_output(), output)
                self.assert_root_only()

    def test_cache_name_not_roots_folder(self):
        def link(path):
            os.symlink(self.top, path)

        def account_folder(path):
            os.mkdir(path, 0o777)
            os.chown(path, ACCOUNT, ACCOUNT)

        def plain_file(path):
            with open(path, "w") as f:
                f.write("x")

        for what, plant in [("a link to root's folder", link), ("a folder of the account", account_folder),
                            ("a file", plain_file)]:
            with self.subTest(what):
                shutil.rmtree(self.cache, ignore_errors=True)
                if os.path.lexists(self.cache):
                    os.unlink(self.cache)
                plant(self.cache)
                before = os.lstat(self.cache)
                top_before = os.stat(self.top)
                result = self.run_setup('cp "$GOOD" peerd_1_all.deb')
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("no folder of root's", result.stderr)
                after = os.lstat(self.cache)
                self.assertEqual((after.st_mode, after.st_uid), (before.st_mode, before.st_uid))
                self.assertEqual(os.stat(self.top).st_mode, top_before.st_mode, "the link's target untouched")
                self.assertFalse(os.path.exists(os.path.join(self.top, "root")))

if __name__ == "__main__":
    unittest.main()
