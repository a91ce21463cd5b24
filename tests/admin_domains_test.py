"""Domains administered over the administration protocol while FTP clients
use them: a new domain listens and serves a login, a changed greeting shows
at the next connection, an address rule refuses the client, a moved domain
listens on its new port, and a deleted domain stops listening and ends its
sessions. The administrator is a System account of a domain of its own."""

import ftplib
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_for, wait_until  # noqa: E402
import velto_admin  # noqa: E402
from velto_admin import AdminClient  # noqa: E402

# The connection manager applies domain changes at its one-second tick;
# the rest is room for a loaded machine.
APPLIED_WITHIN = 5


def greeting(port):
    """The first reply line of a new connection, or None when the server
    closes it without one."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            line = s.makefile("rb").readline().decode("latin-1").rstrip("\r\n")
            return line or None
    except OSError:
        return None


class AdminDomainsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.admin_port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("admin", "bob"):
            os.makedirs(os.path.join(self.drive, folder))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        accounts = ""
        for n, (name, level) in enumerate((("admin", "System"), ("dom", "Domain"), ("ro", "ReadOnly")), 1):
            accounts += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\admin\nMaintenance=%s\n"
                         "Access1=C:\\admin|RL\n" % (name, level))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Admin|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=admin|1|0\nUser2=dom|1|0\nUser3=ro|1|0\n%s"
                    % (self.admin_port, accounts))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.admin_port)),
                        "the administrator's domain did not start listening")
        self.admin = self.connect("admin")

    def connect(self, user):
        return velto_admin.connect(self, self.admin_port, user)

    # ---- helpers

    def create_domain(self, name="Made"):
        """A new settings-file domain on a free loopback port; returns its
        port and ID once it listens."""
        port = free_port()
        reply = self.admin.request("SETDOMAIN", "Domain=%s|127.0.0.1|%d|-1|1|0" % (name, port))
        self.assertEqual(reply[-1], "220 Domain settings saved", reply)
        self.assertTrue(reply[0].startswith("200-DomainID="), reply)
        domain_id = int(reply[0].split("=", 1)[1])
        self.assertTrue(wait_for(lambda: port_listening(port), APPLIED_WITHIN, step=0.05),
                        "the new domain did not start listening")
        return port, domain_id

    def add_user(self, port, name="bob"):
        """Adds an account through the user commands; False while they are
        not built."""
        reply = self.admin.request("SETUSERSETUP", "IP=127.0.0.1", "PortNo=%d" % port, "User=" + name,
                                   "Password=secret", "HomeDir=C:\\bob", "Access=C:\\bob|RL")
        if reply == ["500 Unknown command"]:
            return False
        self.assertEqual(reply[-1], "200 User settings saved", reply)
        return True

    def login(self, port, name="bob"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=10)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login(name, "secret").startswith("230"))
        return ftp

    def change_settings(self, port, **changes):
        """GETDOMAINSETUP, the changes over it, SETDOMAINSETUP: as the
        administration program saves its settings page. A list value is a
        list of entries."""
        scope = ("IP=127.0.0.1", "PortNo=%d" % port)
        current = AdminClient.values(self.admin.request("GETDOMAINSETUP", *scope))
        pairs = [(k, v) for k, v in current if k not in changes]
        for key, value in changes.items():
            for entry in (value if isinstance(value, list) else [value]):
                pairs.append((key, entry))
        reply = self.admin.request("SETDOMAINSETUP", *scope, *("%s=%s" % p for p in pairs))
        self.assertEqual(reply, ["220 Domain settings saved"])

    # ---- scenarios

    def test_new_domain_listens_and_serves_a_login(self):
        port, domain_id = self.create_domain()
        listed = [line for line in self.admin.request("GETDOMAINLIST") if "|%d|" % port in line]
        self.assertEqual(len(listed), 1)
        self.assertTrue(listed[0][4:].startswith("Domain=Made|127.0.0.1|%d|%d|" % (port, domain_id)))
        self.assertTrue(listed[0].endswith("|1|0|1"), "settings file, no SSL, online")
        record = dict(AdminClient.values(self.admin.request("GETDOMAIN", "Domain=made")))
        self.assertEqual(record["DomainID"], str(domain_id))
        self.assertEqual(record["Store"], "StoreIni")
        if not self.add_user(port):
            self.skipTest("SETUSERSETUP is not built yet")
        self.login(port).quit()

    def test_changed_greeting_shows_at_the_next_connection(self):
        port, _ = self.create_domain()
        self.assertTrue(greeting(port).startswith("220 "))
        self.change_settings(port, ReplyHello="Welcome to Made")
        self.assertTrue(wait_for(lambda: greeting(port) == "220 Welcome to Made", APPLIED_WITHIN, step=0.2),
                        greeting(port))

    def test_address_rule_refuses_the_client(self):
        port, _ = self.create_domain()
        self.change_settings(port, IPAccess=["D|127.0.0.*", "A|*"])
        self.assertTrue(wait_for(lambda: greeting(port) is None, APPLIED_WITHIN, step=0.2),
                        "the rule did not refuse the connection")
        self.change_settings(port, IPAccess=["A|*"])
        self.assertTrue(wait_for(lambda: (greeting(port) or "").startswith("220 "), APPLIED_WITHIN, step=0.2))

    def test_settings_and_record_round_trip(self):
        port, domain_id = self.create_domain()
        scope = ("IP=127.0.0.1", "PortNo=%d" % port)
        changes = {"ReplyHelp": "Ask the desk", "MaxNrUsers": "7", "LogFileRotation": "Weekly",
                   "RatioFree": ["*.txt", "*.md"], "IPAccess": ["D|10.0.0.*", "A|*"],
                   "Link": ["C:\\bob|docs|C:\\bob\\docs"]}
        self.change_settings(port, **changes)
        shown = AdminClient.values(self.admin.request("GETDOMAINSETUP", *scope))
        for key, value in changes.items():
            self.assertEqual([v for k, v in shown if k == key], value if isinstance(value, list) else [value], key)
        # What GETDOMAINSETUP gives is taken back unchanged.
        self.assertEqual(self.admin.request("SETDOMAINSETUP", *scope, *("%s=%s" % p for p in shown)),
                         ["220 Domain settings saved"])
        self.assertEqual(AdminClient.values(self.admin.request("GETDOMAINSETUP", *scope)), shown)

        reply = self.admin.request("SETDOMAIN", "Domain=Renamed|127.0.0.1|%d|%d|2|1" % (port, domain_id),
                                   "DynDNSEnable=1", "DynIPName=localhost")
        self.assertEqual(reply, ["220 Domain settings saved"])
        record = dict(AdminClient.values(self.admin.request("GETDOMAIN", *scope)))
        self.assertEqual((record["Domain"], record["Store"], record["SSLOption"], record["DynDNSEnable"],
                          record["DynIPName"]),
                         ("Renamed", "StoreRegistry", "SSLExplicit", "1", "localhost"))
        self.assertEqual(AdminClient.values(self.admin.request("GETDOMAINSETUP", *scope)), shown,
                         "the settings moved with the domain")

    def test_moved_domain_listens_on_its_new_port(self):
        port, domain_id = self.create_domain()
        moved = free_port()
        reply = self.admin.request("SETDOMAIN", "Domain=Made|127.0.0.1|%d|%d|1|0" % (moved, domain_id))
        self.assertEqual(reply, ["220 Domain settings saved"])
        self.assertTrue(wait_for(lambda: port_listening(moved), APPLIED_WITHIN, step=0.05))
        self.assertTrue(wait_for(lambda: not port_listening(port), APPLIED_WITHIN, step=0.05))

    def test_deleted_domain_stops_listening_and_ends_its_sessions(self):
        port, _ = self.create_domain()
        # A session that has only been greeted belongs to the domain too.
        greeted = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(greeted.close)
        greeted_file = greeted.makefile("rb")
        self.assertTrue(greeted_file.readline().startswith(b"220"))
        # Alive while it answers; a closed connection reads nothing.
        sessions = [lambda: greeted.sendall(b"NOOP\r\n") or bool(greeted_file.readline())]
        if self.add_user(port):
            ftp = self.login(port)
            sessions.append(lambda: ftp.voidcmd("NOOP") is not None)
        reply = self.admin.request("DELETEDOMAIN", "IP=127.0.0.1", "PortNo=%d" % port)
        self.assertEqual(reply, ["220 Domain deleted"])

        def ended(session):
            try:
                return not session()
            except (EOFError, OSError, ftplib.Error):
                return True
        for session in sessions:
            self.assertTrue(wait_for(lambda: ended(session), APPLIED_WITHIN, step=0.2),
                            "a session outlived its domain")
        self.assertTrue(wait_for(lambda: not port_listening(port), APPLIED_WITHIN, step=0.05))
        self.assertEqual(self.admin.request("DELETEDOMAIN", "IP=127.0.0.1", "PortNo=%d" % port),
                         ["505 Domain not found"])

    def test_refusals(self):
        port, _ = self.create_domain()
        scope = ("IP=127.0.0.1", "PortNo=%d" % port)
        self.assertEqual(self.admin.request("DELETEDOMAIN", "IP=127.0.0.1", "PortNo=%d" % self.setup_port),
                         ["500 Cannot change local loopback domain"])
        self.assertEqual(self.admin.request("SETDOMAIN", "Domain=Twin|127.0.0.1|%d|-1|1" % self.admin_port),
                         ["500 Domain IP/port is already in use"])
        self.assertEqual(self.admin.request("SETDOMAIN", "Domain=Bad|127.0.0.1|%d|-1|7" % free_port()),
                         ["501 Syntax error in command or parameters"])
        domain_admin = self.connect("dom")
        self.assertEqual(domain_admin.level, 3)
        self.assertEqual(domain_admin.request("DELETEDOMAIN", *scope), ["550 Access denied"])
        self.assertEqual(domain_admin.request("SETDOMAINSETUP", *scope, "Logging=1"), ["550 Access denied"])
        read_only = self.connect("ro")
        self.assertEqual(read_only.request("SETDOMAINSETUP", *scope, "Logging=1"), ["550 Access denied"])
        self.assertEqual(read_only.request("GETDOMAINSETUP", *scope)[-1], "200 LogFileRotation=None")
        self.assertTrue(port_listening(port), "no refused request changed the domain")


if __name__ == "__main__":
    unittest.main()
