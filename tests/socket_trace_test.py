"""Socket call tracing in the real program: a domain's WinSock log switches
put one line per socket call of its sessions into its log file (file
switch) or on the screen (screen switch); domains without them trace
nothing."""

import ftplib
import os
import re
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, TICK_SECONDS, free_port, port_listening,  # noqa: E402
                       wait_for, wait_until)

TRACE = re.compile(r"Sock ID=(\d+) ")
# Switches per domain: file, screen, neither.
DOMAINS = (("LogFileWinSock=1\n", "file"), ("LogWinSock=1\n", "screen"), ("", "none"))


class SocketTraceTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "bob"))
        self.env["VELTO_DRIVES"] = "C=" + drive
        self.ports = [free_port() for _ in DOMAINS]
        self.logs = [os.path.join(self.root, "%s.log" % name) for _, name in DOMAINS]
        text = "[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\n"
        for n, port in enumerate(self.ports, 1):
            text += "Domain%d=127.0.0.1||%d|D%d|%d|0|0\n" % (n, port, n, n)
        for n, ((switches, _), log) in enumerate(zip(DOMAINS, self.logs), 1):
            text += ("[Domain%d]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n%sUser1=bob|1|0\n"
                     "[USER=bob|%d]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWL\n"
                     % (n, log, switches, n))
        with open(self.settings, "w") as f:
            f.write(text)
        self.start_and_wait_ready("/V")
        for port in self.ports:
            self.assertTrue(wait_until(lambda: port_listening(port)))

    def read(self, path):
        try:
            with open(path, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def session(self, port):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login("bob", "secret")
        ftp.storbinary("STOR %d.txt" % port, _Once(b"traced\n"))
        ftp.retrlines("LIST", lambda line: None)
        ftp.quit()

    def test_winsock_switches_route_socket_call_lines(self):
        for port in self.ports:
            self.session(port)
        file_log = self.logs[0]
        self.assertTrue(wait_for(lambda: "recv(" in self.read(file_log), 10), self.read(file_log))
        traced = [line for line in self.read(file_log).splitlines() if TRACE.search(line)]
        calls = {re.search(r"Sock ID=\d+ (\w+)\(", line).group(1)
                 for line in traced if re.search(r"Sock ID=\d+ \w+\(", line)}
        # Control and data connections, both directions.
        self.assertLessEqual({"recv", "send", "WSAAsyncSelect", "closesocket"}, calls, traced[:40])
        # A send that took its whole length; the name after it is whatever
        # error an earlier call left (an accept loop ends on WSAEWOULDBLOCK).
        self.assertTrue(any(re.search(r"send\(\d+,0x[0-9a-f]+,(\d+),0\) --> \1 \(\w+\)", line)
                            for line in traced), traced[:40])

        # The screen domain writes its lines to the terminal, not to its
        # file; the file domain's sockets never reach the screen.
        screen = self.read(os.path.join(self.root, "stdout-0.txt"))
        screen_ids = set(TRACE.findall(screen))
        self.assertTrue(screen_ids, screen[-2000:])
        self.assertFalse(screen_ids & set(TRACE.findall(self.read(file_log))))
        self.assertIsNone(TRACE.search(self.read(self.logs[1])))
        self.assertIsNone(TRACE.search(self.read(self.logs[2])), "untraced domain")

        # Traced listeners and sessions close while the server goes down.
        with socket.create_connection(("127.0.0.1", self.ports[0]), timeout=10) as held:
            held.recv(1024)
            self.signal(self.procs[0], signal.SIGTERM)
            self.assert_ends(self.procs[0], TICK_SECONDS + 5)

    def test_a_download_from_the_file_is_fed_without_a_turn_per_piece(self):
        # The trace names every turn of the data socket's sends: RB_WRITE
        # for one the server posted itself (a send begun, or a long send
        # going on), FD_WRITE for room the kernel reported. A download sent
        # from the file must not come back through the loop for every
        # piece of it; only a full socket makes it wait.
        mib = 32
        size = mib * 1024 * 1024 + 123
        with open(os.path.join(self.root, "drive", "bob", "big.bin"), "wb") as f:
            f.truncate(size)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports[0], timeout=20)
        ftp.login("bob", "secret")
        got = [0]

        def count(block):
            got[0] += len(block)
        # From offset 1: no checksum of the whole file is kept, so the
        # kernel sends straight from the file.
        reply = ftp.retrbinary("RETR big.bin", count, rest=1)
        self.assertTrue(reply.startswith("226"), reply)
        self.assertEqual(got[0], size - 1)
        ftp.quit()
        log = self.logs[0]
        self.assertTrue(wait_for(lambda: "sendfile(" in self.read(log), 10))
        lines = [line for line in self.read(log).splitlines() if TRACE.search(line)]
        senders = {TRACE.search(line).group(1) for line in lines if "sendfile(" in line}
        self.assertEqual(len(senders), 1, senders)
        data = senders.pop()
        own_turns = [line for line in lines if TRACE.search(line).group(1) == data and "RB_WRITE" in line]
        # One turn hands the kernel at most 4 MiB; the rest wait for room.
        self.assertLessEqual(len(own_turns), mib // 4 + 1, own_turns[:5])


class _Once:
    def __init__(self, data):
        self.data = data

    def read(self, n):
        data, self.data = self.data[:n], self.data[n:]
        return data


if __name__ == "__main__":
    unittest.main(verbosity=2)
