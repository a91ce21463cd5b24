"""Uploads that end while their last bytes still wait unread, against the
real server: the client sends, waits a moment and goes (its control
connection reset or closed, then its data connection), aborts, loses only
its data connection, is kicked by an administrator, or the server stops.
However the upload ends, every byte that reached the server is in the file:
the server reads an upload in blocks and is not woken for bytes below half
a block, so these bytes still lie in the kernel when the end comes."""

import ftplib
import os
import signal
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, read_text, wait_for  # noqa: E402
import velto_admin  # noqa: E402

BLOCK = 1024 * 1024  # the server's upload block
# Below half a block, past half of one, exactly a block, a block and a bit.
SIZES = [100000, 700000, BLOCK, BLOCK + 7]
# How long the client waits after its last byte: shorter than the second
# after which the server reads what lies below its wake mark.
PAUSE = 0.3


def payload(size, seed):
    return bytes((i * 31 + seed + i // 251) & 0xFF for i in range(size))


def reset(sock):
    """Closes sock with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def close_control(ftp, how):
    """Ends ftp's control connection (its reader holds the socket open)."""
    ftp.file.close()
    how(ftp.sock)


class UploadEndsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.proc = None

    def serve(self):
        self.serve_bob_over_tls("RWAMLCDP", user_keys="Maintenance=System\n")
        self.proc = self.procs[-1]

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "secret")
        ftp.voidcmd("TYPE I")
        return ftp

    def log_text(self):
        return read_text(self.log_path)

    def ended(self, name):
        """Whether the log tells that the upload of name ended."""
        return any(("Received file " in line or "Error receiving file " in line) and name in line
                   for line in self.log_text().splitlines())

    def start_upload(self, name, data):
        ftp = self.login()
        conn = ftp.transfercmd("STOR " + name)
        self.addCleanup(conn.close)
        conn.sendall(data)
        time.sleep(PAUSE)
        return ftp, conn

    def assert_whole(self, name, data):
        self.assertTrue(wait_for(lambda: self.ended(name), 10), "the upload of %s never ended" % name)
        with open(os.path.join(self.home, name), "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(data), "bytes in the file")
        self.assertTrue(got == data, "the file holds other bytes than were sent")

    def test_every_way_an_upload_ends_keeps_what_arrived(self):
        self.serve()

        # The session goes with its control connection; the data
        # connection's end comes after that.
        def control_reset(ftp, conn, _):
            close_control(ftp, reset)
            time.sleep(0.05)
            reset(conn)

        def control_closed(ftp, conn, _):
            close_control(ftp, socket.socket.close)
            time.sleep(0.05)
            conn.close()

        def data_reset(ftp, conn, _):
            reset(conn)
            self.assertTrue(ftp.getline().startswith("426 "))

        def abort(ftp, conn, _):
            ftp.putcmd("ABOR")
            self.assertTrue(ftp.getline().startswith("426 "))
            self.assertEqual(ftp.getline(), "226 ABOR command successful.")
            conn.close()

        # Connected beforehand, so that the kick comes within the pause's
        # second too.
        admin = velto_admin.connect(self, self.port, "bob")

        def kick(ftp, conn, name):
            infos = [line[9:].split("|") for line in admin.request("GETUSERINFO") if line[4:9] == "Info="]
            # The session's last command, and its number.
            uploading = [info[20] for info in infos if info[5] == "STOR " + name]
            self.assertEqual(len(uploading), 1, infos)
            self.assertEqual(admin.request("KICKUSER", "ID=" + uploading[0]), ["200 User session kicked OK"])
            conn.close()

        ends = {"control reset": control_reset, "control closed": control_closed,
                "data reset": data_reset, "ABOR": abort, "kick": kick}
        for end, finish in ends.items():
            for size in SIZES:
                with self.subTest(end=end, size=size):
                    name = "%s-%d.bin" % (end.replace(" ", "-").lower(), size)
                    data = payload(size, size % 251)
                    ftp, conn = self.start_upload(name, data)
                    finish(ftp, conn, name)
                    self.assert_whole(name, data)

    def test_a_server_that_stops_keeps_what_arrived(self):
        self.serve()
        data = payload(500000, 5)
        self.start_upload("stopped.bin", data)
        self.signal(self.proc, signal.SIGTERM)
        self.assert_ends(self.proc, 20)
        self.assert_whole("stopped.bin", data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
