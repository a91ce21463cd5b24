"""A small administration client for end-to-end tests: an FTP control
connection that logs in, switches to maintenance mode with SITE MAINTENANCE
and then sends administration requests and reads their replies, keeping the
notifications (code 900) that arrive between them."""

import os
import socket

ENCODING = "latin-1"


class MaintenanceRefused(Exception):
    """SITE MAINTENANCE was not granted; the reply lines are its args."""


class AdminClient:
    """One administration session on 127.0.0.1:port."""

    def __init__(self, port, user, password, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.notifications = []
        self._ftp_reply()  # greeting
        self._ftp("USER " + user)
        login = self._ftp("PASS " + password)
        if not login[-1].startswith("230"):
            self.close()
            raise MaintenanceRefused(*login)
        entry = self._ftp("SITE MAINTENANCE")
        if not (entry[-1][:3] in ("230", "231", "232", "233") and entry[-1][4:] == "Version=1"):
            self.close()
            raise MaintenanceRefused(*entry)
        self.level = int(entry[-1][:3]) - 229  # 1 System ... 4 ReadOnly

    def close(self):
        self.file.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _line(self):
        raw = self.file.readline()
        if not raw:
            raise ConnectionError("the server closed the administration connection")
        return raw.decode(ENCODING).rstrip("\r\n")

    def _send(self, line):
        self.sock.sendall(line.encode(ENCODING) + b"\r\n")

    def _ftp_reply(self):
        lines = [self._line()]
        while not (len(lines[-1]) >= 4 and lines[-1][3] == " " and lines[-1][:3] == lines[0][:3]):
            lines.append(self._line())
        return lines

    def _ftp(self, line):
        self._send(line)
        return self._ftp_reply()

    def request(self, command, *pairs):
        """Sends one request (command word, then "Key=Value" texts) and
        returns its reply lines; notifications before the reply are kept in
        self.notifications, one list of lines each."""
        self.send_request(command, *pairs)
        return self.reply()

    def send_request(self, command, *pairs):
        """Sends one request without waiting for its reply (reply() reads
        it), so that requests can be sent ahead of their replies."""
        lines = [command, *pairs]
        for i, line in enumerate(lines):
            self._send((" " if i == len(lines) - 1 else "-") + line)

    def reply(self):
        """The lines of the next reply, notifications before it kept."""
        reply = []
        while True:
            line = self._line()
            if line.startswith("900") and not reply:
                block = [line]
                while block[-1][3:4] != " ":
                    block.append(self._line())
                self.notifications.append(block)
                continue
            reply.append(line)
            if line[3:4] == " ":
                return reply

    @staticmethod
    def values(reply):
        """The Key=Value lines of a reply as (key, value) pairs, in order."""
        pairs = []
        for line in reply:
            if "=" in line[4:]:
                key, value = line[4:].split("=", 1)
                pairs.append((key, value))
        return pairs


__all__ = ["AdminClient", "MaintenanceRefused", "BIG_FILE_BYTES", "admin_and_files_drive", "connect"]


def connect(test, port, user, password="secret"):
    """An administration session of user on port, closed when test ends."""
    client = AdminClient(port, user, password)
    test.addCleanup(client.close)
    return client


# Larger than what loopback socket buffers hold, so that an unread
# download stays running.
BIG_FILE_BYTES = 64 << 20


def admin_and_files_drive(test):
    """Drive C of test's server: an "admin" folder and bob's folder with
    small.txt and a sparse big.bin. Returns the drive's folder."""
    drive = os.path.join(test.root, "drive")
    for folder in ("admin", "bob"):
        os.makedirs(os.path.join(drive, folder))
    with open(os.path.join(drive, "bob", "small.txt"), "w") as f:
        f.write("hello\n")
    with open(os.path.join(drive, "bob", "big.bin"), "wb") as f:
        f.truncate(BIG_FILE_BYTES)
    test.env["VELTO_DRIVES"] = "C=" + drive
    return drive
