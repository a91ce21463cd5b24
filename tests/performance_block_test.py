"""The performance block of a running server: after sessions, downloads and
uploads (finished, running and aborted) every one of the seventeen figures
says what happened."""

import os
import re
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, wait_until  # noqa: E402

FIELDS = ("sessions_started", "max_sessions", "sessions", "sessions_24h", "logins", "bandwidth",
          "files_up", "files_down", "uploads_running", "downloads_running", "uploads_failed",
          "downloads_failed", "kb_down", "kb_up", "sockets", "max_sockets", "offline")
DOWNLOAD = 300000
UPLOADS = (120000, 80000)


def read_block(path):
    with open(path, "rb") as f:
        return dict(zip(FIELDS, struct.unpack("<17I", f.read())))


class PerformanceBlockTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.serve_bob({"small.bin": os.urandom(DOWNLOAD), "huge.bin": 1 << 30})

    def block(self):
        return read_block(self.perf_block)

    def wait_block(self, **expected):
        """The block once it shows every expected value."""
        def shown():
            block = self.block()
            return block if all(block[k] == v for k, v in expected.items()) else None
        # Rewritten every 0.632 s; on a busy machine a change shows later.
        block = wait_until(shown)
        self.assertTrue(block, "block %r, expected %r" % (self.block(), expected))
        return block

    def start_transfer(self, ftp, command):
        """Opens the data connection of a transfer and leaves it running."""
        data = ftp.transfercmd(command)
        self.addCleanup(data.close)
        return data

    def abort(self, ftp):
        """ABOR while a transfer runs: its reply, then ABOR's own."""
        ftp.sock.sendall(b"ABOR\r\n")
        first = ftp.getmultiline()
        if not first.startswith("225") and not first.startswith("226"):
            ftp.getmultiline()

    def max_sockets_logged(self):
        for line in self.startup_lines():
            found = re.search(r"Using .* - max\. (\d+) sockets$", line)
            if found:
                return int(found.group(1))
        self.fail("no socket line in the start-up log")

    def test_every_figure_follows_sessions_transfers_and_sockets(self):
        # Listening shows once the block has been written. The one probe
        # of set-up is a session once the server has taken its connection,
        # which on a busy machine may be after the block first shows.
        self.assertTrue(wait_until(lambda: self.block()["sockets"] > 0))
        before = self.wait_block(sessions_started=1, sessions=0, offline=0)
        started = before["sessions_started"]
        self.assertEqual(before["sessions_24h"], started)
        self.assertEqual(before["max_sockets"], self.max_sockets_logged())
        self.assertGreater(before["max_sockets"], 0)

        # A session that leaves without logging in counts as started only.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.recv(1024)
            s.sendall(b"QUIT\r\n")
            s.recv(1024)
        self.wait_block(sessions_started=started + 1, sessions=0)
        a, b, c = self.bob(), self.bob(), self.bob()

        got = bytearray()
        a.retrbinary("RETR small.bin", got.extend)
        self.assertEqual(len(got), DOWNLOAD)
        for n, size in enumerate(UPLOADS):
            b.storbinary("STOR up%d.bin" % n, _Bytes(size))
        block = self.wait_block(files_down=1, files_up=2)
        self.assertEqual(block, dict(
            block, sessions_started=started + 4, max_sessions=3, sessions=3, sessions_24h=started + 4,
            logins=3,
            uploads_running=0, downloads_running=0, uploads_failed=0, downloads_failed=0,
            kb_down=DOWNLOAD // 1024, kb_up=sum(UPLOADS) // 1024, offline=0))
        self.assertGreaterEqual(block["sockets"], before["sockets"] + 3, "three control connections")

        # Bandwidth: the bytes of the last eight seconds, both directions,
        # per second. The transfers took well under eight seconds, so while
        # the window still holds them all it shows their sum / 8 and a
        # little for the commands and replies: watched until it does, or
        # until the window has let them all go (the figure back to 0).
        data = DOWNLOAD + sum(UPLOADS)
        peak = 0

        def peaked():
            nonlocal peak
            shown = self.block()["bandwidth"]
            peak = max(peak, shown)
            return peak >= data // 8 or (peak > 0 and shown == 0)

        wait_until(peaked, step=0.1)
        self.assertGreaterEqual(peak, data // 8)
        self.assertLess(peak, (data + 16384) // 8)

        # Two downloads and one upload left running, then aborted.
        running = self.block()["sockets"]
        self.start_transfer(a, "RETR huge.bin")
        self.start_transfer(b, "RETR huge.bin")
        upload = self.start_transfer(c, "STOR held.bin")
        upload.sendall(b"x" * 1000)
        block = self.wait_block(downloads_running=2, uploads_running=1)
        self.assertGreaterEqual(block["sockets"], running + 3, "three data connections")
        for ftp in (a, b, c):
            self.abort(ftp)
        block = self.wait_block(downloads_running=0, uploads_running=0)
        self.assertEqual((block["downloads_failed"], block["uploads_failed"]), (2, 1))
        self.assertEqual(block["files_down"], 1, "a failed download is no file downloaded")

        for ftp in (a, b, c):
            ftp.quit()
        block = self.wait_block(sessions=0)
        self.assertEqual((block["sessions_started"], block["max_sessions"], block["logins"]),
                         (started + 4, 3, 3))
        self.assertEqual(block["sockets"], before["sockets"])


class _Bytes:
    """A file-like source of size bytes for storbinary."""

    def __init__(self, size):
        self.left = size

    def read(self, n):
        n = min(n, self.left)
        self.left -= n
        return b"u" * n


if __name__ == "__main__":
    unittest.main(verbosity=2)
