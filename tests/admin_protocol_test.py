"""The administration protocol on a live server: SITE MAINTENANCE at every
level, AUTH M, request framing and the 501 for a request too large, the
notifications that never split a reply, every server setting read, changed
and applied at once, every server command with its effect, the refusals by
level, secrets kept out of the log, and an FTP client served throughout.

The administrators are accounts of domain 1; the FTP user bob belongs to
domain 2."""

import ftplib
import os
import re
import socket
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, tls_context, wait_for, wait_until  # noqa: E402

import velto_admin  # noqa: E402
from velto_admin import AdminClient  # noqa: E402

# The hub pushes the run state at its two-second tick, the sessions'
# housekeeping looks for a waiting stop every four seconds; the rest is
# room for a loaded machine.
PUSHED_WITHIN = 10
BIG_FILE_BYTES = velto_admin.BIG_FILE_BYTES

LEVELS = (
    # user, level word, entry reply lines
    ("admin", "System", ["230-Switching to SYSTEM MAINTENANCE mode.", "230 Version=1"]),
    ("grp", "Group", ["231-Switching to GROUP MAINTENANCE mode.", "231 Version=1"]),
    ("dom", "Domain", ["232-Switching to DOMAIN MAINTENANCE mode.", "232 Version=1"]),
    ("ro", "ReadOnly", ["233-Switching to READ-ONLY MAINTENANCE mode.", "233 Version=1"]),
)

# A new value for every setting that the server can take without
# stopping serving bob (Security is the local administration domain's).
NEW_SETTINGS = {
    "AntiHammer": "1", "CheckAnonPass": "1", "DeletePartialUploads": "1", "LowerCaseFileDir": "1",
    "BlockAntiTimeOut": "1", "BlockFTPBounceAttack": "0", "DirCacheEnable": "0",
    "PacketTimeOutDynamic": "0", "SocketInlineOOB": "1", "SocketKeepAlive": "1", "SocketNoNagle": "1",
    "UseAllCiphers": "1", "MaxNrUsers": "77", "DirCacheSize": "33", "DirCacheTime": "44",
    "OpenFilesUploadMode": "2", "OpenFilesDownloadMode": "1", "AntiHammerWindow": "61",
    "AntiHammerTries": "50", "AntiHammerBlock": "3", "SocketRcvBuffer": "65536",
    "SocketSndBuffer": "65536", "PacketTimeOut": "123", "SpeedLimitUp": "900000000",
    "SpeedLimitDown": "900000000", "DirListMask": "rwxr-x---",
}

OUT_OF_RANGE = (
    ("PASVPortStart", "-1"), ("PASVPortStart", "65536"), ("PASVPortRange", "70000"),
    ("MaxNrUsers", "-2"), ("DirCacheSize", "0"), ("DirCacheSize", "251"), ("DirCacheTime", "0"),
    ("OpenFilesUploadMode", "3"), ("OpenFilesDownloadMode", "2"), ("AntiHammerTries", "0"),
    ("SocketRcvBuffer", "0"), ("PacketTimeOut", "0"), ("SpeedLimitUp", "-7"),
    ("DirListMask", "rwxrwxrw"), ("DirListMask", "rwxrwxrwz"),
)


class RawSession:
    """An FTP control connection read line by line, for what the
    administration client hides: the exact entry lines and the order of
    replies and notifications."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")
        self.reply()

    def close(self):
        self.file.close()
        self.sock.close()

    def line(self):
        raw = self.file.readline()
        if not raw:
            raise ConnectionError("closed")
        return raw.decode("latin-1").rstrip("\r\n")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")

    def reply(self):
        lines = [self.line()]
        while not (lines[-1][3:4] == " " and lines[-1][:3] == lines[0][:3]):
            lines.append(self.line())
        return lines

    def command(self, text):
        self.send(text)
        return self.reply()

    def login(self, user):
        self.command("USER " + user)
        return self.command("PASS secret")

    def block(self):
        """One reply or notification: lines up to the one with a blank as
        its fourth character."""
        lines = [self.line()]
        while lines[-1][3:4] != " ":
            lines.append(self.line())
        return lines


class AdminProtocolTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.admin_port = free_port()
        self.ftp_port = free_port()
        self.drive = velto_admin.admin_and_files_drive(self)
        self.log_path = os.path.join(self.root, "admin.log")
        self.bob_log = os.path.join(self.root, "files.log")
        self.make_certificate()
        accounts = users = ""
        for number, (name, level) in enumerate(
                (("admin", "System"), ("grp", "Group"), ("dom", "Domain"), ("ro", "ReadOnly"), ("plain", "")), 1):
            users += "User%d=%s|1|0\n" % (number, name)
            accounts += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\admin\n%sAccess1=C:\\admin|RLP\n"
                         % (name, "Maintenance=%s\n" % level if level else ""))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Admin|1|1|0\nDomain2=127.0.0.1||%d|Files|2|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\nLogFileFTPCommands=TRUE\n"
                    "LogFileFTPReplies=TRUE\nLogFileMaintenance=TRUE\n%s%s"
                    "[Domain2]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\nUser1=bob|2|0\n"
                    "[USER=bob|2]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWAMLCDP\n"
                    % (self.admin_port, self.ftp_port, self.log_path, users, accounts, self.bob_log))
        self.server = self.start_and_wait_ready()
        for port in (self.admin_port, self.ftp_port):
            self.assertTrue(wait_until(lambda: port_listening(port)), "a domain did not listen")
        self.bob = self.ftp()

    # ---- helpers

    def ftp(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=10)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("bob", "secret").startswith("230"))
        return ftp

    def assert_bob_served(self):
        """bob lists his folder and downloads a file on his one session."""
        self.assertIn("small.txt", self.bob.nlst())
        got = []
        self.bob.retrbinary("RETR small.txt", got.append)
        self.assertEqual(b"".join(got), b"hello\n")

    def admin(self, user="admin"):
        client = AdminClient(self.admin_port, user, "secret")
        self.addCleanup(client.close)
        # The Status that follows the entry, out of the way of later waits.
        client.request("GETSERVERSETUP")
        self.assertEqual(client.notifications[:1], [["900-Type=Status", "900 Server=Online"]])
        client.notifications.clear()
        return client

    def raw(self, user=None):
        session = RawSession(self.admin_port)
        self.addCleanup(session.close)
        if user:
            self.assertTrue(session.login(user)[-1].startswith("230"))
        return session

    def settings_of(self, client):
        return dict(client.values(client.request("GETSERVERSETUP")))

    def await_status(self, client, word):
        """Waits for a Status notification reporting word."""
        def found():
            for block in client.notifications:
                if block[0] == "900-Type=Status" and block[-1] == "900 Server=" + word:
                    client.notifications.remove(block)
                    return True
            client.request("GETSERVERSETUP")
            return False
        self.assertTrue(wait_for(found, PUSHED_WITHIN, step=0.3),
                        "no Status %s pushed: %r" % (word, client.notifications))

    def connection_greeting(self, port=None):
        """The first reply line a new connection gets, or None when it is
        refused before any."""
        try:
            with socket.create_connection(("127.0.0.1", port or self.ftp_port), timeout=10) as s:
                line = s.makefile("rb").readline().decode("latin-1").rstrip("\r\n")
                return line or None
        except ConnectionError:
            return None

    def session_number(self, user):
        """The session number the log shows for user's login."""
        with open(self.bob_log, encoding="latin-1") as f:
            numbers = re.findall(r"\((\d{6})\) User %s logged in" % user.upper(), f.read())
        self.assertTrue(numbers, "no login of %s in the log" % user)
        return int(numbers[-1])

    def command(self, client, *pairs):
        return client.request("SERVERCOMMAND", *pairs)

    # ---- entry

    def test_entry_at_every_level_and_refusal(self):
        for user, word, lines in LEVELS:
            with self.subTest(user=user):
                session = self.raw(user)
                self.assertEqual(session.command("SITE MAINTENANCE"), lines[:1] + lines[1:])
                # The first notification follows the entry reply.
                self.assertEqual(session.block(), ["900-Type=Status", "900 Server=Online"])
                # From now on lines are requests: QUIT opens one, and a
                # blank mark ends it as an unknown command.
                session.send("QUIT")
                session.send(" ")
                self.assertEqual(session.block(), ["500 Unknown command"])
        session = self.raw("plain")
        self.assertEqual(session.command("SITE MAINTENANCE"), ["550 Permission denied."])
        # The refused session goes on as an FTP session.
        self.assertTrue(session.command("PWD")[-1].startswith("257"))
        with open(self.log_path, encoding="latin-1") as f:
            log = f.read()
        for user, word, _ in LEVELS:
            self.assertIn('Entering %s MAINTENANCE mode for user "%s"' % (word.upper(), user.upper()), log)
        self.assert_bob_served()

    def test_auth_m_restricts_the_session_to_maintenance_over_tls(self):
        session = self.raw()
        self.assertEqual(session.command("AUTH M"), ["234 AUTH command OK. Initializing SSL connection."])
        tls = tls_context().wrap_socket(session.sock, server_hostname="127.0.0.1")
        session.sock, session.file = tls, tls.makefile("rb")
        self.assertTrue(session.login("admin")[-1].startswith("230"))
        # Nothing but SITE MAINTENANCE is served on it.
        self.assertFalse(session.command("PWD")[-1].startswith("257"))
        self.assertEqual(session.command("SITE MAINTENANCE")[-1], "230 Version=1")
        self.assertEqual(session.block(), ["900-Type=Status", "900 Server=Online"])
        session.send(" GETSERVERSETUP")
        self.assertTrue(session.block()[-1].startswith("200 "))
        # Mechanisms other than M stay refused on a domain without TLS.
        plain = RawSession(self.ftp_port)
        self.addCleanup(plain.close)
        self.assertEqual(plain.command("AUTH TLS")[0][:3], "500")

    # ---- framing and notifications

    def test_request_too_large_is_refused_and_the_session_goes_on(self):
        client = self.admin()
        session = self.raw("admin")
        session.command("SITE MAINTENANCE")
        session.block()
        session.sock.sendall(b"-SETSERVERSETUP\r\n" + b"-MaxNrUsers=1\r\n" * 10000 + b" MaxNrUsers=2\r\n")
        self.assertEqual(session.block(), ["501 Request too large"])
        self.assertEqual(self.settings_of(client)["MaxNrUsers"], "-1", "nothing of the request was applied")
        session.send(" GETSERVERSETUP")
        self.assertTrue(session.block()[-1].startswith("200 "))

    def test_notifications_wait_for_the_open_request_reply(self):
        other = self.admin()
        session = self.raw("admin")
        session.command("SITE MAINTENANCE")
        self.assertEqual(session.block()[0], "900-Type=Status")
        # A request is open when the other administrator takes the server
        # offline; its Status must wait for this request's reply.
        session.send("-GETSERVERSETUP")
        self.command(other, "Command=Offline")
        self.await_status(other, "Offline")
        session.send(" Ignored=1")
        reply = session.block()
        self.assertTrue(all(not line.startswith("900") for line in reply), reply)
        self.assertTrue(reply[-1].startswith("200 "))
        self.assertEqual(session.block(), ["900-Type=Status", "900 Server=Offline"])

    def test_administrator_who_reads_nothing_is_disconnected(self):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(30)
        sock.connect(("127.0.0.1", self.admin_port))
        self.addCleanup(sock.close)
        sock.sendall(b"USER admin\r\nPASS secret\r\nSITE MAINTENANCE\r\n")
        # About 45 lines answer each request: far more than the queue may
        # hold once the socket buffers are full.
        try:
            sock.sendall(b" GETSERVERSETUP\r\n" * 20000)
        except OSError:
            pass  # closed while still sending
        def logged():
            with open(self.log_path, encoding="latin-1") as f:
                return "Administrator reads no replies; session closed" in f.read()
        # A busy machine takes a while to answer 20,000 requests.
        self.assertTrue(wait_for(logged, 120, step=0.2), "the server kept the unread replies")

        def closed():
            try:
                return sock.recv(1 << 20) == b""
            except ConnectionResetError:
                return True
        self.assertTrue(wait_for(closed, 30, step=0), "the connection stayed open")
        self.assert_bob_served()

    # ---- server setup

    def test_every_setting_round_trips_and_applies_at_once(self):
        client = self.admin()
        before = self.settings_of(client)
        for key in list(NEW_SETTINGS) + ["Security", "PASVPortStart", "PASVPortRange"]:
            self.assertIn(key, before)
        pasv_start = free_port()
        changes = dict(NEW_SETTINGS, PASVPortStart=str(pasv_start), PASVPortRange="3")
        self.assertEqual(client.request("SETSERVERSETUP", *("%s=%s" % kv for kv in changes.items())),
                         ["220 Server settings saved"])
        after = self.settings_of(client)
        for key, value in changes.items():
            self.assertEqual(after[key], value, key)
        # Security belongs to the local administration domain only.
        self.assertEqual(client.request("SETSERVERSETUP", "Security=0"), ["220 Server settings saved"])
        self.assertEqual(self.settings_of(client)["Security"], before["Security"])
        # A session already logged in gets the new range at the connection
        # manager's next one-second tick.
        self.assertTrue(wait_for(lambda: pasv_start <= self.bob.makepasv()[1] < pasv_start + 3, 3, step=0.2),
                        "the passive range did not change")
        self.assert_bob_served()

    def test_out_of_range_values_change_nothing(self):
        client = self.admin()
        before = self.settings_of(client)
        for key, value in OUT_OF_RANGE:
            with self.subTest(key=key, value=value):
                # A valid pair before the bad one must not be applied either.
                reply = client.request("SETSERVERSETUP", "MaxNrUsers=5", "%s=%s" % (key, value))
                self.assertEqual(reply, ["501 Bad value for " + key])
                self.assertEqual(self.settings_of(client), before)
        # A range that would run past the last port.
        reply = client.request("SETSERVERSETUP", "PASVPortStart=65000", "PASVPortRange=1000")
        self.assertEqual(reply, ["501 Bad value for PASVPortRange"])
        self.assertEqual(self.settings_of(client), before)
        self.assert_bob_served()

    # ---- server commands

    def test_offline_and_online(self):
        client = self.admin()
        self.assertEqual(self.command(client, "Command=Offline"), ["220 Server command OK"])
        self.await_status(client, "Offline")
        self.assertEqual(self.connection_greeting()[:4], "421 ")
        self.assert_bob_served()  # connected sessions go on
        self.command(client, "Command=Online")
        self.await_status(client, "Online")
        self.assertTrue(self.connection_greeting().startswith("220"))
        self.assert_bob_served()

    def test_stop_when_no_transfers(self):
        client = self.admin()
        other = self.ftp()
        self.bob.voidcmd("TYPE I")
        data = self.bob.transfercmd("RETR big.bin")
        self.addCleanup(data.close)
        data.recv(1024)
        self.command(client, "Command=StopWaitXfers")
        self.await_status(client, "StopPending")
        # No new transfer and no new connection while the stop waits.
        with self.assertRaises(ftplib.error_perm) as refused:
            other.retrbinary("RETR small.txt", lambda b: None)
        self.assertTrue(str(refused.exception).startswith("550"))
        self.assertEqual(self.connection_greeting()[:4], "421 ")
        self.assertIsNone(self.server.poll(), "a download still runs")
        # Switching back online cancels the stop; a later wait ends with
        # the running download.
        self.command(client, "Command=Online")
        self.await_status(client, "Online")
        self.assertTrue(self.connection_greeting().startswith("220"))
        self.command(client, "Command=StopWaitXfers")
        self.await_status(client, "StopPending")
        data.close()
        self.assert_ends(self.server, PUSHED_WITHIN + 5)

    def test_block_unblock_and_flush(self):
        client = self.admin()
        for command in ("Command=UnBlockIP", "Command=FlushBlockIP"):
            with self.subTest(command):
                self.command(client, "Command=BlockIP", "IP=127.0.0.1", "Time=5")
                self.assertNotEqual((self.connection_greeting() or "")[:3], "220")
                self.assertEqual(self.command(client, command, "IP=127.0.0.1"), ["220 Server command OK"])
                self.assertTrue(self.connection_greeting().startswith("220"))
        self.assertEqual(self.command(client, "Command=BlockIP", "IP=127.0.0.1; rm"),
                         ["501 Syntax error in command or parameters"])
        self.assert_bob_served()

    def test_stop_transfer_ends_bobs_download(self):
        client = self.admin()
        number = self.session_number("bob")
        self.bob.voidcmd("TYPE I")
        data = self.bob.transfercmd("RETR big.bin")
        self.addCleanup(data.close)
        data.recv(1024)
        self.assertEqual(self.command(client, "Command=StopXfer", "ID=%d" % number), ["220 Server command OK"])
        final = self.bob.getline()
        self.assertIn(final[:1], ("4", "5"), final)
        data.close()
        self.assert_bob_served()

    def test_domain_offline_and_online(self):
        client = self.admin()
        self.command(client, "Command=DomainOffline", "ID=2")
        self.assertEqual(self.connection_greeting()[:4], "421 ")
        self.command(client, "Command=DomainOnline", "ID=2")
        self.assertTrue(self.connection_greeting().startswith("220"))
        client.request("GETSERVERSETUP")
        stats = [b for b in client.notifications if b[0] == "900-Type=DomainStat"]
        self.assertEqual([b[1:] for b in stats], [["900-ID=2", "900 Online=0"], ["900-ID=2", "900 Online=1"]])
        # No ODBC domain exists here: the reload answers and changes nothing.
        self.assertEqual(self.command(client, "Command=ODBCReload", "ID=2"), ["220 Server command OK"])
        self.assert_bob_served()

    def test_refusals_by_level(self):
        clients = {user: self.admin(user) for user, _, _ in LEVELS}
        before = self.settings_of(clients["admin"])
        denied = ["550 Access denied"]
        for user in ("grp", "dom", "ro"):
            with self.subTest(user=user):
                self.assertEqual(clients[user].request("SETSERVERSETUP", "MaxNrUsers=3"), denied)
                self.assertEqual(self.command(clients[user], "Command=Offline"), denied)
                self.assertEqual(self.command(clients[user], "Command=BlockIP", "IP=127.0.0.1"), denied)
                self.assertEqual(self.command(clients[user], "Command=DomainOffline", "ID=2"), denied)
        for user in ("grp", "dom"):
            self.assertEqual(clients[user].request("GETSERVERSETUP"), denied)
        self.assertEqual(self.settings_of(clients["ro"]), before)
        # A Domain administrator may switch its own domain.
        self.assertEqual(self.command(clients["dom"], "Command=DomainOffline", "ID=1"), ["220 Server command OK"])
        self.assertEqual(self.command(clients["dom"], "Command=DomainOnline", "ID=1"), ["220 Server command OK"])
        self.assertTrue(self.connection_greeting().startswith("220"))
        self.assertTrue(self.connection_greeting(self.admin_port).startswith("220"))
        self.assert_bob_served()

    def test_stop_when_no_users(self):
        client = self.admin()
        self.assertEqual(self.command(client, "Command=StopWaitUsers"), ["220 Server command OK"])
        self.await_status(client, "StopPending")
        self.assertEqual(self.connection_greeting()[:4], "421 ")
        self.assertIsNone(self.server.poll(), "bob is still logged in")
        self.bob.quit()
        self.assert_ends(self.server, PUSHED_WITHIN + 5)

    def test_stop_now(self):
        # The administrator reads the whole reply, then the end of the
        # connection, never a reset: in every round.
        for round in range(5):
            with self.subTest(round=round):
                if round:
                    self.server = self.start_and_wait_ready()
                    self.assertTrue(wait_until(lambda: port_listening(self.admin_port)))
                client = self.admin()
                try:
                    reply = self.command(client, "Command=StopNow")
                    client.sock.settimeout(PUSHED_WITHIN)
                    rest = client.file.read()
                except OSError as error:
                    reply, rest = error, None
                self.assert_ends(self.server, PUSHED_WITHIN)
                self.assertEqual(reply, ["220 Server command OK"])
                self.assertIsNotNone(rest, "the connection was reset")
                self.assertNotIn(b"\r\n2", rest)

    # ---- secrets

    def test_no_password_in_the_log(self):
        client = self.admin()
        client.request("SETSERVERSETUP", "Password=hunter22", "ODBCPassword=hunter23")
        self.assert_bob_served()
        with open(self.log_path, encoding="latin-1") as f:
            log = f.read()
        self.assertIn("SETSERVERSETUP", log)
        for secret in ("hunter22", "hunter23", "secret"):
            self.assertNotIn(secret, log)


if __name__ == "__main__":
    unittest.main()
