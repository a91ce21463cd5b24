"""VeltoAdmin's activity pages against a real server beside it, with two
real FTP clients (bob from 127.0.0.1, ann from 127.0.0.2): both show on
the server's activity page with what they do; a spy tab follows ann's
commands and replies as they happen, and her download in its file list
once it ends; a message reaches her; a kick with a
note closes her session; blocking her address refuses her next connect
and lists the address; removing the block lets her in again; the domain's
activity page shows the server's log lines."""

import ftplib
import os
import queue
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port  # noqa: E402
from admin_pages import next_line, serve_test_domain  # noqa: E402

# Room for a loaded machine: the page reloads every second for the local
# server, spy lines come at the sessions' one-second tick.
WITHIN = 30
# Large enough that a download is still running while the test looks.
BIG = 4 << 20


class ActivityPagesTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        probe = os.environ.get("VELTO_ADMIN_ACTIVITY_PROBE")
        if not probe:
            self.skipTest("VELTO_ADMIN_ACTIVITY_PROBE names no program")
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "xdg")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.port = free_port()
        serve_test_domain(self, self.port, {"bob": [], "ann": []},
                          {os.path.join("bob", "small.txt"): "hello\n", os.path.join("ann", "big.txt"): BIG * "x"})
        # Not a first run: that would select the local server by itself.
        with open(os.path.join(self.bin, "VeltoAdmin.ini"), "w") as f:
            f.write("[GLOBAL]\nFirstTime=0\n")
        self.probe = subprocess.Popen([probe, self.bin], cwd=self.root, env=self.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(self.probe)
        self.seen = []
        # A reader thread, so that every wait has its deadline.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self.read_probe, daemon=True)
        self.reader.start()
        self.addCleanup(self.close_probe)

    def close_probe(self):
        """End of input ends the probe, its end of output the reader."""
        self.probe.stdin.close()
        try:
            self.probe.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.probe.kill()
            self.probe.wait()
        self.reader.join(10)
        self.probe.stdout.close()

    def read_probe(self):
        for line in self.probe.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def tell(self, command):
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()

    def wait_line(self, accept, what, within=WITHIN):
        """Reads the probe's lines until accept(line) holds; returns that line."""
        return next_line(self, self.lines, self.seen, accept, what, within, shown=30)

    def wait_users(self, accept, what):
        """The users list once accept holds for its rows (each a list of
        ID, User, IP, Activity, File/Dir, Last Command, FTP Client and the
        record's address)."""
        def rows(line):
            body = line[len("users "):]
            return [row.split("|") for row in body.split(";")] if body else []
        line = self.wait_line(lambda l: l.startswith("users") and accept(rows(l)), what)
        return rows(line)

    def client(self, user, source):
        ftp = ftplib.FTP(source_address=(source, 0))
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, "secret")
        return ftp

    def refused(self, source):
        try:
            ftp = ftplib.FTP(source_address=(source, 0))
            ftp.connect("127.0.0.1", self.port, timeout=5)
            ftp.close()
            return False
        except (OSError, EOFError, ftplib.Error):
            return True

    def test_sessions_spy_message_kick_block_and_domain_log(self):
        self.tell("expand")
        # The domain's items show once the probe has logged in to the server.
        self.wait_line(lambda line: line == "node bob", "the domain's users", 2 * WITHIN)
        bob = self.client("bob", "127.0.0.1")
        ann = self.client("ann", "127.0.0.2")
        bob.retrbinary("RETR small.txt", lambda _: None)
        ann_home = ann.pwd()

        # Both sessions with what they did last.
        self.tell("select Velto Servers/<< Local Server >>/Activity")
        self.wait_line(lambda line: line == "page", "the server's activity page")
        self.tell("auto")
        rows = self.wait_users(
            lambda rows: sorted((r[1], r[5], r[7]) for r in rows if len(r) == 8)
            == [("Ann", "pwd", "127.0.0.2"), ("Bob", "retr small.txt", "127.0.0.1")], "both sessions")
        for row in rows:
            self.assertEqual(row[3], "none")
            self.assertTrue(row[0].isdigit(), row)

        # The spy tab shows ann's commands and the server's replies live.
        self.tell("spy ann")
        ann.sendcmd("NOOP")
        ann.cwd("/")
        self.wait_line(lambda line: line == "spy CWD /", "ann's CWD on her spy tab")
        self.wait_line(lambda line: line.startswith("spy      250"), "the reply to the CWD")
        self.assertIn("spy NOOP", self.seen)
        self.assertEqual(self.seen.count("spy USER ann"), 1, "a line came twice")

        # A download she starts shows on the tab while it runs, and in the
        # file list, with its size, once it has ended.
        ann.cwd(ann_home)
        data = ann.transfercmd("RETR big.txt")
        got = len(data.recv(65536))
        self.wait_line(lambda line: line == "spy RETR big.txt", "the running download's command")
        while True:
            chunk = data.recv(1 << 16)
            if not chunk:
                break
            got += len(chunk)
        data.close()
        ann.voidresp()
        self.assertEqual(got, BIG)
        self.wait_line(lambda line: line.startswith("spyfile ") and line.endswith("big.txt|%d" % BIG),
                       "the download in the spy tab's file list")

        # A message reaches her as the server's 214 line.
        self.tell("message ann Back in five")
        ann.sock.settimeout(WITHIN)
        self.assertEqual(ann.getline(), "214 Message from SysOp: Back in five")

        # A kick with a note closes her session and she leaves the list.
        self.tell("kick ann Closing for the night")
        self.assertEqual(ann.getline(), "416 Closing for the night")
        with self.assertRaises((EOFError, OSError)):
            ann.getline()
        self.wait_users(lambda rows: [r[1] for r in rows] == ["Bob"], "ann gone")

        # Blocking her address refuses her next connect and lists it.
        self.tell("block 127.0.0.2 10")
        self.wait_line(lambda line: line == "bans 127.0.0.2", "the blocked address")
        self.assertTrue(self.refused("127.0.0.2"), "the blocked address was let in")
        self.assertTrue(bob.voidcmd("NOOP").startswith("200"), "other addresses go on")
        # Removing the block lets her in again.
        self.tell("unblock 127.0.0.2")
        self.wait_line(lambda line: line == "bans ", "the emptied list")
        self.client("ann", "127.0.0.2").pwd()

        # The domain's activity page follows the server's log.
        self.tell("select Velto Servers/<< Local Server >>/Domains/Test/Activity")
        self.wait_line(lambda line: line == "page", "the domain's activity page")
        self.tell("tab Domain Log")
        bob.retrbinary("RETR small.txt", lambda _: None)
        self.wait_line(lambda line: line.startswith("domlog") and "small.txt" in line, "the download's log line")


if __name__ == "__main__":
    unittest.main()
