"""A recursive listing of a tree of 100,000 files, SITE INDEX over the same
tree and the checksum of 512 MiB of a file are made on the server thread in
bounded slices: while any of them runs, another session's NOOP is answered
within 100 ms. The listing and the index come out whole, the listing the same
every time."""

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

FOLDERS = 200
FILES_PER_FOLDER = 500
RANGE = 512 << 20
BIG = 3 * RANGE
LIMIT_SECONDS = 0.100
ATTEMPTS = 3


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
        NOOP after NOOP; returns work's result and the NOOP times."""
        watcher = self.bob()
        result = {}
        done = threading.Event()

        def run():
            try:
                result["value"] = work()
            except Exception as e:  # shown by the assertion below
                result["error"] = e
            finally:
                done.set()

        worker = threading.Thread(target=run)
        worker.start()
        times = []
        while not done.is_set():
            began = time.monotonic()
            watcher.voidcmd("NOOP")
            times.append(time.monotonic() - began)
        worker.join()
        self.assertNotIn("error", result, result.get("error"))
        return result["value"], times

    def assert_quick(self, attempt, what):
        """attempt(i) runs the work once while NOOPs are timed and returns
        their times. A shared machine has hiccups of its own that hold any
        process up now and then; a walk that holds the server thread fails
        every attempt, so one attempt of three must stay within the limit."""
        seen = []
        for i in range(ATTEMPTS):
            times = attempt(i)
            self.assertGreater(len(times), 10, "%s ended too soon to measure" % what)
            seen.append("%.0f ms (median %.1f ms of %d)" % (max(times) * 1000, sorted(times)[len(times) // 2] * 1000,
                                                          len(times)))
            if max(times) < LIMIT_SECONDS:
                return
        self.fail("%s: slowest NOOP in each attempt: %s" % (what, ", ".join(seen)))

    def test_noop_is_answered_while_a_large_tree_is_listed_recursively(self):
        lister = self.bob()
        listings = []

        def attempt(i):
            lines, times = self.while_running(lambda: list_tree(lister))
            listings.append(lines)
            return times

        self.assert_quick(attempt, "LIST -R")
        first = listings[0]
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
        replies = []

        def attempt(i):
            # One file per folder matches: each walk reads every entry of
            # the tree. A few walks in a row give the NOOPs time to be timed.
            reply, times = self.while_running(
                lambda: [indexer.sendcmd("SITE INDEX tree/file-%04d.txt" % i) for _ in range(4)][0])
            replies.append(reply.splitlines())
            return times

        self.assert_quick(attempt, "SITE INDEX")
        lines = replies[0]
        self.assertEqual(lines[0], "200-index file-0000.txt")
        self.assertEqual(lines[-1], "200  (end of 'index file-0000.txt')")
        found = lines[1:-1]
        self.assertEqual(len(found), FOLDERS, found[-3:])
        self.assertTrue(all(line.startswith("200-/") and line.endswith("/file-0000.txt") for line in found), found[:3])
        # The session goes on with the next command once the index is out.
        self.assertEqual(indexer.sendcmd("NOOP"), "200 Command okay.")

    def test_noop_is_answered_while_a_large_file_is_checksummed(self):
        checker = self.bob()
        replies = []

        def attempt(i):
            # A range of its own each time: a checksum once made is kept.
            start = i * RANGE
            reply, times = self.while_running(lambda: checker.sendcmd("XCRC big.bin %d %d" % (start, start + RANGE)))
            replies.append(reply)
            return times

        self.assert_quick(attempt, "XCRC")
        self.assertEqual(replies[0], "250 %X" % crc_of_zeros(RANGE))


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
