"""File transfers against the real server: RETR, STOR, APPE, STOU and REST
on passive and active data connections, sizes from 0 bytes to past 4 GiB,
XCRC, MODE Z, TLS on control and data connections (explicit and implicit),
quotas and ratios, aborts and lost connections, the PORT checks and
listings."""

import ftplib
import io
import os
import re
import socket
import ssl
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, drain, free_port, read_text, wait_for  # noqa: E402

FOUR_GIB = 1 << 32
RIGHTS = "RWAMELCDP"


def payload(size, seed=7):
    """Bytes that do not repeat with the block size."""
    return bytes((i * 31 + seed + i // 251) & 0xFF for i in range(size))


class ImplicitFTP(ftplib.FTP_TLS):
    """A client of an implicit-TLS domain: TLS from the first byte."""

    def connect(self, host, port, timeout):
        self.host, self.port, self.timeout = host, port, timeout
        raw = socket.create_connection((host, port), timeout)
        self.sock = self.context.wrap_socket(raw, server_hostname=host)
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


class TransferTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.tls_port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("bob", "quota", "big", "rf", "rb", "rfo", "rbo"):
            os.makedirs(os.path.join(self.drive, folder))
        self.home = os.path.join(self.drive, "bob")
        self.env["VELTO_DRIVES"] = "C=%s;D=/proc/self" % self.drive
        self.make_certificate()
        users = {"bob": ("C:\\bob", ["C:\\bob|" + RIGHTS, "D:\\|R"], ""),
                 "quota": ("C:\\quota", ["C:\\quota|" + RIGHTS], "DiskQuota=1|1000|0\n"),
                 "big": ("C:\\big", ["C:\\big|" + RIGHTS], "DiskQuota=1|10485760|0\n"),
                 "rf": ("C:\\rf", ["C:\\rf|" + RIGHTS], "Ratios=FilesPerSession|1|1|0\n"),
                 "rb": ("C:\\rb", ["C:\\rb|" + RIGHTS], "Ratios=BytesPerSession|1|1|0\n"),
                 "rfo": ("C:\\rfo", ["C:\\rfo|" + RIGHTS], "Ratios=FilesOverall|1|1|0\n"),
                 "rbo": ("C:\\rbo", ["C:\\rbo|" + RIGHTS], "Ratios=BytesOverall|1|1|0\n")}
        self.log_path = os.path.join(self.root, "ftp.log")
        # A short packet time-out lets a test see a silent data connection end.
        text = ("[GLOBAL]\nVersion=5.2.0.0\nPacketTimeOut=5\n"
                "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\nDomain2=127.0.0.1||%d|Implicit|2|2|0\n"
                % (self.port, self.tls_port))
        for domain in (1, 2):
            text += "[Domain%d]\nEncryptPasswords=FALSE\n" % domain
            if domain == 1:
                text += "Logging=TRUE\nLogfile=%s\n" % self.log_path
            text += "".join("User%d=%s|%d|0\n" % (i + 1, name, domain) for i, name in enumerate(users))
            for name, (home, access, extra) in users.items():
                text += "[USER=%s|%d]\nPassword=secret\nHomeDir=%s\n%s" % (name, domain, home, extra)
                text += "".join("Access%d=%s\n" % (i + 1, rule) for i, rule in enumerate(access))
        with open(self.settings, "w") as f:
            f.write(text)
        self.start_and_wait_ready()
        for port in (self.port, self.tls_port):
            self.assertTrue(wait_for(lambda: self._listening(port), 10, step=0.1), "no listener")

    def _listening(self, port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def login(self, user="bob", passive=True):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, "secret")
        ftp.set_pasv(passive)
        return ftp

    def path(self, name, home=None):
        return os.path.join(home or self.home, name)

    def put_file(self, name, data, home=None):
        with open(self.path(name, home), "wb") as f:
            f.write(data)

    def file_bytes(self, name, home=None):
        with open(self.path(name, home), "rb") as f:
            return f.read()

    def retr(self, ftp, name, rest=None):
        out = io.BytesIO()
        reply = ftp.retrbinary("RETR " + name, out.write, rest=rest)
        self.assertTrue(reply.startswith("226"), reply)
        return out.getvalue()

    def assert_serving(self):
        """Another client still gets through a whole transfer."""
        ftp = self.login()
        self.put_file("alive.txt", b"still here")
        self.assertEqual(self.retr(ftp, "alive.txt"), b"still here")
        ftp.quit()

    def test_round_trips_in_both_modes_and_sizes(self):
        for passive in (True, False):
            ftp = self.login(passive=passive)
            for size in (0, 1, 32767, 32768, 32769, 100003):
                with self.subTest(passive=passive, size=size):
                    data = payload(size, seed=size % 13)
                    name = "f%d.bin" % size
                    reply = ftp.storbinary("STOR " + name, io.BytesIO(data))
                    self.assertTrue(reply.startswith("226 "), reply)
                    self.assertEqual(self.file_bytes(name), data)
                    self.assertEqual(self.retr(ftp, name), data)
            ftp.voidcmd("TYPE A")  # no conversion: ASCII mode moves the same bytes
            self.put_file("lines.txt", b"a\nb\r\nc")
            got = drain(ftp.transfercmd("RETR lines.txt"))
            self.assertTrue(ftp.voidresp().startswith("226 "))
            self.assertEqual(got, b"a\nb\r\nc")
            ftp.quit()

    def test_append_unique_and_restart(self):
        ftp = self.login()
        self.put_file("a.txt", b"12345")
        ftp.storbinary("APPE a.txt", io.BytesIO(b"678"))
        self.assertEqual(self.file_bytes("a.txt"), b"12345678")
        self.put_file("report.txt", b"x")
        self.put_file("report1.txt", b"y")
        reply = ftp.storbinary("STOU report.txt", io.BytesIO(b"unique"))
        self.assertTrue(reply.startswith("226 "), reply)
        self.assertEqual(self.file_bytes("report2.txt"), b"unique")
        # Download resumed in the middle and past the end.
        data = payload(70000)
        self.put_file("r.bin", data)
        self.assertEqual(self.retr(ftp, "r.bin", rest=40000), data[40000:])
        self.assertEqual(self.retr(ftp, "r.bin", rest=90000), b"")
        # Upload resumed at the end of what arrived.
        self.put_file("u.bin", data[:30000])
        ftp.storbinary("STOR u.bin", io.BytesIO(data[30000:]), rest=30000)
        self.assertEqual(self.file_bytes("u.bin"), data)
        # Refusals that change nothing.
        self.assertTrue(ftp.sendcmd("REST 10").startswith("350 "))
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR missing.bin", io.BytesIO(b"z"), rest=10)
        self.assertIn("550 Cannot RESTart in a new", str(refused.exception))
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR u.bin", io.BytesIO(b"z"), rest=len(data) + 1)
        self.assertIn("beyond end-of-file", str(refused.exception))
        self.assertEqual(self.file_bytes("u.bin"), data)
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("REST x")
        self.assertTrue(str(refused.exception).startswith("501"))
        ftp.quit()

    def test_files_past_four_gibibytes(self):
        name = self.path("big.bin")
        try:
            with open(name, "wb") as f:
                f.truncate(FOUR_GIB)
                f.seek(FOUR_GIB)
                f.write(b"tail-of-a-big-file")
        except OSError as e:
            self.skipTest("no sparse file of 4 GiB here: %s" % e)
        ftp = self.login()
        self.assertEqual(self.retr(ftp, "big.bin", rest=FOUR_GIB + 5), b"of-a-big-file")
        ftp.storbinary("STOR big.bin", io.BytesIO(b"NEW"), rest=FOUR_GIB + 18)
        self.assertEqual(os.path.getsize(name), FOUR_GIB + 21)
        tail = b"tail-of-a-big-fileNEW"
        self.assertEqual(ftp.sendcmd("XCRC big.bin %d %d" % (FOUR_GIB, FOUR_GIB + 21)),
                         "250 %X" % zlib.crc32(tail))
        ftp.quit()

    def test_large_downloads(self):
        # Past the block size and not a whole number of blocks: the first
        # download keeps a running checksum, later and resumed ones send
        # straight from the file.
        data = payload(3 * 1024 * 1024 + 123, seed=5)
        self.put_file("large.bin", data)
        ftp = self.login()
        self.assertEqual(self.retr(ftp, "large.bin"), data)
        self.assertEqual(ftp.sendcmd("XCRC large.bin"), "250 %X" % zlib.crc32(data))
        self.assertEqual(self.retr(ftp, "large.bin"), data)
        for rest in (1, 4095, 1048577, len(data) - 300000):
            with self.subTest(rest=rest):
                self.assertEqual(self.retr(ftp, "large.bin", rest=rest), data[rest:])
        ftp.quit()

    def log_text(self):
        return read_text(self.log_path)

    def end_lines(self, name):
        """The log lines that ended downloads of name, oldest first."""
        return [line for line in self.log_text().splitlines()
                if ("Sent file " in line or "Error sending file " in line) and name.lower() in line]

    def status(self, ftp):
        return ftp.sendcmd("STAT").splitlines()

    def upload_until_received(self, ftp, name, data):
        """Starts STOR name and sends data on its data connection; returns
        the connection once STAT shows that the server holds every byte."""
        conn = ftp.transfercmd("STOR " + name)
        self.addCleanup(conn.close)
        conn.sendall(data)
        line = "    Receiving file %s (%d Bytes)" % (name, len(data))
        self.assertTrue(wait_for(lambda: line in self.status(ftp), 10, step=0.02), self.status(ftp))
        return conn

    def taken_from_file(self, ftp, name):
        """How far a stalled download of name has read its file: the count
        STAT shows, once it stays the same."""
        pattern = r"    Sending file %s \((\d+) of \d+ Bytes\)" % re.escape(name)
        last = None
        for _ in range(50):
            counts = [int(m.group(1)) for m in (re.fullmatch(pattern, line) for line in self.status(ftp)) if m]
            if counts and counts[0] == last:
                return last
            last = counts[0] if counts else None
            time.sleep(0.2)
        self.fail("the download of %s does not stall" % name)

    def test_download_cut_short_under_it_fails(self):
        # Another writer cuts the file where the download has read to: the
        # client must not be told that what the file still holds was the
        # whole file, whichever way the file is read.
        size = 16 * 1024 * 1024
        ftp = self.login()
        for way in ("sent from the file", "read", "MODE Z"):
            with self.subTest(way=way):
                name = "cut-%s.bin" % way.replace(" ", "-")
                self.put_file(name, os.urandom(size))  # MODE Z cannot shrink it
                if way == "sent from the file":
                    self.retr(ftp, name)  # its checksum is known now: the kernel sends from the file
                if way == "MODE Z":
                    ftp.sendcmd("MODE Z")
                conn = ftp.transfercmd("RETR " + name)
                got = len(conn.recv(1000))
                taken = self.taken_from_file(ftp, name)
                self.assertLess(taken, size)
                os.truncate(self.path(name), taken)
                got += len(drain(conn))
                with self.assertRaises(ftplib.error_temp) as failed:
                    ftp.voidresp()
                self.assertTrue(str(failed.exception).startswith("426 "), failed.exception)
                if way != "MODE Z":
                    self.assertLessEqual(got, taken)
                ftp.sendcmd("MODE S")
                downloads = 2 if way == "sent from the file" else 1
                ended = wait_for(lambda: len(self.end_lines(name)) == downloads, 10)
                self.assertTrue(ended, self.end_lines(name))
                self.assertIn("Error sending file", self.end_lines(name)[-1])
        self.assert_serving()
        ftp.quit()

    def test_ended_uploads_keep_what_arrived(self):
        # Uploads move in blocks bigger than these pieces; however an upload
        # ends, every byte the server took is in the file.
        data = payload(700000, seed=3)
        ftp = self.login()
        for end, size in (("ABOR", 100000), ("ABOR", 700000), ("reset", 100000),
                          ("reset", 700000), ("time-out", 300000)):
            with self.subTest(end=end, size=size):
                name = "%s-%d.bin" % (end, size)
                conn = self.upload_until_received(ftp, name, data[:size])
                if end == "ABOR":
                    ftp.putcmd("ABOR")
                elif end == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                # Otherwise the silent data connection ends after the packet time-out.
                self.assertTrue(ftp.getline().startswith("426 "))
                if end == "ABOR":
                    self.assertEqual(ftp.getline(), "226 ABOR command successful.")
                conn.close()
                got = self.file_bytes(name)
                self.assertEqual(len(got), size)
                self.assertTrue(got == data[:size], "the file holds other bytes than were sent")
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Command okay.")
        ftp.quit()

    def test_status_shows_accounts_and_the_running_transfer(self):
        def ratio(kind, unit):
            return ["    Using UL/DL ratio 1/1, counting %s" % kind,
                    "    Current UL/DL ratio credit 0 %s" % unit]
        accounts = {"bob": [],
                    "rf": ratio("files per session", "files"),
                    "rb": ratio("bytes per session", "kBytes"),
                    "rfo": ratio("files over all sessions", "files"),
                    "rbo": ratio("bytes over all sessions", "kBytes"),
                    "big": ["    Maximum disk quota limited to 10240 kBytes",
                            "    Used disk quota 0 kBytes, available 10240 kBytes"]}
        for user, lines in accounts.items():
            with self.subTest(user=user):
                ftp = self.login(user)
                self.assertEqual(self.status(ftp),
                                 ["211-Status for user %s from 127.0.0.1:" % user.upper(),
                                  "    Stored 0 files, 0 kBytes", "    Retrieved 0 files, 0 kBytes"]
                                 + lines + ["211 End of status."])
                ftp.quit()
        # The quota follows the bytes received within a second, not whole blocks.
        ftp = self.login("big")
        conn = self.upload_until_received(ftp, "up.bin", payload(102400))
        used = "    Used disk quota 100 kBytes, available 10140 kBytes"
        self.assertTrue(wait_for(lambda: used in self.status(ftp), 5, step=0.1), self.status(ftp))
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        ftp.quit()
        # A running download tells how far it got of how much.
        self.put_file("large.bin", payload(8 * 1024 * 1024))
        ftp = self.login()
        conn = ftp.transfercmd("RETR large.bin")
        conn.recv(1000)
        sending = [line for line in self.status(ftp) if line.startswith("    Sending file")]
        self.assertEqual(len(sending), 1, sending)
        sent, size = re.fullmatch(r"    Sending file large\.bin \((\d+) of (\d+) Bytes\)", sending[0]).groups()
        self.assertEqual(int(size), 8 * 1024 * 1024)
        self.assertLessEqual(int(sent), int(size))
        ftp.putcmd("ABOR")
        conn.close()
        self.assertTrue(ftp.getline().startswith("426 "))
        self.assertEqual(ftp.getline(), "226 ABOR command successful.")
        self.assertFalse([line for line in self.status(ftp) if line.startswith("    Sending")])
        ftp.quit()

    def test_checksums(self):
        data = payload(300000)
        self.put_file("c.bin", data)
        self.put_file("with blank.bin", data[:1000])
        self.put_file("empty.bin", b"")
        ftp = self.login()
        cases = [("XCRC c.bin", zlib.crc32(data)),
                 ("XCRC c.bin 100", zlib.crc32(data[:100])),
                 ("XCRC c.bin 1000 250000", zlib.crc32(data[1000:250000])),
                 ('XCRC "with blank.bin" 0 100', zlib.crc32(data[:100])),
                 ("XCRC empty.bin", 0)]
        for command, crc in cases:
            self.assertEqual(ftp.sendcmd(command), "250 %X" % crc, command)
        for command, code in (("XCRC c.bin 200 100", "501"), ("XCRC c.bin 0 0", "501"),
                              ("XCRC c.bin 0 400000", "550"), ("XCRC none.bin", "550")):
            with self.assertRaises(ftplib.error_perm, msg=command) as refused:
                ftp.sendcmd(command)
            self.assertTrue(str(refused.exception).startswith(code), (command, refused.exception))
        # A whole upload is checked without reading the file again.
        ftp.storbinary("STOR up.bin", io.BytesIO(data))
        self.assertEqual(ftp.sendcmd("XCRC up.bin"), "250 %X" % zlib.crc32(data))
        ftp.quit()

    def test_mode_z_levels(self):
        data = payload(200000) + bytes(100000)
        self.put_file("z.bin", data)
        ftp = self.login()
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("OPTS MODE Z LEVEL 10")
        self.assertEqual(ftp.sendcmd("MODE Z"), "200 MODE Z ok.")
        for level in (0, 1, 9):
            with self.subTest(level=level):
                self.assertEqual(ftp.sendcmd("OPTS MODE Z LEVEL %d" % level),
                                 "200 MODE Z LEVEL set to %d." % level)
                compressed = io.BytesIO()
                ftp.retrbinary("RETR z.bin", compressed.write)
                self.assertEqual(zlib.decompress(compressed.getvalue()), data)
                ftp.storbinary("STOR back%d.bin" % level, io.BytesIO(zlib.compress(data, level)))
                self.assertEqual(self.file_bytes("back%d.bin" % level), data)
        listing = io.BytesIO()
        ftp.retrbinary("NLST", listing.write)
        self.assertIn(b"z.bin\r\n", zlib.decompress(listing.getvalue()))
        # A stream cut short is not a complete upload.
        conn = ftp.transfercmd("STOR cut.bin")
        conn.sendall(zlib.compress(data)[:1000])
        conn.close()
        with self.assertRaises(ftplib.error_temp):
            ftp.voidresp()
        self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE S ok.")
        self.assertEqual(self.retr(ftp, "z.bin"), data)
        ftp.quit()

    def tls_transfers(self, ftp):
        data = payload(100000)
        ftp.storbinary("STOR secret.bin", io.BytesIO(data))
        self.assertEqual(self.file_bytes("secret.bin"), data)
        self.assertEqual(self.retr(ftp, "secret.bin"), data)
        self.assertIn("secret.bin", ftp.nlst())

    def test_explicit_tls(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        ftp = ftplib.FTP_TLS(context=context)
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.sendcmd("SSCN"), "200 SSCN:SERVER METHOD")
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("PBSZ 0")  # before AUTH
        self.assertTrue(ftp.auth().startswith("234 "))
        ftp.login("bob", "secret")
        self.assertEqual(ftp.sendcmd("PBSZ 16384"), "200 PBSZ=0")
        for level in ("S", "E"):
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("PROT " + level)
        ftp.prot_p()
        self.tls_transfers(ftp)
        ftp.prot_c()
        self.assertEqual(self.retr(ftp, "secret.bin"), payload(100000))
        ftp.quit()

    def test_clear_lines_behind_auth_never_run(self):
        # A man in the middle appends a clear command to the client's AUTH:
        # it must not run once the channel is protected, nor before. Behind
        # HELP the reply to AUTH waits its turn in the queue.
        for before in (b"", b"HELP\r\n"):
            with self.subTest(before=before):
                raw = socket.create_connection(("127.0.0.1", self.port), timeout=20)
                self.addCleanup(raw.close)
                clear = raw.makefile("rb")
                self.assertTrue(clear.readline().startswith(b"220"))
                raw.sendall(before + b"AUTH TLS\r\nUSER bob\r\n")
                if before:
                    while not clear.readline().startswith(b"214 "):
                        pass
                self.assertTrue(clear.readline().startswith(b"234 "))
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                secured = context.wrap_socket(raw, server_hostname="127.0.0.1")
                protected = secured.makefile("rb")
                secured.sendall(b"NOOP\r\n")
                self.assertEqual(protected.readline(), b"200 Command okay.\r\n")
                secured.sendall(b"PASS secret\r\n")
                self.assertEqual(protected.readline(), b"503 Bad sequence of commands.\r\n",
                                 "the injected USER was dropped")

    def test_clear_command_channel(self):
        ftp = ftplib.FTP_TLS(context=ssl._create_unverified_context())
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.auth()
        ftp.login("bob", "secret")
        ftp.prot_p()
        self.assertTrue(ftp.ccc().startswith("200 "))
        self.tls_transfers(ftp)  # data stays private after CCC
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Command okay.")
        ftp.quit()

    def test_implicit_tls_domain(self):
        ftp = ImplicitFTP(context=ssl._create_unverified_context())
        ftp.connect("127.0.0.1", self.tls_port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.getwelcome().startswith("220"))
        ftp.login("bob", "secret")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("AUTH TLS")
        self.assertTrue(str(refused.exception).startswith("534"))
        self.assertTrue(ftp.sendcmd("AUTH SSL").startswith("234 AUTH command OK. Already"))
        ftp._prot_p = True  # private from the start
        self.tls_transfers(ftp)
        ftp.quit()

    def test_quota_and_ratios(self):
        quota = os.path.join(self.drive, "quota")
        ftp = self.login("quota")
        ftp.storbinary("STOR small.bin", io.BytesIO(b"q" * 600))
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.storbinary("STOR big.bin", io.BytesIO(b"q" * 5000))
        self.assertTrue(str(refused.exception).startswith("452"), refused.exception)
        self.assertEqual(os.path.getsize(os.path.join(quota, "big.bin")), 0)
        # The refused bytes never reached the file, so nothing counts them.
        ended = lambda: [line for line in self.log_text().splitlines()
                         if "Error receiving file " in line and "big.bin" in line]
        self.assertTrue(wait_for(ended, 10), self.log_text())
        self.assertIn(" - 0 Bytes", ended()[0])
        self.assertIn("    Stored 1 files, 0 kBytes", self.status(ftp))
        ftp.quit()
        for user, first_allowed in (("rf", 1), ("rb", 300), ("rfo", 1), ("rbo", 300)):
            with self.subTest(user=user):
                home = os.path.join(self.drive, user)
                self.put_file("d.bin", b"d" * 300, home)
                ftp = self.login(user)
                with self.assertRaises(ftplib.error_perm) as refused:
                    self.retr(ftp, "d.bin")
                self.assertIn("insufficient credit", str(refused.exception))
                ftp.storbinary("STOR u.bin", io.BytesIO(b"u" * first_allowed))
                self.assertEqual(self.retr(ftp, "d.bin"), b"d" * 300)
                with self.assertRaises(ftplib.error_perm):
                    self.retr(ftp, "d.bin")  # the credit is spent
                ftp.quit()

    def test_a_quota_crossed_inside_a_block(self):
        # The server takes an upload a block of many write pieces at a time;
        # the quota books each piece, so the refused upload keeps every piece
        # that fitted, and those bytes as they were sent.
        piece = 128 * 1024
        ftp = self.login("big")
        # A first file moves the quota's end off the block boundaries.
        ftp.storbinary("STOR first.bin", io.BytesIO(b"f" * 300000))
        room = 10485760 - 300000
        data = payload(room + 3 * piece + 4321, seed=5)
        try:
            ftp.storbinary("STOR over.bin", io.BytesIO(data))
            self.fail("an upload past the quota succeeded")
        except ftplib.error_temp as refused:
            self.assertTrue(str(refused).startswith("452"), refused)
        except OSError:
            pass  # the refusal closed the data connection while the client still sent
        ended = lambda: [line for line in self.log_text().splitlines()
                         if "Error receiving file " in line and "over.bin" in line]
        self.assertTrue(wait_for(ended, 10), self.log_text())
        kept = self.file_bytes("over.bin", os.path.join(self.drive, "big"))
        self.assertGreater(len(kept), room - piece, "the quota was not filled to within one piece")
        self.assertLessEqual(len(kept), room)
        self.assertTrue(kept == data[:len(kept)], "the file holds other bytes than were sent")
        self.assertIn(" - %d Bytes" % len(kept), ended()[0])

    def test_abort_and_lost_connections(self):
        self.put_file("large.bin", payload(8 * 1024 * 1024))
        ftp = self.login()
        conn = ftp.transfercmd("RETR large.bin")
        conn.recv(1000)
        ftp.putcmd("ABOR")
        conn.close()
        replies = [ftp.getline() for _ in range(2)]
        self.assertTrue(replies[0].startswith("426 "), replies)
        self.assertEqual(replies[1], "226 ABOR command successful.")
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Command okay.")
        # An upload whose client vanishes with control and data connection.
        gone = self.login()
        conn = gone.transfercmd("STOR vanished.bin")
        conn.sendall(b"v" * 100000)
        conn.close()
        gone.sock.close()
        self.assert_serving()
        # A download whose client vanishes.
        gone = self.login()
        conn = gone.transfercmd("RETR large.bin")
        conn.recv(1000)
        gone.sock.close()
        conn.close()
        self.assert_serving()
        ftp.quit()

    def test_failed_read_is_no_success(self):
        ftp = self.login()
        ftp.voidcmd("TYPE I")
        drain(ftp.transfercmd("RETR /D:/mem"))
        with self.assertRaises(ftplib.error_temp) as failed:
            ftp.voidresp()
        self.assertTrue(str(failed.exception).startswith("426"), failed.exception)
        self.assert_serving()
        ftp.quit()

    def test_passive_connections_that_are_not_the_clients(self):
        """What waits on a passive port ahead of the client's connection: one
        reset before the command is skipped and the client's own carries the
        transfer; one from another address is refused with a single 530, and
        the session goes on."""
        self.put_file("p.txt", b"passive")
        ftp = self.login()
        ftp.voidcmd("TYPE I")

        def settle():
            time.sleep(0.3)  # the server takes what arrived into the listener's queue

        host, port = ftp.makepasv()
        gone = socket.create_connection((host, port), timeout=20)
        settle()
        gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        gone.close()  # a reset
        settle()
        conn = socket.create_connection((host, port), timeout=20)
        self.addCleanup(conn.close)
        settle()
        reply = ftp.sendcmd("RETR p.txt")
        self.assertTrue(reply.startswith("150"), reply)
        self.assertEqual(drain(conn), b"passive")
        self.assertTrue(ftp.voidresp().startswith("226"))

        host, port = ftp.makepasv()
        stranger = socket.create_connection((host, port), timeout=20, source_address=("127.0.0.2", 0))
        self.addCleanup(stranger.close)
        settle()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("RETR p.txt")
        self.assertTrue(str(refused.exception).startswith("530 Only client IP"), refused.exception)
        # One reply only: the next command gets its own.
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        self.assertEqual(self.retr(ftp, "p.txt"), b"passive")
        ftp.quit()

    def test_port_targets(self):
        ftp = self.login()
        for command, reply in (("PORT 127,0,0,2,200,1", "530 Only client IP address allowed"),
                               ("PORT 127,0,0,1,0,21", "530 Port number has to be"),
                               ("PORT 127,0,0,1,4", "501"), ("PORT 127,0,0,1,256,1", "501")):
            with self.assertRaises(ftplib.error_perm, msg=command) as refused:
                ftp.sendcmd(command)
            self.assertTrue(str(refused.exception).startswith(reply), (command, refused.exception))
        ftp.set_pasv(False)  # the refusals left the next PORT working
        self.put_file("p.txt", b"port")
        self.assertEqual(self.retr(ftp, "p.txt"), b"port")
        ftp.quit()

    def test_listings(self):
        for name in ("a.zip", "b.txt"):
            self.put_file(name, b"x" * 10)
        os.mkdir(self.path("sub"))
        ftp = self.login()
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertTrue(any(line.endswith(" a.zip") and line.startswith("-") for line in lines), lines)
        self.assertTrue(any(line.endswith(" ..") for line in lines), lines)  # -a by default
        self.assertTrue(any(line.startswith("d") and line.endswith(" sub") for line in lines), lines)
        self.assertEqual(sorted(ftp.nlst("*.zip")), ["a.zip"])
        lines = []
        ftp.retrlines("LIST -l *.txt", lines.append)
        self.assertEqual(len(lines), 1, lines)
        # NLST that finds no file names what it was given, whether that is a
        # name or pattern that matches nothing or a folder that holds no
        # file; with nothing given it says no files were found.
        os.mkdir(self.path("empty"))
        os.mkdir(self.path("sub/inner"))
        for argument, reply in (("*.gz", "550 *.gz: No such file or directory."),
                                ("nothere", "550 nothere: No such file or directory."),
                                ("sub/*.zip", "550 sub/*.zip: No such file or directory."),
                                ("empty", "550 empty: No such file or directory."),
                                ("sub", "550 sub: No such file or directory.")):  # only a folder in it
            with self.subTest(nlst=argument):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.nlst(argument)
                self.assertEqual(str(refused.exception), reply)
        ftp.cwd("empty")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.nlst()
        self.assertEqual(str(refused.exception), "550 No files found.")
        ftp.cwd("..")
        ftp.set_pasv(False)
        self.assertIn("b.txt", ftp.nlst())
        ftp.quit()


if __name__ == "__main__":
    unittest.main()
