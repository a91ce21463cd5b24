"""VeltoTray against a real server: what the tray shows follows the server
(online, with users and transfers, paused and so offline, stopped), its menu
starts the administration program and stops and starts the server, and
the real program runs once, ends on the switch s and on Exit, and starts
the real administration program; a pipe that another account put at the
performance block's name holds no tray."""

import os
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, EVENT_FILE, HANG_SECONDS, plant_fifo, port_listening,  # noqa: E402
                       release_fifo, wait_for)

WM_CLOSE, WM_COMMAND = 0x0010, 0x0111
START_ADMIN, START_SERVER, STOP_SERVER, EXIT = 100, 101, 102, 104
# The tray looks once a second; the block is rewritten every 0.632 s.
STATE_WAIT = HANG_SECONDS
# The running tray program's event, in the runtime folder.
TRAY_EVENT_FILE = "NgvoaHjecBvdoPlwil-034320514222613657.lock"


def post(runtime, window_class, message, wparam=0, lparam=0):
    """Posts a message to a program's window, as the other programs do."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(os.path.join(runtime, window_class))
        s.sendall(struct.pack("<III", message, wparam, lparam))


def window_exists(runtime, window_class):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(1)
            s.connect(os.path.join(runtime, window_class))
        return True
    except OSError:
        return False


class TrayTestCase(DaemonTestCase):

    def setUp(self):
        super().setUp()
        for name in ("VELTO_TRAY", "VELTO_TRAY_PROBE"):
            if not os.environ.get(name):
                self.skipTest(name + " names no program")
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        self.tray_path = os.path.join(self.bin, "VeltoTray")
        self.autostart = os.path.join(self.root, "config", "autostart", "VeltoTrayIcon.desktop")

    def start_tray(self, program):
        out = open(os.path.join(self.root, "tray-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen(program, cwd=self.root, env=self.env, stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def start_probe(self):
        """Starts the probe (the tray program beside the server, its
        notification area recorded); wait_state follows what it shows."""
        self.states = []
        self.messages = []
        self.lock = threading.Lock()
        probe = subprocess.Popen([os.environ["VELTO_TRAY_PROBE"], self.tray_path], cwd=self.root,
                                 env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(probe)
        self.addCleanup(self.end_probe, probe)
        threading.Thread(target=self.read_states, args=(probe.stdout,), daemon=True).start()

    @staticmethod
    def end_probe(probe):
        probe.kill()
        probe.wait(timeout=HANG_SECONDS)
        probe.stdout.close()

    def read_states(self, stream):
        for line in stream:
            line = line.decode().rstrip("\n")
            if line.startswith("message "):
                with self.lock:
                    self.messages.append(line[8:])
            if line.startswith("state "):
                with self.lock:
                    self.states.append(line[6:])

    def wait_state(self, icon, tip, menu):
        """Waits until the tray shows the icon, a tooltip tip matches (a
        callable or the exact text) and the menu (enabled items)."""
        def shown():
            with self.lock:
                last = self.states[-1] if self.states else ""
            parts = last.split("|")
            if len(parts) != 3:
                return None
            ok = (parts[0] == icon and parts[2] == menu and
                  (tip(parts[1]) if callable(tip) else parts[1] == tip))
            return parts if ok else None
        state = wait_for(shown, STATE_WAIT)
        with self.lock:
            last = self.states[-1] if self.states else None
        self.assertTrue(state, "tray shows %r, expected %s %r %s" % (last, icon, tip, menu))
        return state


class TrayFollowsServerTest(TrayTestCase):

    def setUp(self):
        super().setUp()
        self.serve_bob({"huge.bin": 1 << 30}, start=False)
        # The administration program's stand-in: tells how it was started.
        self.admin_args = os.path.join(self.root, "admin-args.txt")
        admin = os.path.join(self.bin, "VeltoAdmin")
        with open(admin, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' % self.admin_args)
        os.chmod(admin, stat.S_IRWXU)
        self.addCleanup(self.kill_started_server)
        self.server = self.start_bob_server()
        self.start_probe()

    def test_tray_follows_the_server_and_its_menu_controls_it(self):
        running = "on off on"
        tip = self.wait_state("TrayNormIcon", lambda t: t.startswith("Velto Online: "), running)[1]
        self.assertRegex(tip, r"^Velto Online: \d+\.\d{1,3} KBps \d+ Socks 0 Users 0 Xfers$")

        a, b = self.bob(), self.bob()
        self.wait_state("TrayUserIcon", lambda t: t.endswith(" 2 Users 0 Xfers"), running)
        data = a.transfercmd("RETR huge.bin")  # left running: not read
        self.addCleanup(data.close)
        self.wait_state("TrayTransIcon", lambda t: t.endswith(" 2 Users 1 Xfers"), running)

        # Paused (the service's pause control): offline, sessions stay.
        self.signal(self.server, 10)  # SIGUSR1
        self.wait_state("TrayTransOfflineIcon",
                        lambda t: t.startswith("Velto Offline: ") and t.endswith(" 2 Users 1 Xfers"),
                        running)
        data.close()
        a.sock.sendall(b"ABOR\r\n")
        self.wait_state("TrayUserOfflineIcon", lambda t: t.endswith(" 2 Users 0 Xfers"), running)
        self.signal(self.server, 12)  # SIGUSR2: continue
        self.wait_state("TrayUserIcon", lambda t: t.startswith("Velto Online: "), running)
        for ftp in (a, b):
            ftp.close()
        self.wait_state("TrayNormIcon", lambda t: t.endswith(" 0 Users 0 Xfers"), running)

        # The administration program, beside the tray, with " /n /f".
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_ADMIN)
        self.assertTrue(wait_for(lambda: os.path.exists(self.admin_args), HANG_SECONDS))
        time.sleep(0.2)
        with open(self.admin_args) as f:
            self.assertEqual(f.read().split("\n")[:3], [os.path.join(self.bin, "VeltoAdmin"), "/n", "/f"])

        # Stop from the menu: the server ends within its 4-second tick.
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, STOP_SERVER)
        self.assert_ends(self.server, HANG_SECONDS)
        self.wait_state("TrayStoppedIcon", "Velto Stopped", "on on off")

        # Start from the menu: the server beside the tray, without arguments.
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_SERVER)
        self.wait_state("TrayNormIcon", lambda t: t.startswith("Velto Online: "), running)
        self.assertTrue(wait_for(lambda: port_listening(self.port), HANG_SECONDS, step=0.1))
        self.assertTrue(wait_for(lambda: (self.process_id_key() or "").isdigit(), HANG_SECONDS))
        pid = int(self.process_id_key())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:-1], [os.path.join(self.bin, "VeltoDaemon").encode()])
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, STOP_SERVER)
        self.wait_state("TrayStoppedIcon", "Velto Stopped", "on on off")
        self.assertTrue(wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                                 open("/proc/%d/stat" % pid).read().split()[2] == "Z", 10))


class TrayStartsAsTheAdministrationProgramTest(TrayTestCase):

    def test_start_serves_the_table_beside_the_settings_and_a_refusal_is_shown(self):
        # The server's first start made the drive table from the test's
        # VELTO_DRIVES; the tray's session has another one.
        self.serve_bob({"file.txt": b"bob's\n"}, start=False)
        self.addCleanup(self.kill_started_server)
        server = self.start_bob_server()
        self.signal(server, 15)
        self.assert_ends(server, HANG_SECONDS)
        self.env["VELTO_DRIVES"] = "C=/"
        self.start_probe()
        self.wait_state("TrayStoppedIcon", "Velto Stopped", "off on off")
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_SERVER)
        self.wait_state("TrayNormIcon", lambda t: t.startswith("Velto Online: "), "off off on")
        self.assertTrue(wait_for(lambda: port_listening(self.port), HANG_SECONDS, step=0.1))
        with self.bob() as ftp:
            self.assertIn("file.txt", ftp.nlst(), "the table beside the settings is served")
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, STOP_SERVER)
        self.wait_state("TrayStoppedIcon", "Velto Stopped", "off on off")
        self.assertTrue(wait_for(lambda: not os.path.exists(os.path.join(self.runtime, EVENT_FILE)), HANG_SECONDS))
        # A table the server will not take: the start ends at once, and the
        # message quotes the server's line whole; the tooltip, too short for
        # it, sends the reader there instead of cutting it.
        with open(os.path.join(self.bin, "VeltoDrives.txt"), "w") as f:
            f.write("not a drive\n")
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_SERVER)
        self.wait_state("TrayStoppedIcon", "Velto Stopped: the start failed (see the message)", "off on off")
        with self.lock:
            messages = list(self.messages)
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("Velto did not start: The server program stopped at once: "
                                               "VeltoDaemon: the drive table file "), messages)
        self.assertTrue(messages[0].endswith('share ("\\\\host\\pub=/mnt/pub")'), messages)


class TrayPlantedNameTest(TrayTestCase):

    def test_a_pipe_at_the_blocks_name_holds_no_tray(self):
        # Another account took the block's name before any server ran;
        # opening a pipe waits for its writer.
        self.serve_bob({}, start=False)
        plant_fifo(self.perf_block)
        self.addCleanup(release_fifo, self.perf_block)
        self.start_probe()
        self.wait_state("TrayStoppedIcon", "Velto Stopped", "off on off")
        # The server takes the name: the tray shows it.
        self.addCleanup(self.kill_started_server)
        self.start_bob_server()
        self.wait_state("TrayNormIcon", lambda t: t.startswith("Velto Online: "), "off off on")


class TrayProgramTest(TrayTestCase):

    def setUp(self):
        super().setUp()
        import shutil
        shutil.copy2(os.environ["VELTO_TRAY"], self.tray_path)

    def run_tray(self, *args):
        """Runs the tray program to its end: (exit code, seconds taken)."""
        began = time.monotonic()
        done = subprocess.run([self.tray_path, *args], env=self.env, timeout=HANG_SECONDS)
        return done.returncode, time.monotonic() - began

    def wait_window(self):
        self.assertTrue(wait_for(lambda: window_exists(self.runtime, "VeltoTrayClass"), HANG_SECONDS),
                        "the tray program's window did not appear")

    def test_one_tray_at_a_time_and_the_switch_s_ends_it(self):
        # Nothing runs: the switch ends the new copy at once.
        self.assert_waits_only_for_a_program(lambda: self.run_tray("-s"), TRAY_EVENT_FILE, (0, 0))

        first = self.start_tray([self.tray_path])
        self.wait_window()
        self.assertTrue(wait_for(lambda: os.path.exists(self.autostart), HANG_SECONDS))
        with open(self.autostart) as f:
            self.assertIn('Exec="%s"\n' % self.tray_path, f.read())

        second = subprocess.run([self.tray_path], env=self.env, timeout=HANG_SECONDS)
        self.assertEqual(second.returncode, 255, "a second copy ends with -1")
        self.assertIsNone(first.poll(), "and leaves the first running")

        # An administration program hears that the tray ends.
        admin = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(admin.close)
        admin.bind(os.path.join(self.runtime, "TAdminForm"))
        admin.listen(1)
        admin.settimeout(HANG_SECONDS)

        quitter = subprocess.run([self.tray_path, "/S"], env=self.env, timeout=HANG_SECONDS)
        self.assertEqual(quitter.returncode, 0)
        # The switch waits for the tray to let go of its event, which it does
        # after telling the administration program: that word is already here.
        admin.settimeout(0.5)
        conn, _ = admin.accept()
        with conn:
            conn.settimeout(HANG_SECONDS)
            self.assertEqual(conn.recv(12), struct.pack("<III", 0x800A, 0, 0))
        # What is left of its exit is the process tearing down.
        self.assertEqual(first.wait(timeout=HANG_SECONDS), 0, "the running tray ends with the switch")
        self.assertTrue(os.path.exists(self.autostart), "ended from outside: still started at log-on")

    def test_exit_from_the_menu_and_close_from_another_program(self):
        tray = self.start_tray([self.tray_path])
        self.wait_window()
        post(self.runtime, "VeltoTrayClass", WM_CLOSE)
        self.assert_ends(tray, HANG_SECONDS, "tray")
        self.assertTrue(os.path.exists(self.autostart))

        tray = self.start_tray([self.tray_path])
        self.wait_window()
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, EXIT)
        self.assert_ends(tray, HANG_SECONDS, "tray")
        self.assertFalse(os.path.exists(self.autostart), "Exit: no longer started at log-on")
        self.assertFalse(window_exists(self.runtime, "VeltoTrayClass"))

    def test_start_admin_starts_the_real_administration_program_once(self):
        source = os.environ.get("VELTO_ADMIN")
        if not source:
            self.skipTest("VELTO_ADMIN names no program")
        import shutil
        admin = os.path.join(self.bin, "VeltoAdmin")
        shutil.copy2(source, admin)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "xdg")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        tray = self.start_tray([self.tray_path])
        self.wait_window()

        def admins():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        args = f.read().split(b"\0")
                    with open("/proc/%s/stat" % pid) as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            continue
                except OSError:
                    continue
                if args[0] == admin.encode():
                    found.append((int(pid), args[1:-1]))
            return found

        def end_admins():
            for pid, _ in admins():
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        self.addCleanup(end_admins)

        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_ADMIN)
        self.assertTrue(wait_for(lambda: window_exists(self.runtime, "TAdminForm"), HANG_SECONDS),
                        "VeltoAdmin's window did not appear")
        running = admins()
        self.assertEqual([args for _, args in running], [[b"/n", b"/f"]])
        # Again: the running one comes to the front, no second one stays.
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, START_ADMIN)
        time.sleep(2)
        self.assertTrue(wait_for(lambda: [pid for pid, _ in admins()] == [running[0][0]], HANG_SECONDS),
                        "a second VeltoAdmin stays: %r" % admins())

        done = subprocess.run([admin, "/s"], cwd=self.root, env=self.env, timeout=HANG_SECONDS)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(wait_for(lambda: not admins(), HANG_SECONDS), "VeltoAdmin ends on /s")
        post(self.runtime, "VeltoTrayClass", WM_COMMAND, EXIT)
        self.assert_ends(tray, HANG_SECONDS, "tray")


if __name__ == "__main__":
    unittest.main(verbosity=2)
