"""The connection manager's listeners in the real program: every domain
listens where its settings say, the local administration domain on
127.0.0.1 at its setup port, and a reload opens and closes only the
listeners that changed."""

import re
import socket
import unittest

from velto_e2e import DaemonTestCase, TICK_SECONDS, wait_for


def free_ports(count):
    held, ports = [], []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held.append(s)
        ports.append(s.getsockname()[1])
    for s in held:
        s.close()
    return ports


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
    def write_settings(self, domains, setup_port, reload=False):
        lines = ["[GLOBAL]", "Version=5.2.0.0", "LocalSetupPortNo=%d" % setup_port]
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


if __name__ == "__main__":
    unittest.main()
