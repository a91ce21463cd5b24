"""Ends of TLS data connections against the real server: an upload whose
client closes the data connection as soon as its data is out (curl, with or
without a close notify) keeps every byte and ends in 226; a download whose
client closes the connection early still ends in 426."""

import ftplib
import os
import socket
import ssl
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, tls_context  # noqa: E402

CLIENT_SECONDS = 60
ROUNDS = 5
SIZES = [0, 1, 100, 5000, 32768, 200003]


class TlsUploadCloseTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.serve_bob_over_tls("RWAMELCDP")
        self.data = os.urandom(max(SIZES))

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no log)"

    def login(self):
        ftp = ftplib.FTP_TLS(context=tls_context())
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.auth().startswith("234 "))
        ftp.login("bob", "secret")
        ftp.prot_p()
        ftp.voidcmd("TYPE I")
        return ftp

    def assert_stored(self, name, expected, what):
        path = os.path.join(self.home, name)
        self.assertTrue(os.path.isfile(path), "%s missing after %s" % (name, what))
        with open(path, "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(expected), "%s: length differs after %s\n%s" % (name, what, self.log_tail()))
        self.assertTrue(got == expected, "%s: content differs after %s" % (name, what))

    def test_curl_uploads_that_close_at_once(self):
        local = os.path.join(self.root, "local")
        os.makedirs(local)
        for round_ in range(ROUNDS):
            for size in SIZES:
                name = "up%d-%d.bin" % (round_, size)
                with open(os.path.join(local, name), "wb") as f:
                    f.write(self.data[:size])
                done = subprocess.run(
                    ["curl", "-sS", "--max-time", "30", "--user", "bob:secret", "--ssl-reqd", "-k",
                     "-T", name, "ftp://127.0.0.1:%d/%s" % (self.port, name)],
                    cwd=local, stdin=subprocess.DEVNULL, capture_output=True, timeout=CLIENT_SECONDS)
                self.assertEqual(done.returncode, 0, "curl failed for %s: %s\n%s"
                                 % (name, done.stderr.decode("latin-1")[-500:], self.log_tail()))
                self.assert_stored(name, self.data[:size], "curl TLS upload")

    def test_uploads_that_end_without_close_notify(self):
        """The data socket is closed under TLS, with complete records but no
        close notify: the end of the data in stream mode."""
        ftp = self.login()
        for size in SIZES:
            with self.subTest(size=size):
                name = "raw%d.bin" % size
                conn = ftp.transfercmd("STOR " + name)
                conn.sendall(self.data[:size])
                # End the TCP stream under the TLS layer, no close notify;
                # then wait for the server's end, so that no reset from our
                # side cuts off data still on its way.
                raw = socket.socket(fileno=os.dup(conn.fileno()))
                raw.shutdown(socket.SHUT_WR)
                raw.settimeout(20)
                try:
                    for _ in range(1000):
                        if not raw.recv(65536):
                            break
                except ConnectionResetError:
                    pass  # the server dropped the connection after its end
                raw.close()
                conn.close()
                reply = ftp.getline()
                self.assertTrue(reply.startswith("226"), "%s\n%s" % (reply, self.log_tail()))
                self.assert_stored(name, self.data[:size], "an upload without close notify")
        ftp.quit()

    def test_download_closed_early_is_aborted(self):
        with open(os.path.join(self.home, "large.bin"), "wb") as f:
            f.write(os.urandom(8 * 1024 * 1024))
        ftp = self.login()
        for polite in (True, False):
            with self.subTest(polite=polite):
                conn = ftp.transfercmd("RETR large.bin")
                self.assertTrue(conn.recv(1000))
                if polite:
                    # Our close notify goes out; the data still arriving
                    # makes the wait for the server's one fail.
                    with self.assertRaises(ssl.SSLError):
                        conn.unwrap()
                conn.close()
                with self.assertRaises(ftplib.error_temp) as failed:
                    ftp.voidresp()
                self.assertTrue(str(failed.exception).startswith("426"), failed.exception)
        ftp.quit()


if __name__ == "__main__":
    unittest.main()
