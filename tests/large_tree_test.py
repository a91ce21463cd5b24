"""A recursive listing of a tree of 100,000 files, SITE INDEX over the same
tree and the checksum of 512 MiB of a file are made on the server thread in
bounded slices: while any of them runs, another session's NOOPs are answered
between the slices. The listing and the index come out whole, the listing
the same every time."""

import ftplib
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase  # noqa: E402
from noops_inside import noops_inside  # noqa: E402

FOLDERS = 200
FILES_PER_FOLDER = 500
RANGE = 512 << 20
BIG = 2 * RANGE  # the checksum covers a part of the file
# A server thread answers a NOOP only between two slices of the work, and
# one at most where it does a command's work in one go: more than this many
# answered while the work runs means it went in at least as many slices.
MIN_NOOPS_INSIDE = 10


def make_tree(top):
    os.mkdir(top)
    for d in range(FOLDERS):
        folder = os.path.join(top, "d%03d" % d)
        os.mkdir(folder)
        for f in range(FILES_PER_FOLDER):
            os.close(os.open(os.path.join(folder, "file-%04d.txt" % f), os.O_CREAT | os.O_WRONLY, 0o644))


class LargeTreeTest(DaemonTestCase):
    @classmethod
    def setUpClass(cls):
        # One tree for the class: making 100,000 files takes longer than a
        # test. The tests only read it; each moves it into its home and back.
        cls.tree_folder = None
        if os.environ.get("VELTO_DAEMON"):  # else every test skips
            cls.tree_folder = tempfile.mkdtemp(prefix="velto-tree-")
            make_tree(os.path.join(cls.tree_folder, "tree"))

    @classmethod
    def tearDownClass(cls):
        if cls.tree_folder:
            shutil.rmtree(cls.tree_folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.serve_bob({"big.bin": BIG}, start=False)
        shared = os.path.join(self.tree_folder, "tree")
        mine = os.path.join(self.home, "tree")
        os.rename(shared, mine)
        self.addCleanup(os.rename, mine, shared)
        self.start_bob_server()

    def while_running(self, work):
        """Runs work on a thread of its own while a second session sends
        NOOP after NOOP; returns work's result and the NOOPs answered while
        it ran."""
        watcher = self.bob()
        result = {}
        done = threading.Event()

        def run():
            sent = time.monotonic()
            try:
                result["value"] = work()
            except Exception as e:  # shown by the assertion below
                result["error"] = e
            finally:
                result["span"] = (sent, time.monotonic())
                done.set()

        worker = threading.Thread(target=run)
        worker.start()
        noops = []  # (sent, answered) of each
        while not done.is_set():
            sent = time.monotonic()
            watcher.voidcmd("NOOP")
            noops.append((sent, time.monotonic()))
        worker.join()
        self.assertNotIn("error", result, result.get("error"))
        return result["value"], noops_inside([result["span"]], noops)

    def assert_sliced(self, inside, what):
        self.assertGreater(inside, MIN_NOOPS_INSIDE, "%s: NOOPs answered while it ran" % what)

    def test_noop_is_answered_while_a_large_tree_is_listed_recursively(self):
        lister = self.bob()
        first, inside = self.while_running(lambda: list_tree(lister))
        self.assert_sliced(inside, "LIST -R")
        headers = [line for line in first if line.endswith(":")]
        files = [line for line in first if line.endswith(".txt")]
        self.assertEqual(len(headers), FOLDERS)
        self.assertEqual(len(files), FOLDERS * FILES_PER_FOLDER)
        self.assertEqual(headers, sorted(headers))
        self.assertTrue(files[-1].endswith("file-%04d.txt" % (FILES_PER_FOLDER - 1)))
        # A listing made over several turns is not served from the cache:
        # the next one is walked again, and comes out the same.
        lines, _ = self.while_running(lambda: list_tree(lister))
        self.assertEqual(lines, first)

    def test_noop_is_answered_while_a_large_tree_is_indexed(self):
        indexer = self.bob()
        # One file per folder matches: each walk reads every entry of the
        # tree. Four walks in a row: a thread that made each in one go
        # would answer at most four NOOPs in that time.
        reply, inside = self.while_running(
            lambda: [indexer.sendcmd("SITE INDEX tree/file-0000.txt") for _ in range(4)][0])
        self.assert_sliced(inside, "SITE INDEX")
        lines = reply.splitlines()
        self.assertEqual(lines[0], "200-index file-0000.txt")
        self.assertEqual(lines[-1], "200  (end of 'index file-0000.txt')")
        found = lines[1:-1]
        self.assertEqual(len(found), FOLDERS, found[-3:])
        self.assertTrue(all(line.startswith("200-/") and line.endswith("/file-0000.txt") for line in found), found[:3])
        # The session goes on with the next command once the index is out.
        self.assertEqual(indexer.sendcmd("NOOP"), "200 Command okay.")

    def test_noop_is_answered_while_a_large_file_is_checksummed(self):
        checker = self.bob()
        reply, inside = self.while_running(lambda: checker.sendcmd("XCRC big.bin 0 %d" % RANGE))
        self.assert_sliced(inside, "XCRC")
        self.assertEqual(reply, "250 %X" % crc_of_zeros(RANGE))


def list_tree(ftp):
    lines = []
    ftp.retrlines("LIST -R tree", lines.append)
    return lines


def crc_of_zeros(size):
    crc = 0
    block = bytes(1 << 20)
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    return crc


if __name__ == "__main__":
    unittest.main()
