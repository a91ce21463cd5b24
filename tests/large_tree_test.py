"""A recursive listing of a tree of 100,000 files, SITE INDEX over the same
tree and the checksum of 512 MiB of a file are made on the server thread in
bounded slices: while any of them runs, another session's NOOPs are answered
between the slices. The listing and the index come out whole, the listing
the same every time, whenever the server cannot have spent its working-time
bound on them; on a machine so busy that it may have, what comes is a true
beginning of the whole (and the index says it was stopped)."""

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
# The server's bounds on the working time of one recursive listing and of
# one index, over all their slices. Its working time on a request is never
# more than the time from sending the request to the last of its answer,
# so an answer that came sooner than this cannot have been cut by time.
LIST_TIME_BOUND = 5.0
INDEX_TIME_BOUND = 2.0
INDEX_CUT = "200- (index stopped at its size or time limit)"
HOME = "/c:/bob"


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
        (first, took), inside = self.while_running(lambda: timed(lambda: list_tree(lister)))
        self.assert_sliced(inside, "LIST -R")
        whole = self.assert_listing_begins_the_tree(first, took)
        # A listing made over several turns is not served from the cache:
        # the next one is walked again, and comes out the same.
        (lines, took), _ = self.while_running(lambda: timed(lambda: list_tree(lister)))
        if self.assert_listing_begins_the_tree(lines, took) and whole:
            self.assertEqual(lines, first)
        else:
            # The folders both gave whole come out the same.
            common = min(whole_part(first), whole_part(lines))
            self.assertEqual(lines[:common], first[:common])

    def assert_listing_begins_the_tree(self, lines, took):
        """Asserts that the LIST -R lines are the whole tree's listing or,
        when it took long enough for the server's time bound to cut it, a
        true beginning of it: every folder whole and in order but the last,
        which holds a part of its names in order. True when whole."""
        blocks = listing_blocks(lines)
        want = expected_blocks()
        self.assertLessEqual(len(blocks), len(want))
        last = len(blocks) - 1
        self.assertEqual(blocks[:last], want[:last])
        (header, names), (want_header, want_names) = blocks[last], want[last]
        self.assertEqual(header, want_header)
        self.assertTrue(set(names) <= set(want_names), names[:3])
        self.assertEqual(names, sorted(names))
        whole = blocks == want
        if took < LIST_TIME_BOUND:
            self.assertTrue(whole, "LIST -R answered in %.1f s, yet stopped at %s" % (took, header))
        elif not whole:
            print("LIST -R took %.1f s and was stopped at %s after %d names" % (took, header, len(names)),
                  file=sys.stderr)
        return whole

    def test_noop_is_answered_while_a_large_tree_is_indexed(self):
        indexer = self.bob()
        # One file per folder matches: each walk reads every entry of the
        # tree. Four walks in a row: a thread that made each in one go
        # would answer at most four NOOPs in that time.
        index = "SITE INDEX tree/file-0000.txt"
        replies, inside = self.while_running(
            lambda: [timed(lambda: indexer.sendcmd(index)) for _ in range(4)])
        self.assert_sliced(inside, "SITE INDEX")
        want = ["200-%s/tree/d%03d/file-0000.txt" % (HOME, d) for d in range(FOLDERS)]
        for reply, took in replies:
            lines = reply.splitlines()
            self.assertEqual(lines[0], "200-index file-0000.txt")
            self.assertEqual(lines[-1], "200  (end of 'index file-0000.txt')")
            found = lines[1:-1]
            # A walk a bound stopped says so last; what it found is the
            # beginning of the whole, in the same order.
            cut = found[-1:] == [INDEX_CUT]
            if cut:
                found = found[:-1]
                self.assertGreaterEqual(took, INDEX_TIME_BOUND, "stopped, yet answered in %.1f s" % took)
                print("SITE INDEX took %.1f s and was stopped after %d of %d folders"
                      % (took, len(found), FOLDERS), file=sys.stderr)
            self.assertEqual(found, want[:len(found)] if cut else want, found[-3:])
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


def timed(work):
    """work's result and the seconds from its start to its end."""
    began = time.monotonic()
    result = work()
    return result, time.monotonic() - began


def listing_blocks(lines):
    """LIST -R lines as (header, names) per folder; the listed folder's own
    block has no header. A folder's "total" line is left out."""
    blocks = [(None, [])]
    for line in lines:
        if line.endswith(":"):
            blocks.append((line, []))
        elif line and not line.startswith("total "):
            blocks[-1][1].append(line.split()[-1])
    return blocks


def expected_blocks():
    folders = ["d%03d" % d for d in range(FOLDERS)]
    files = ["file-%04d.txt" % f for f in range(FILES_PER_FOLDER)]
    return [(None, folders)] + [("%s/tree/%s:" % (HOME, folder), files) for folder in folders]


def whole_part(lines):
    """How many of the LIST -R lines come before the last folder's header:
    the folders given whole even where the listing was cut."""
    headers = [i for i, line in enumerate(lines) if line.endswith(":")]
    return headers[-1] if headers else 0


def crc_of_zeros(size):
    crc = 0
    block = bytes(1 << 20)
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    return crc


if __name__ == "__main__":
    unittest.main()
