"""The connection manager's listeners in the real program: every domain
listens where its settings say, the local administration domain on
127.0.0.1 at its setup port, and a reload opens and closes only the
listeners that changed."""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import unittest

from velto_e2e import DaemonTestCase, TICK_SECONDS, free_port, wait_for


def free_ports(count):
    ports = []
    while len(ports) < count:
        port = free_port()
        if port not in ports:
            ports.append(port)
    return ports


def busy_run(count):
    """count consecutive loopback ports, each held by a listener of ours:
    (first port, the sockets), or (None, []) when no run was free."""
    for _ in range(50):
        base = random.randrange(20000, 60000 - count)
        held = []
        try:
            for port in range(base, base + count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", port))
                s.listen()
            return base, held
        except OSError:
            for s in held:
                s.close()
    return None, []


def first_line(port, host="127.0.0.1"):
    """The first line the server sends, or None when nobody listens. A
    connection that is closed without a word gives ""."""
    try:
        with socket.create_connection((host, port), timeout=3) as s:
            s.settimeout(5)
            data = b""
            while b"\n" not in data:
                chunk = s.recv(512)
                if not chunk:
                    break
                data += chunk
            return data.split(b"\n")[0].decode("latin-1").rstrip("\r")
    except ConnectionRefusedError:
        return None


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=3).close()
        return True
    except ConnectionRefusedError:
        return False


class ListenerTest(DaemonTestCase):
    def write_settings(self, domains, setup_port, reload=False, passive=None, extra=()):
        lines = ["[GLOBAL]", "Version=5.2.0.0", "LocalSetupPortNo=%d" % setup_port]
        if passive:
            lines += ["PASVPortStart=%d" % passive[0], "PASVPortRange=%d" % passive[1]]
        lines += list(extra)
        if reload:
            lines.append("ReloadSettings=1")
        lines.append("[DOMAINS]")
        for n, (ip, port, name, ident) in enumerate(domains, 1):
            lines.append("Domain%d=%s||%d|%s|%d" % (n, ip, port, name, ident))
        with open(self.settings, "w", encoding="latin-1") as f:
            f.write("\n".join(lines) + "\n")

    def listen_lines(self, port):
        pattern = re.compile(r"listening on port number %d\b" % port)
        return [l for l in self.startup_lines() if pattern.search(l) and "stopped" not in l]

    def test_domains_listen_where_their_settings_say_and_reload_touches_only_changes(self):
        shared, own, wild, moved_to, setup = free_ports(5)
        domains = [("0.0.0.0", shared, "Wild", 1), ("127.0.0.1", shared, "Specific", 2),
                   ("127.0.0.1", own, "Own", 3), ("0.0.0.0", wild, "Gone", 4)]
        self.write_settings(domains, setup)
        proc = self.start_and_wait_ready()

        # Listeners open on the manager's first tick.
        self.assertTrue(wait_for(lambda: all(listening(p) for p in (shared, own, wild, setup)), 10))
        for port in (shared, own, wild, setup):
            line = first_line(port)
            self.assertIsNotNone(line, port)
            self.assertTrue(line.startswith("220 "), (port, line))
        lines = self.startup_lines()
        self.assertTrue(any("IP 127.0.0.1 (piggyback on existing 0.0.0.0 socket)" in l for l in lines), lines)
        self.assertTrue(any("listening on port number %d, IP 127.0.0.1" % setup in l for l in lines), lines)
        self.assertFalse(listening(moved_to))

        # Own moves to another port, Gone is deleted, the rest stay as they are.
        held = socket.create_connection(("127.0.0.1", shared), timeout=3)
        self.addCleanup(held.close)
        self.write_settings([domains[0], domains[1], ("127.0.0.1", moved_to, "Own", 3)], setup, reload=True)
        self.assertTrue(wait_for(lambda: listening(moved_to) and not listening(own)
                                 and not listening(wild), 3 * TICK_SECONDS + 5))
        lines = self.startup_lines()
        for port in (own, wild):
            self.assertTrue(any("stopped listening on port number %d" % port in l for l in lines), port)
        for port in (shared, setup):
            self.assertEqual(len(self.listen_lines(port)), 1 if port == setup else 2, port)
            self.assertFalse(any("stopped listening on port number %d" % port in l for l in lines), port)
        self.assertIsNotNone(first_line(shared))
        self.assertEqual(proc.poll(), None)

    def test_busy_ports_neither_stall_start_up_nor_delay_a_stop(self):
        count = 20
        base, held = busy_run(count)
        if base is None:
            self.skipTest("no run of free ports")
        for s in held:
            self.addCleanup(s.close)
        own, setup = free_ports(2)
        self.write_settings([("127.0.0.1", own, "Own", 1)], setup, passive=(base, count))
        proc = self.start_and_wait_ready()
        # The stop arrives before the listeners open; it is taken at the
        # next tick, not after a wait for every busy port.
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 2)
        lines = self.startup_lines()
        for port in range(base, base + count):
            self.assertTrue(any(l.endswith("SERVER IS NOT LISTENING: Port number %d is already in use!" % port)
                                for l in lines), port)
        self.assertFalse(any("listening for PASV connections" in l for l in lines), lines)
        self.assertTrue(any(l.endswith("FTP Server listening on port number %d, IP 127.0.0.1" % own)
                            for l in lines), lines)

    def test_bad_addresses_and_ports_are_refused_and_logged(self):
        short, wrapped, good, setup = free_ports(4)
        self.write_settings([("127.1", short, "Short", 1), ("127.0.0.1", 65536 + wrapped, "Wrapped", 2),
                             ("127.0.0.1", good, "Good", 3)], setup)
        self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: listening(good), 10))
        self.assertFalse(listening(short), "127.1 is not 127.0.0.1")
        self.assertFalse(listening(wrapped), "port %d is not %d" % (65536 + wrapped, wrapped))
        lines = self.startup_lines()
        for text in ("SERVER IS NOT LISTENING ON IP 127.1: Trying to use non-existent IP address?",
                     "SERVER IS NOT LISTENING ON IP 127.0.0.1 port %d - cannot create listening socket"
                     % (65536 + wrapped)):
            self.assertTrue(any(l.endswith(text) for l in lines), (text, lines))
        self.assertEqual([l for l in lines if "FTP Server listening on" in l and "%d" % good not in l
                          and "%d" % setup not in l], [])

    def test_wildcard_domain_names_every_interface_address(self):
        # Runs the server in a network namespace of its own with two
        # addresses on an interface; the host name still resolves to
        # loopback alone.
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
            self.skipTest("needs root, unshare and ip")
        setup = ("ip link set lo up && ip link add v0 type veth peer name v1 && "
                 "ip addr add 10.9.9.9/24 dev v0 && ip addr add 10.9.9.10/24 dev v0 && "
                 "ip link set v0 up && ip link set v1 up")
        probe = subprocess.run(["unshare", "-n", "sh", "-c", setup], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode != 0:
            self.skipTest("cannot make a network namespace with a veth pair")
        ip_log = os.path.join(self.root, "ip.txt")
        port, setup_port = free_ports(2)  # any port is free in the new namespace
        self.write_settings([("0.0.0.0", port, "Wild", 1)], setup_port, extra=["IPLog=1|%s" % ip_log])
        proc = subprocess.Popen(["unshare", "-n", "sh", "-c", setup + ' && exec "$0"', self.program],
                                cwd=self.root, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        expected = "10.9.9.9, 10.9.9.10, 127.0.0.1"
        wanted = "FTP Server listening on port number %d, IP %s" % (port, expected)

        def started():
            try:
                return any(l.endswith(wanted) for l in self.startup_lines())
            except FileNotFoundError:
                return False
        self.assertTrue(wait_for(started, 15), self.startup_lines() if os.path.exists(self.startup_log) else "")

        def ip_log_text():
            try:
                with open(ip_log) as f:
                    return f.read()
            except FileNotFoundError:
                return None
        wait_for(lambda: ip_log_text() == expected.replace(", ", "\n") + "\n", 10)
        self.assertEqual(ip_log_text(), expected.replace(", ", "\n") + "\n")
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 2)


if __name__ == "__main__":
    unittest.main()
