"""VeltoAdmin as a program: the switches and the single-instance rule. A
start with /f brings a running window to the front instead of starting;
a start without it runs beside the first; /s closes every running one
(each through its own close, which keeps the view in VeltoAdmin.ini) and
ends at once when none runs. The local server's page sees the server of
its runtime folder and stops it; on the real client library the window
shows that server's domains, users and groups and its live figures."""

import ftplib
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, HANG_SECONDS, read_ini, wait_for  # noqa: E402
from admin_pages import next_line  # noqa: E402

ADMIN_WINDOW = "TAdminForm"
# The running administration program's event, in the runtime folder.
ADMIN_EVENT_FILE = "UniqueVeltoAdminEvent-883394830022857.lock"
SHOW_WINDOW, CLOSE_IF_HIDDEN = 0x8009, 0x800A


class AdminProgramTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        source = os.environ.get("VELTO_ADMIN")
        if not source:
            self.skipTest("VELTO_ADMIN names no program")
        self.admin = os.path.join(self.bin, "VeltoAdmin")
        shutil.copy2(source, self.admin)
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "xdg")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start_admin(self, *args):
        out = open(os.path.join(self.root, "admin-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([self.admin, *args], cwd=self.root, env=self.env,
                                stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def run_admin(self, *args, timeout=HANG_SECONDS):
        began = time.monotonic()
        done = subprocess.run([self.admin, *args], cwd=self.root, env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return done.returncode, time.monotonic() - began

    def window_listens(self):
        return os.path.exists(os.path.join(self.runtime, ADMIN_WINDOW))

    def test_signal_without_a_running_program_ends_at_once(self):
        self.assert_waits_only_for_a_program(lambda: self.run_admin("-s"), ADMIN_EVENT_FILE, (0, 0))
        self.assertFalse(os.path.exists(os.path.join(self.bin, "VeltoAdmin.ini")))

    def test_front_switch_and_signal_close_every_instance(self):
        first = self.start_admin("/n")
        self.assertTrue(wait_for(self.window_listens, HANG_SECONDS), "no administration window")
        # /n /f with one running: the new process ends, the first stays.
        # The first is held meanwhile: the new one waits for nothing of it.
        self.signal(first, signal.SIGSTOP)
        try:
            code, _ = self.run_admin("/n", "/f")
        finally:
            self.signal(first, signal.SIGCONT)
        self.assertEqual(code, 0)
        time.sleep(1)
        self.assertIsNone(first.poll())
        # Without /f a second one runs beside the first.
        second = self.start_admin("/N")
        time.sleep(2)
        self.assertIsNone(second.poll())
        code, took = self.run_admin("/s")
        self.assertEqual(code, 0)
        self.assert_ends(first, HANG_SECONDS, "first VeltoAdmin")
        self.assert_ends(second, HANG_SECONDS, "second VeltoAdmin")
        ini = read_ini(os.path.join(self.bin, "VeltoAdmin.ini"))
        self.assertIn("MAINVIEWSTATE", ini.get("GLOBAL", {}))
        self.assertFalse(self.window_listens())

    def test_a_removes_the_log_on_entry_unless_s_ends_first(self):
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        entry = os.path.join(self.root, "config", "autostart", "VeltoAdmin.desktop")
        os.makedirs(os.path.dirname(entry))
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=VeltoAdmin\nExec=VeltoAdmin\n")
        self.assertEqual(self.run_admin("/a", "/s")[0], 0)
        self.assertTrue(os.path.exists(entry), "S ends the program before A is applied")
        proc = self.start_admin("/a", "/n")
        self.assertTrue(wait_for(self.window_listens, HANG_SECONDS), "no administration window")
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(self.run_admin("/s")[0], 0)
        self.assert_ends(proc, HANG_SECONDS, "VeltoAdmin")

    def test_closes_when_the_tray_ends_only_while_hidden(self):
        proc = self.start_admin("/n")
        self.assertTrue(wait_for(self.window_listens, HANG_SECONDS), "no administration window")
        from tray_test import post  # noqa: E402
        post(self.runtime, ADMIN_WINDOW, CLOSE_IF_HIDDEN)
        post(self.runtime, ADMIN_WINDOW, SHOW_WINDOW)
        time.sleep(2)
        self.assertIsNone(proc.poll(), "a visible window closed on the tray's message")
        self.assertEqual(self.run_admin("/s")[0], 0)
        self.assert_ends(proc, HANG_SECONDS, "VeltoAdmin")


class LocalServerPageTest(AdminProgramTest):
    """The page of "<< Local Server >>" follows a real server of the same
    folder and runtime folder, and stops and starts it."""

    def setUp(self):
        super().setUp()
        if not os.environ.get("VELTO_ADMIN_PROBE"):
            self.skipTest("VELTO_ADMIN_PROBE names no program")
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n")
        self.before_probe()
        self.probe = subprocess.Popen([os.environ["VELTO_ADMIN_PROBE"], self.bin], cwd=self.root,
                                      env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        self.procs.append(self.probe)
        self.addCleanup(self.end_probe)
        # A reader thread, so that a probe that falls silent fails the wait
        # at its deadline instead of blocking it.
        self.lines = queue.Queue()
        threading.Thread(target=self.read_probe, daemon=True).start()

    def before_probe(self):
        """What a test sets up in the probe's environment before it starts."""

    def end_probe(self):
        # The probe and a server it started hold the output pipe, and the
        # reader thread holds the stream: both end before it closes.
        if self.probe.poll() is None:
            self.probe.kill()
        self.probe.wait(timeout=HANG_SECONDS)
        self.kill_started_server()
        self.probe.stdout.close()

    def read_probe(self):
        try:
            for line in self.probe.stdout:
                self.lines.put(line.strip())
        except ValueError:  # closed at cleanup
            pass
        self.lines.put(None)

    def wait_line(self, accept, what, within=HANG_SECONDS):
        """Takes the probe's lines until accept(line) holds; returns that line."""
        return next_line(self, self.lines, [], accept, what, within)

    def wait_state(self, text, within=HANG_SECONDS):
        self.wait_line(lambda line: line == "state " + text, repr(text), within)

    def tell(self, command):
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()

    def test_stop_and_start_from_the_page(self):
        self.wait_state("Server is stopped")
        server = self.start_and_wait_ready()
        self.wait_state("Server is running")
        self.probe.stdin.write("stop\n")
        self.probe.stdin.flush()
        self.assert_ends(server, HANG_SECONDS)
        self.wait_state("Server is stopped")
        # Start runs the program beside VeltoAdmin (its settings file beside it).
        self.probe.stdin.write("start\n")
        self.probe.stdin.flush()
        self.wait_state("Server is running")
        self.run_switch("/S")
        self.probe.stdin.close()
        self.probe.wait(timeout=HANG_SECONDS)

    test_signal_without_a_running_program_ends_at_once = None
    test_front_switch_and_signal_close_every_instance = None
    test_closes_when_the_tray_ends_only_while_hidden = None
    test_a_removes_the_log_on_entry_unless_s_ends_first = None


class LocalServerEndToEndTest(LocalServerPageTest):
    """VeltoAdmin on the client library against a real server beside it:
    connecting to the local server fills the tree with its domain, users
    and groups, the status bar's figures change while a real FTP client
    downloads, and Stop Server on the connection page stops the server."""

    def test_tree_figures_and_stop(self):
        self.serve_bob({"big.bin": 256 * 1024 * 1024}, start=False)
        server = self.start_bob_server()
        self.wait_state("Server is running")
        self.tell("expand")
        for name in ("Test", "Users", "Groups", "bob"):
            self.wait_line(lambda line, name=name: line == "node " + name, "tree item %r" % name, 30)
        idle = self.wait_line(lambda line: line.startswith("status ") and line[7:].replace("|", "").strip(), "figures", 30)

        # A download the client reads slowly stays running while we look.
        stop = threading.Event()

        def download():
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=20)
            ftp.login("bob", "secret")
            with ftp.transfercmd("RETR big.bin") as conn:
                while not stop.is_set() and conn.recv(65536):
                    time.sleep(0.01)
            ftp.close()

        client = threading.Thread(target=download, daemon=True)
        client.start()
        self.addCleanup(client.join, 10)
        self.addCleanup(stop.set)
        self.wait_line(lambda line: line.startswith("status ") and line != idle, "changed figures", 30)
        stop.set()

        self.tell("stop")
        self.assert_ends(server, HANG_SECONDS)
        self.wait_state("Server is stopped")
        self.probe.stdin.close()
        self.probe.wait(timeout=HANG_SECONDS)

    test_stop_and_start_from_the_page = None


if __name__ == "__main__":
    unittest.main()
