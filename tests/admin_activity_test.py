"""Watching and steering a live server over the administration protocol
while real FTP clients use it: the sessions report with its activity
codes, messages, kicking, blocking, spying, the domain log screen, the
status figures, the listing cache and the start-up log.

The administrators (System, Domain and ReadOnly) are accounts of domain 1;
the FTP user bob belongs to domain 2."""

import ftplib
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_for, wait_until  # noqa: E402
import velto_admin  # noqa: E402
from velto_admin import AdminClient  # noqa: E402

# Sessions hand spy lines on at their one-second tick, the hub pushes
# log screens every two seconds; the rest is room for a loaded machine.
PUSHED_WITHIN = 10
# Larger than what loopback socket buffers hold, so that an unread
# download stays running.
BIG_FILE_BYTES = velto_admin.BIG_FILE_BYTES

INFO_FIELDS = ("user", "local", "activity", "client_ip", "client_name", "last_command", "folder", "file",
               "connected_at", "connected_for", "idle", "bytes_in", "bytes_out", "speed", "up_speed",
               "down_speed", "transfer_bytes", "percent", "files_in", "files_out", "number", "quota_on",
               "quota_used", "quota_max", "ratio_mode", "ratio_credit", "tls", "cipher_bits", "tls_resumed",
               "cipher", "client_program")


def sessions(reply):
    """GETUSERINFO's reply as one dict per session line."""
    out = []
    for line in reply:
        if line[4:9] != "Info=":
            continue
        fields = line[9:].split("|")
        assert len(fields) == len(INFO_FIELDS), line
        out.append(dict(zip(INFO_FIELDS, fields)))
    return out


class AdminActivityTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.admin_port = free_port()
        self.ftp_port = free_port()
        self.drive = velto_admin.admin_and_files_drive(self)
        admins = ""
        for name, level in (("admin", "System"), ("dom", "Domain"), ("ro", "ReadOnly")):
            admins += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\admin\nMaintenance=%s\n"
                       "Access1=C:\\admin|RL\n" % (name, level))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Admin|1|0|0\nDomain2=127.0.0.1||%d|Files|2|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=admin|1|0\nUser2=dom|1|0\nUser3=ro|1|0\n%s"
                    "[Domain2]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|2]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWDLCMP\n"
                    % (self.admin_port, self.ftp_port, admins))
        self.start_and_wait_ready()
        for port in (self.admin_port, self.ftp_port):
            self.assertTrue(wait_until(lambda: port_listening(port)), "a domain did not listen")
        self.admin = self.connect("admin")

    def connect(self, user):
        return velto_admin.connect(self, self.admin_port, user)

    # ---- helpers

    def bob(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=10)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("bob", "secret").startswith("230"))
        return ftp

    def listed(self, admin=None, *keys):
        return sessions((admin or self.admin).request("GETUSERINFO", *keys))

    def session_of(self, user, admin=None):
        """bob's line: the one session of that user name."""
        lines = [s for s in self.listed(admin) if s["user"].lower() == user]
        self.assertEqual(len(lines), 1, lines)
        return lines[0]

    def await_notification(self, match, admin=None):
        """The first notification that match accepts, taken from the kept
        ones; a cheap request lets those pushed since arrive."""
        admin = admin or self.admin

        def found():
            for block in admin.notifications:
                if match(block):
                    admin.notifications.remove(block)
                    return block
            admin.request("GETSTATUSINFO")
            return None
        return wait_for(found, PUSHED_WITHIN, step=0.2)

    @staticmethod
    def values(block, key):
        return [line[4:].split("=", 1)[1] for line in block if line[4:].split("=", 1)[0] == key]

    def assert_closed(self, ftp):
        ftp.sock.settimeout(10)
        with self.assertRaises((EOFError, OSError)):
            ftp.getline()

    # ---- scenarios

    def test_sessions_report_shows_clients_with_their_activity(self):
        idle = self.bob()
        line = self.session_of("bob")
        self.assertEqual(line["activity"], "0")
        self.assertEqual(line["local"], "127.0.0.1:%d" % self.ftp_port)
        self.assertEqual(line["client_ip"], "127.0.0.1")
        self.assertEqual(line["last_command"], "PASS xxxxx", "the password never shows")
        self.assertNotIn("secret", "".join(self.admin.request("GETUSERINFO")))
        # A bar in a command cannot add a field.
        try:
            idle.sendcmd("NOOP a|b")
        except ftplib.Error:
            pass
        self.assertEqual(self.session_of("bob")["last_command"], "NOOP a!b")

        # The administrator's own session on an ordinary domain shows as
        # maintenance.
        self.assertEqual(self.session_of("admin")["activity"], "1")

        # A running download, and a download waiting for its data
        # connection.
        downloading = self.bob()
        data = downloading.transfercmd("RETR big.bin")
        self.addCleanup(data.close)
        waiting = self.bob()
        waiting.sendcmd("PASV")
        waiting.putcmd("RETR small.txt")
        activities = {}

        def all_seen():
            activities.clear()
            for s in self.listed():
                if s["user"].lower() == "bob":
                    activities.setdefault(s["activity"], []).append(s)
            return sorted(activities) == ["0", "2", "5"]
        self.assertTrue(wait_for(all_seen, PUSHED_WITHIN, step=0.2), activities)
        running = activities["2"][0]
        self.assertTrue(running["file"].endswith("big.bin"), running)
        self.assertGreater(int(running["transfer_bytes"]), 0)

        # Restricted to bob's domain; a domain that does not exist.
        scoped = self.listed(None, "IP=127.0.0.1", "PortNo=%d" % self.ftp_port)
        self.assertEqual({s["user"].lower() for s in scoped}, {"bob"})
        self.assertEqual(self.admin.request("GETUSERINFO", "IP=127.0.0.2", "PortNo=%d" % self.ftp_port),
                         ["505 Domain not found"])

        # A Domain administrator of domain 1 sees only domain 1; ReadOnly
        # sees all.
        self.assertNotIn("bob", {s["user"].lower() for s in self.listed(self.connect("dom"))})
        self.assertIn("bob", {s["user"].lower() for s in self.listed(self.connect("ro"))})

    def test_sessions_report_their_current_folder(self):
        os.makedirs(os.path.join(self.drive, "bob", "Sub Folder"))
        ftp = self.bob()
        # The server's own path of the folder (kept in lower case).
        self.assertEqual(self.session_of("bob")["folder"], "c:\\bob")
        self.assertEqual(ftp.sendcmd("CWD Sub Folder"), "250 Directory changed to /c:/bob/Sub Folder")
        self.assertEqual(self.session_of("bob")["folder"], "c:\\bob\\sub folder")
        self.assertTrue(ftp.sendcmd("CDUP").startswith("250"))
        self.assertEqual(self.session_of("bob")["folder"], "c:\\bob")
        # A session that has not logged in shows no folder.
        waiting = ftplib.FTP()
        waiting.connect("127.0.0.1", self.ftp_port, timeout=10)
        self.addCleanup(waiting.close)
        waiting.sendcmd("USER bob")
        anonymous = [s for s in self.listed() if s["user"] == ""]
        self.assertTrue(anonymous)
        self.assertEqual({s["folder"] for s in anonymous}, {""})

    def test_message_reaches_the_client_as_its_214_line(self):
        ftp = self.bob()
        number = self.session_of("bob")["number"]
        self.assertEqual(self.admin.request("SENDMESSAGE", "ID=%s" % number, "Line=Back in five"),
                         ["200 Message sent OK"])
        ftp.sock.settimeout(10)
        self.assertEqual(ftp.getline(), "214 Message from SysOp: Back in five")
        self.assertEqual(self.admin.request("SENDMESSAGE", "ID=99999", "Line=x"), ["505 User not found"])
        # ReadOnly administrators may send messages, to everyone at once.
        self.assertEqual(self.connect("ro").request("SENDMESSAGE", "Line=To all"), ["200 Message sent OK"])
        self.assertEqual(ftp.getline(), "214 Message from SysOp: To all")
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"), "the session goes on")

    def test_kick_with_a_note_closes_the_client(self):
        ftp = self.bob()
        number = self.session_of("bob")["number"]
        # Refused at a level that may not kick, or for another domain.
        self.assertEqual(self.connect("ro").request("KICKUSER", "ID=" + number), ["550 Access denied"])
        self.assertEqual(self.connect("dom").request("KICKUSER", "ID=" + number), ["550 Access denied"])
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"), "a refused kick ends nothing")
        self.assertEqual(self.admin.request("KICKUSER"), ["501 Syntax error in command or parameters"])

        self.assertEqual(self.admin.request("KICKUSER", "ID=" + number, "Note=Closing for the night"),
                         ["200 User session kicked OK"])
        ftp.sock.settimeout(10)
        self.assertEqual(ftp.getline(), "416 Closing for the night")
        self.assert_closed(ftp)
        self.assertTrue(wait_for(lambda: not [s for s in self.listed() if s["user"].lower() == "bob"],
                                 PUSHED_WITHIN, step=0.2))

    def test_kick_without_a_note_says_nothing(self):
        ftp = self.bob()
        number = self.session_of("bob")["number"]
        self.assertEqual(self.admin.request("KICKUSER", "ID=" + number), ["200 User session kicked OK"])
        self.assert_closed(ftp)

    def test_blocked_address_is_refused_at_its_next_connect(self):
        ro = self.connect("ro")
        ftp = self.bob()
        number = self.session_of("bob")["number"]
        self.assertEqual(self.admin.request("GETBANINFO"), ["200 No banned IPs"])
        self.assertEqual(ro.request("KICKUSER", "ID=99999", "Type=Block", "IPMask=127.0.0.1"),
                         ["550 Access denied"], "ReadOnly administrators block nothing")
        self.assertEqual(self.admin.request("KICKUSER", "ID=" + number, "Type=Block", "IPMask=127.0.0.1",
                                            "Time=5"),
                         ["200 User session kicked OK"])
        self.assert_closed(ftp)

        def refused():
            try:
                with socket.create_connection(("127.0.0.1", self.ftp_port), timeout=5) as s:
                    return not s.makefile("rb").readline().startswith(b"220")
            except OSError:
                return True
        self.assertTrue(refused(), "the blocked address was let in")
        self.assertEqual(ro.request("GETBANINFO"), ["550 Access denied"])
        reply = self.admin.request("GETBANINFO")
        self.assertEqual(len(reply), 1, reply)
        self.assertTrue(reply[0].startswith("200 Info=127.0.0.1|"), reply)
        left, hits = (int(v) for v in reply[0].split("|")[1:])
        self.assertTrue(240 <= left <= 300, reply)
        self.assertGreaterEqual(hits, 1, "the refused connection is counted")

    def test_spied_session_lines_arrive_once_as_notifications(self):
        ftp = self.bob()
        ftp.retrbinary("RETR small.txt", lambda _: None)
        number = self.session_of("bob")["number"]
        self.assertEqual(self.connect("dom").request("GETUSERSPYLOG", "User=" + number, "ID=3"),
                         ["550 Access denied"])
        self.assertEqual(self.admin.request("GETUSERSPYLOG", "User=99999"), ["505 User not found"])

        self.assertEqual(self.admin.request("GETUSERSPYLOG", "User=" + number, "ID=3"), ["200 Spy user OK"])
        kept = self.await_notification(lambda b: "900-Type=SpyLog" in b and self.values(b, "Line"))
        self.assertTrue(kept, "the kept lines were not pushed")
        self.assertEqual(self.values(kept, "ID"), ["3"])
        self.assertEqual(self.values(kept, "User"), [number])
        self.assertIn("C|USER bob", self.values(kept, "Line"))
        self.assertNotIn("secret", "".join(kept), "the password never shows")
        files = self.await_notification(lambda b: "900-Type=SpyLog" in b and self.values(b, "File"))
        self.assertTrue(files, "the finished transfers were not pushed")
        direction, size, _, path = self.values(files, "File")[0].split("|", 3)
        self.assertEqual((direction, size), ("0", "6"))
        self.assertTrue(path.endswith("small.txt"), path)

        # Asked twice: still one entry, so each later line comes once.
        self.assertEqual(self.admin.request("GETUSERSPYLOG", "User=" + number, "ID=3"), ["200 Spy user OK"])
        ftp.voidcmd("NOOP")
        live = self.await_notification(lambda b: "C|NOOP" in self.values(b, "Line"))
        self.assertTrue(live, "the live command line did not arrive")
        self.assertTrue(any(v.startswith("R|200") for v in self.values(live, "Line")), live)
        self.admin.request("GETSTATUSINFO")
        again = [b for b in self.admin.notifications if "C|NOOP" in self.values(b, "Line")]
        self.assertEqual(again, [], "a line came twice")

    def test_domain_log_screen_streams_the_domains_lines(self):
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.ftp_port)
        self.assertEqual(self.connect("dom").request("GETDOMAINLOG", *scope), ["550 Access denied"])
        self.assertEqual(self.admin.request("GETDOMAINLOG", "IP=127.0.0.1"),
                         ["501 Syntax error in command or parameters"])
        self.assertEqual(self.admin.request("GETDOMAINLOG", *scope, "ID=7"), ["200 Virtual log screen OK"])
        self.bob().retrbinary("RETR small.txt", lambda _: None)
        log = self.await_notification(
            lambda b: "900-Type=DomainLog" in b and any("small.txt" in v for v in self.values(b, "Line")))
        self.assertTrue(log, "the download's log line did not arrive")
        self.assertEqual(self.values(log, "ID"), ["7"])

    def test_status_cache_and_start_up_log(self):
        self.bob()
        status = {}

        def counted():
            status.clear()
            status.update(AdminClient.values(self.admin.request("GETSTATUSINFO", "Extra=1")))
            # bob and the administrator's own session on domain 1.
            return status.get("StatTotalUsers") == "2"
        self.assertTrue(wait_for(counted, PUSHED_WITHIN, step=0.2), status)
        self.assertEqual(list(status), ["StatBandwidth", "StatMaxSockets", "StatCurSockets", "StatTransfers",
                                        "StatMaxUsers", "StatTotalUsers", "StatAnonUsers", "StatPendingCloses"])
        self.assertEqual(status["StatMaxUsers"], "-1")
        self.assertEqual(status["StatTransfers"], "0")
        self.assertEqual(status["StatPendingCloses"], "0")
        self.assertEqual(self.connect("dom").request("GETSTATUSINFO")[-1][:4], "200 ")

        self.assertEqual(self.connect("dom").request("GETDIRCACHEINFO"), ["550 Access denied"])
        self.assertEqual(self.connect("ro").request("DIRCACHEFLUSH"), ["550 Access denied"])
        self.assertEqual(self.admin.request("DIRCACHEFLUSH"), ["200 Dir listing cache flushed"])
        self.assertEqual(self.admin.request("GETDIRCACHEINFO"), ["200 CacheHitRatio=0"])

        log = self.connect("ro").request("GETSESSIONLOG")
        self.assertEqual(log[-1], "200 Logfile=" + self.startup_log)
        sent = [v for k, v in AdminClient.values(log) if k == "Line"]
        self.assertTrue(sent)
        self.assertEqual(sent, self.startup_lines()[:len(sent)])
        self.assertEqual(self.connect("dom").request("GETSESSIONLOG"), ["550 Access denied"])
        os.remove(self.startup_log)
        self.assertEqual(self.admin.request("GETSESSIONLOG"), ["501 Server session log file not found."])


if __name__ == "__main__":
    unittest.main()
