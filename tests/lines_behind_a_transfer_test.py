"""Command lines sent while a download or an upload stalls: ABOR, STAT and
QUIT (ABOR also behind the Telnet IP and Synch) are answered at once, also
behind more lines than the server queues and over TLS, the lines sent
before them after the transfer, in order; a flood of pipelined
lines is answered whole and in order while the server's memory stays
bounded."""

import os
import socket
import ssl
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftplib  # noqa: E402

from velto_e2e import DaemonTestCase, tls_context, wait_for  # noqa: E402

BIG = 64 << 20  # far more than the socket buffers of both ends hold
# Only ends a wait for a reply that would never come: the transfer stays
# stalled until the test lets it go, so any reply before then was heard
# without waiting for it.
HANG_SECONDS = 60
IAC, IP, DM = b"\xff", b"\xf4", b"\xf2"


def send_abor_plain(ftp):
    ftp.sock.sendall(b"ABOR\r\n")


def send_abor_synch(ftp):
    # IAC IP, then IAC sent as urgent data (the Synch), then DM and ABOR.
    ftp.sock.sendall(IAC + IP)
    ftp.sock.sendall(IAC, socket.MSG_OOB)
    ftp.sock.sendall(DM + b"ABOR\r\n")


def send_abor_synch_inline(ftp):
    # A client that sends the whole Synch in band.
    ftp.sock.sendall(IAC + IP + IAC + DM + b"ABOR\r\n")


def send_line(text):
    return lambda ftp: ftp.sock.sendall(text.encode() + b"\r\n")


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class LinesBehindATransferTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.serve_bob({"big.bin": BIG, "small.bin": b"s" * 100000}, start=False)
        self.server = self.start_bob_server()

    def reply(self, ftp):
        return ftp.getmultiline()

    def stall(self, ftp, kind, name="up.bin"):
        """Starts a transfer of kind that stalls: a download the client does
        not read, an upload to name it sends no more to. Returns the data
        socket."""
        if kind == "RETR":
            conn = ftp.transfercmd("RETR big.bin")
            time.sleep(0.3)  # the socket buffers fill
            return conn
        conn = ftp.transfercmd("STOR " + name)
        conn.sendall(b"u" * 100000)
        up = os.path.join(self.home, name)
        self.assertTrue(wait_for(lambda: os.path.exists(up) and os.path.getsize(up) == 100000, 10))
        return conn

    def hear_at_once(self, ftp, send, codes):
        """Sends a line with send while the transfer stalls; its replies,
        with codes, come before the test touches the data connection again.
        Returns them."""
        send(ftp)
        ftp.sock.settimeout(HANG_SECONDS)
        try:
            heard = [self.reply(ftp) for _ in codes]
        except (socket.timeout, TimeoutError):
            self.fail("no reply while the transfer stalls: the line waits behind it")
        self.assertEqual([r[:3] for r in heard], codes, heard)
        return heard

    def assert_cut_short(self, conn, kind):
        conn.settimeout(HANG_SECONDS)
        if kind == "RETR":
            got = 0
            try:
                while True:
                    chunk = conn.recv(1 << 20)
                    if not chunk:
                        break
                    got += len(chunk)
            except ConnectionResetError:
                pass
            self.assertLess(got, BIG, "the download went on")
        else:
            try:
                self.assertEqual(conn.recv(1), b"", "the upload's connection stays open")
            except ConnectionResetError:
                pass
        conn.close()

    def finish(self, conn, kind):
        """Lets the stalled transfer end well."""
        conn.settimeout(30)
        if kind == "RETR":
            got = 0
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
            self.assertEqual(got, BIG)
        else:
            conn.sendall(b"v" * 50000)
        conn.close()

    def test_abor_stat_and_quit_are_heard_while_a_transfer_stalls(self):
        # (lines before, how the line is sent, codes at once, codes after
        # the transfer, the transfer cut short)
        rows = [
            ("NOOP+ABOR", ["NOOP"], send_abor_plain, ["426", "226"], ["200"], True),
            ("PWD+ABOR", ["PWD"], send_abor_plain, ["426", "226"], ["257"], True),
            ("NOOP+IP/Synch ABOR", ["NOOP"], send_abor_synch, ["426", "226"], ["200"], True),
            ("NOOP+IP/Synch in band ABOR", ["NOOP"], send_abor_synch_inline, ["426", "226"], ["200"], True),
            ("NOOP+NOOP+ABOR", ["NOOP", "SYST"], send_abor_plain, ["426", "226"], ["200", "215"], True),
            ("NOOP+STAT", ["NOOP"], send_line("STAT"), ["211"], ["226", "200"], False),
            # The goodbye, then the close step ends the transfer; the line
            # sent before is told the session closes.
            ("NOOP+QUIT", ["NOOP"], send_line("QUIT"), ["221", "426"], ["421"], True),
        ]
        for kind in ("RETR", "STOR"):
            for row, (name, before, send, at_once, after, cut) in enumerate(rows):
                with self.subTest(kind=kind, lines=name):
                    upload = "up%d.bin" % row
                    ftp = self.bob()
                    ftp.voidcmd("TYPE I")
                    conn = self.stall(ftp, kind, upload)
                    for line in before:
                        ftp.putcmd(line)
                    time.sleep(0.2)  # read and waiting behind the transfer
                    heard = self.hear_at_once(ftp, send, at_once)
                    if name.endswith("STAT"):
                        self.assertIn("Sending file" if kind == "RETR" else "Receiving file", heard[0])
                    if cut:
                        self.assert_cut_short(conn, kind)
                    else:
                        self.finish(conn, kind)
                    self.assertEqual([self.reply(ftp)[:3] for _ in after], after)
                    if name.endswith("QUIT"):
                        ftp.sock.settimeout(HANG_SECONDS)
                        self.assertEqual(ftp.sock.recv(100), b"", "the session stays open after QUIT")
                    else:
                        self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")
                    ftp.close()
                    if kind == "STOR" and not cut:
                        self.assertEqual(os.path.getsize(os.path.join(self.home, upload)), 150000)

    def test_a_flood_of_lines_is_answered_whole_and_in_order_in_bounded_memory(self):
        # 200,000 lines pipelined behind a download the client reads only
        # later: the server reads a bounded number of them and leaves the
        # rest in the socket until the transfer ended; then every line is
        # answered, in order, while the client reads.
        count = 200000
        others = {1000: ("PWD", "257"), 50000: ("SYST", "215"), 100000: ("XYZZY", "500"),
                  150000: ("TYPE I", "200"), 199999: ("SIZE small.bin", "213")}
        # Each NOOP carries 40 bytes: the flood (9 MB) is more than the
        # socket buffers hold, and read whole it would cost the server far
        # more than the bound below.
        noop = ("NOOP " + "x" * 40, "200")
        lines = [others.get(n, noop) for n in range(count)]
        ftp = self.bob()
        ftp.voidcmd("TYPE I")
        conn = self.stall(ftp, "RETR")
        baseline = vm_rss_kib(self.server.pid)
        peak = [baseline]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                peak[0] = max(peak[0], vm_rss_kib(self.server.pid))
                time.sleep(0.02)

        blob = b"".join(text.encode() + b"\r\n" for text, _ in lines)
        sender_error = []

        def send_all():
            try:
                ftp.sock.sendall(blob)
            except OSError as e:
                sender_error.append(e)

        sampler = threading.Thread(target=sample)
        sender = threading.Thread(target=send_all)
        sampler.start()
        sender.start()
        try:
            time.sleep(1.5)
            self.assertTrue(sender.is_alive(), "the socket buffers took the whole flood")
            ftp.sock.settimeout(0.5)
            with self.assertRaises(socket.timeout, msg="a line was answered before the download's end"):
                ftp.sock.recv(1, socket.MSG_PEEK)
            self.finish(conn, "RETR")
            self.assertEqual(self.reply(ftp)[:3], "226")
            ftp.sock.settimeout(60)
            for n, (text, code) in enumerate(lines):
                got = self.reply(ftp)
                if got[:3] != code:
                    self.fail("line %d (%s) answered %r" % (n, text, got))
        finally:
            sender.join(60)
            sampling.set()
            sampler.join(10)
        self.assertFalse(sender_error, sender_error)
        self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")
        # The waiting lines (128 of at most 1365 bytes), the queued replies
        # (256), the kept ones and the spy lines of a second (2,050): well
        # below 2 MiB (about 0.4 MiB measured), where the flood read whole
        # would take some 20 MiB.
        grown = peak[0] - baseline
        self.assertLess(grown, 2 * 1024, "the server grew by %d KiB" % grown)


# Behind a pipeline longer than the server queues (128 lines): (name, how
# the line is sent, codes at once, the code each NOOP gets, the transfer cut
# short). Under TLS the Synch goes in band: an urgent byte would cut into
# a TLS record.
BEHIND_ROWS = [
    ("ABOR", send_abor_plain, ["426", "226"], "200", True),
    ("STAT", send_line("STAT"), ["211"], "200", False),
    # The goodbye, then the close step ends the transfer; each line sent
    # before is told the session closes.
    ("QUIT", send_line("QUIT"), ["221", "426"], "421", True),
    ("IP/Synch ABOR", send_abor_synch, ["426", "226"], "200", True),
]
BEHIND_NOOPS = 200


class BehindALongPipeline:
    """ABOR, STAT, QUIT and the Telnet IP/Synch sent behind 200 NOOPs while
    a transfer stalls: answered at once, the NOOPs after, all of them, in
    order. Over the session open_session makes."""

    def open_session(self):
        raise NotImplementedError

    def test_abor_stat_and_quit_are_heard_behind_a_long_pipeline(self):
        tls = isinstance(self, LongPipelineOverTlsTest)
        for kind in ("RETR", "STOR"):
            for row, (name, send, at_once, noop_code, cut) in enumerate(BEHIND_ROWS):
                if tls and send is send_abor_synch:
                    send = send_abor_synch_inline
                with self.subTest(kind=kind, line=name, tls=tls):
                    upload = "long%d.bin" % row
                    ftp = self.open_session()
                    ftp.voidcmd("TYPE I")
                    conn = self.stall(ftp, kind, upload)
                    ftp.sock.sendall(b"NOOP\r\n" * BEHIND_NOOPS)
                    time.sleep(0.2)  # read, queued and held behind the transfer
                    heard = self.hear_at_once(ftp, send, at_once)
                    if cut:
                        self.assert_cut_short(conn, kind)
                    else:
                        self.assertIn("Sending file" if kind == "RETR" else "Receiving file", heard[0])
                        self.finish(conn, kind)
                        self.assertEqual(self.reply(ftp)[:3], "226")
                    codes = [self.reply(ftp)[:3] for _ in range(BEHIND_NOOPS)]
                    self.assertEqual(codes, [noop_code] * BEHIND_NOOPS)
                    if name == "QUIT":
                        ftp.sock.settimeout(HANG_SECONDS)
                        try:
                            self.assertEqual(ftp.sock.recv(100), b"", "the session stays open after QUIT")
                        except (ssl.SSLError, ConnectionResetError):
                            pass  # closed without a TLS goodbye
                    else:
                        self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")
                    ftp.close()
                    if kind == "STOR" and not cut:
                        self.assertEqual(os.path.getsize(os.path.join(self.home, upload)), 150000)


class LongPipelineTest(BehindALongPipeline, LinesBehindATransferTest):

    def open_session(self):
        return self.bob()

    # The base class's own tests run once, there.
    test_abor_stat_and_quit_are_heard_while_a_transfer_stalls = None
    test_a_flood_of_lines_is_answered_whole_and_in_order_in_bounded_memory = None


class LongPipelineOverTlsTest(BehindALongPipeline, LinesBehindATransferTest):

    def setUp(self):
        DaemonTestCase.setUp(self)
        self.serve_bob_over_tls("RWAMLCDP")
        for name, content in (("big.bin", BIG), ("small.bin", b"s" * 100000)):
            with open(os.path.join(self.home, name), "wb") as f:
                if isinstance(content, int):
                    f.truncate(content)
                else:
                    f.write(content)

    def open_session(self):
        ftp = ftplib.FTP_TLS(context=tls_context())
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "secret")
        return ftp

    test_abor_stat_and_quit_are_heard_while_a_transfer_stalls = None
    test_a_flood_of_lines_is_answered_whole_and_in_order_in_bounded_memory = None


class ClearLinesBehindAuthTest(DaemonTestCase):

    def test_a_line_sent_in_clear_behind_auth_never_runs(self):
        # AUTH and MKD wait behind a stalled download; the ABOR ends it,
        # AUTH is accepted, and the MKD sent in clear after it never runs:
        # the first reply under TLS is the NOOP's.
        self.serve_bob_over_tls("RWAMLCDP")
        with open(os.path.join(self.home, "big.bin"), "wb") as f:
            f.truncate(BIG)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "secret")
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR big.bin")
        self.addCleanup(conn.close)
        time.sleep(0.3)
        ftp.sock.sendall(b"AUTH TLS\r\nMKD injected\r\n")
        time.sleep(0.2)
        ftp.sock.sendall(b"ABOR\r\n")
        self.assertEqual([ftp.getmultiline()[:3] for _ in range(3)], ["426", "226", "234"])
        ftp.sock = tls_context().wrap_socket(ftp.sock)
        ftp.file = ftp.sock.makefile("r", encoding=ftp.encoding)
        self.assertEqual(ftp.sendcmd("NOOP")[:3], "200")
        self.assertFalse(os.path.exists(os.path.join(self.home, "injected")), "a line sent in clear ran")


if __name__ == "__main__":
    unittest.main(verbosity=2)
