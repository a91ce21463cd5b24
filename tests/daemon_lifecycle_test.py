"""VeltoDaemon's life: first start, single instance, the S and I switches,
the process ID key, the performance block, and the service shell's reports
and signals."""

import ftplib
import mmap
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, EVENT_FILE, HANG_SECONDS, OTHER_UID,  # noqa: E402
                       free_port, perf_block_path, port_listening, read_ini, wait_for)

LINE = re.compile(r"^[A-Z][a-z]{2} \d\d[A-Z][a-z]{2}\d\d \d\d:\d\d:\d\d - (.*)$")


# The block is refreshed once a second; a sanitizer build on a busy machine
# may take many seconds to show a change.
SLOT_WAIT = HANG_SECONDS


def offline_slot(block):
    try:
        with open(block, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    return struct.unpack_from("<I", data, 64)[0] if len(data) == 68 else None


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def hold_port(test, port=0):
    """Listens on 127.0.0.1:port (0: any free one) until the test ends, as
    another program holding it would; returns the port."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", port))
    holder.listen(1)
    test.addCleanup(holder.close)
    return holder.getsockname()[1]


class TickTestCase(DaemonTestCase):

    def wait_first_tick(self, log=None):
        """Waits for the last start-up line (in the start-up log beside the
        settings file, log): the manager's first tick opened the local
        administration listener."""
        def lines():
            try:
                with open(log or self.startup_log, encoding="latin-1") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        self.assertTrue(wait_for(lambda: any("port number %d," % self.setup_port in line for line in lines()), HANG_SECONDS),
                        "the manager's first tick did not come")


class LifecycleTest(TickTestCase):

    def test_first_start_creates_settings_and_logs_start_up(self):
        proc = self.start_and_wait_ready(first_start=True)
        self.assertEqual(read_ini(self.settings)["GLOBAL"]["VERSION"], "5.2.0.0")
        self.assertEqual(os.stat(self.settings).st_mode & 0o077, 0,
                         "settings file is owner-only")
        # TLS is switched on last in the start-up; the manager's first tick
        # then opens the listeners.
        self.assertTrue(wait_for(lambda: len(self.startup_lines()) >= 8, HANG_SECONDS))
        texts = [LINE.match(line).group(1) for line in self.startup_lines()]
        made_from = ("VELTO_DRIVES: " + self.env["VELTO_DRIVES"] if "VELTO_DRIVES" in self.env
                     else "the default (no VELTO_DRIVES: C: is the host root /): C=/")
        self.assertEqual(texts[:3], [
            "Velto FTP Server v5.2 - (5.2.0.0)",
            "Settings file %s" % self.settings,
            "Drive table %s: %s" % (os.path.join(self.bin, "VeltoDrives.txt"), made_from.split(": ")[-1]),
        ])
        del texts[1:3]
        self.assertEqual(texts[1], "VeltoDaemon.ini setup file not found, creating new one")
        # The ODBC driver manager before the domains load, the socket layer,
        # then TLS (both outcomes depend on the machine), then the listeners
        # of the manager's first tick.
        self.assertRegex(texts[2], r"^(Loaded ODBC driver manager \(libodbc\.so\.2\)|"
                                   r"PROBLEM: Unable to load ODBC library \(libodbc\.so\.2)")
        self.assertRegex(texts[3], r"^Using .+ - max\. \d+ sockets$")
        self.assertRegex(texts[4], r"^(Loaded SSL/TLS libraries|PROBLEM: Unable to load the SSL)")
        # A new settings file has no domains: only the local administration
        # domain listens, on the default port, which another server on this
        # machine may hold.
        self.assertIn(texts[5:], (["FTP Server listening on port number 43958, IP 127.0.0.1"],
                                  ["SERVER IS NOT LISTENING ON IP 127.0.0.1: Port number 43958 "
                                   "already in use!"]))

        code, _ = self.run_switch("/S")
        self.assertEqual(code, 0)
        self.assert_ends(proc, HANG_SECONDS)
        self.assertIsNone(self.process_id_key(), "ProcessID removed at stop")
        self.assertEqual(read_ini(self.settings)["GLOBAL"]["VERSION"], "5.2.0.0")
        self.assertEqual(LINE.match(self.startup_lines()[-1]).group(1),
                         "FTP server going down...")
        self.assertFalse(os.path.exists(self.event_file))
        # A first run in an empty folder says what it made, where the
        # settings are described, and which drive table it serves from now on.
        drives = os.path.join(os.path.dirname(self.settings), "VeltoDrives.txt")
        with open(os.path.join(self.root, "stdout-0.txt")) as f:
            said = f.read()
        self.assertIn("VeltoDaemon: there was no settings file %s: a new one is made there, with no domain yet, "
                      "so nothing is served until one is added (with VeltoAdmin; docs/settings.md describes every "
                      "setting); the start-up log is %s\n" % (self.settings, self.startup_log), said)
        self.assertIn("VeltoDaemon: these settings are served with the drive table %s, made now from %s; every later "
                      "start on them serves the same folders\n" % (drives, made_from), said)
        with open(drives) as f:
            self.assertEqual([line for line in f.read().splitlines() if not line.startswith("#")],
                             made_from.split(": ")[-1].split(";"))

    def test_local_administrator_gets_a_password_of_its_own(self):
        # Three starts: no key (in a file others may read), an empty key,
        # and the key the first start made. The server has no built-in
        # password: it writes a random one (scrambled) when none is stored,
        # keeps a stored one, and leaves the file owner-only.
        made = None
        for what, key, mode in (("no key", "", 0o644), ("empty key", "LocalSetupPassword=\n", 0o600),
                                ("key present", None, 0o600)):
            with self.subTest(what):
                if key is None:
                    key = "LocalSetupPassword=%s\n" % made
                fd = os.open(self.settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
                with os.fdopen(fd, "w") as f:
                    f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n%s" % (self.setup_port, key))
                os.chmod(self.settings, mode)
                proc = self.start_and_wait_ready()
                try:
                    self.assertTrue(wait_for(lambda: port_listening(self.setup_port), HANG_SECONDS, step=0.1))
                    stored = read_ini(self.settings)["GLOBAL"].get("LOCALSETUPPASSWORD")
                    self.assertRegex(stored or "", r"^[0-9A-F]{48}$")
                    if what == "key present":
                        self.assertEqual(stored, made, "a stored password is kept")
                    else:
                        self.assertNotEqual(stored, made, "each made password is new")
                        made = stored
                    self.assertEqual(os.stat(self.settings).st_mode & 0o777, 0o600)
                    # The built-in password of old, and no password, get 530.
                    for password in ("q%7Hn!x;Ud=2pW", ""):
                        ftp = ftplib.FTP()
                        ftp.connect("127.0.0.1", self.setup_port, timeout=10)
                        try:
                            with self.assertRaises(ftplib.error_perm) as refused:
                                ftp.login("LocalAdministrator", password)
                            self.assertTrue(str(refused.exception).startswith("530"), refused.exception)
                        finally:
                            ftp.close()
                finally:
                    self.run_switch("/S")
                    self.assert_ends(proc, HANG_SECONDS)

    def test_settings_path_from_the_first_plain_argument(self):
        elsewhere = os.path.join(self.root, "conf")
        os.mkdir(elsewhere)
        path = os.path.join(elsewhere, "my.ini")
        second = os.path.join(elsewhere, "other.ini")
        with open(path, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nKeepMe=1\nReloadSettings=yes\n")
        proc = self.start_and_wait_ready(path, second, settings=path)
        self.assertFalse(os.path.exists(self.settings))
        self.assertFalse(os.path.exists(second))
        self.assertEqual(read_ini(path)["GLOBAL"]["KEEPME"], "1")
        # The tick takes the reload request and removes it.
        self.assertTrue(wait_for(
            lambda: "RELOADSETTINGS" not in read_ini(path)["GLOBAL"], HANG_SECONDS))
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)
        self.assertIsNone(self.process_id_key(path))

    def test_relative_settings_path_outlives_the_change_of_folder(self):
        # The connection manager makes "/" the current folder at start; the
        # path given relative to the starting folder must still name the file.
        os.mkdir(os.path.join(self.root, "conf"))
        path = os.path.join(self.root, "conf", "rel.ini")
        with open(path, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n")
        proc = self.start_and_wait_ready("conf/rel.ini", settings=path)
        # The manager, which changes the folder, is made.
        self.wait_first_tick(os.path.join(self.root, "conf", "rel.ini.startup.log"))
        with open(path + ".next", "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nProcessID=%d\nReloadSettings=TRUE\n" % proc.pid)
        os.rename(path + ".next", path)
        self.assertTrue(wait_for(
            lambda: "RELOADSETTINGS" not in read_ini(path)["GLOBAL"], HANG_SECONDS),
            "the reload request was never taken")
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)
        self.assertIsNone(self.process_id_key(path), "ProcessID removed at stop")
        # The server's own files lie beside the settings file it was named.
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "conf"))),
                         ["rel.ini", "rel.ini.drives", "rel.ini.startup.log"])

    def test_a_second_settings_file_beside_the_first_has_a_drive_table_and_start_up_log_of_its_own(self):
        # The program's settings and their table, served; then a server on
        # other settings in the same folder (a runtime folder of its own)
        # with another VELTO_DRIVES: it makes and serves a table of its own,
        # writes a start-up log of its own, and leaves the first one's alone.
        first_table = os.path.join(self.bin, "VeltoDrives.txt")
        with open(first_table, "w") as f:
            f.write("C=/srv/first\n")
        first = self.start_and_wait_ready()
        self.wait_first_tick()
        first_lines = self.startup_lines()
        second = os.path.join(self.bin, "second.ini")
        second_log = os.path.join(self.bin, "second.ini.startup.log")
        with open(second, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % free_port())
        env = dict(self.env, VELTO_DRIVES="C=" + self.root, VELTO_RUNTIME_DIR=os.path.join(self.root, "run2"))
        proc = self.start_and_wait_ready("/V", second, settings=second, env=env)
        self.assertTrue(wait_for(lambda: "listening on port number" in (read_text(second_log) or ""), HANG_SECONDS),
                        read_text(second_log))
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)
        self.assertEqual(self.startup_lines(), first_lines, "the first server's log is its own")
        texts = [LINE.match(line).group(1) for line in read_text(second_log).splitlines()]
        self.assertEqual(texts[1:3], ["Settings file " + second,
                                      "Drive table %s.drives: C=%s" % (second, self.root)])
        self.assertFalse(any("setup file not found" in text for text in texts), texts)
        self.assertEqual(texts[-1], "FTP server going down...")
        self.signal(first, signal.SIGTERM)
        self.assert_ends(first, HANG_SECONDS)
        self.assertEqual(LINE.match(self.startup_lines()[1]).group(1), "Settings file " + self.settings)
        with open(first_table) as f:
            self.assertEqual(f.read(), "C=/srv/first\n", "the first settings' table is untouched")
        with open(second + ".drives") as f:
            self.assertEqual([l for l in f.read().splitlines() if not l.startswith("#")], ["C=" + self.root])

    def test_second_instance_ends_at_once_and_leaves_the_first(self):
        first = self.start_and_wait_ready()
        self.wait_first_tick()
        log_before = self.startup_lines()
        # The second ends while the first is held: it waits for nothing of
        # the first's.
        self.signal(first, signal.SIGSTOP)
        try:
            second = self.start()
            self.assert_ends(second, HANG_SECONDS, "second instance", status=1)
        finally:
            self.signal(first, signal.SIGCONT)
        self.assertIsNone(first.poll())
        self.assertEqual(self.process_id_key(), str(first.pid))
        self.assertEqual(self.startup_lines(), log_before)
        # The first still obeys a stop request: its event survived.
        self.run_switch("-s")
        self.assert_ends(first, HANG_SECONDS)

    def test_stop_switch_forms(self):
        for form in ("/s", "-S", "-Stop", "/Stop"):
            with self.subTest(form=form):
                proc = self.start_and_wait_ready()
                # Held, the server cannot end: the switch gives up waiting
                # for it, and the server, let go, takes the request.
                self.signal(proc, signal.SIGSTOP)
                try:
                    code, _ = self.run_switch(form)
                    self.assertIsNone(proc.poll(), "ended while held")
                finally:
                    self.signal(proc, signal.SIGCONT)
                self.assertEqual(code, 0)
                self.assert_ends(proc, HANG_SECONDS)

    def test_stop_switch_without_a_server_returns_at_once(self):
        self.assert_waits_only_for_a_program(lambda: self.run_switch("/S"), EVENT_FILE, (1, 0))

    def test_performance_block_follows_pause_and_continue(self):
        proc = self.start_and_wait_ready()
        block = self.perf_block
        self.assertEqual(os.stat(block).st_size, 68)
        self.assertEqual(os.stat(block).st_mode & 0o777, 0o644)
        self.assertTrue(wait_for(lambda: offline_slot(block) == 0, SLOT_WAIT))
        with open(block, "rb") as f:
            view = mmap.mmap(f.fileno(), 68, prot=mmap.PROT_READ)
        self.addCleanup(view.close)
        # Put something in the block so that the zeroing at stop shows.
        self.signal(proc, signal.SIGUSR1)
        self.assertTrue(wait_for(lambda: offline_slot(block) == 1, SLOT_WAIT), "pause shows")
        self.signal(proc, signal.SIGUSR2)
        self.assertTrue(wait_for(lambda: offline_slot(block) == 0, SLOT_WAIT), "continue shows")
        self.signal(proc, signal.SIGUSR1)
        self.assertTrue(wait_for(lambda: offline_slot(block) == 1, SLOT_WAIT))
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)
        self.assertFalse(os.path.exists(block), "removed at stop")
        self.assertEqual(view[:], bytes(68), "zeroed for readers that hold it")

    def test_servers_with_different_runtime_folders_keep_their_own_blocks(self):
        first = self.start_and_wait_ready()
        other_runtime = os.path.join(self.root, "run2")
        other_settings = os.path.join(self.root, "other.ini")
        with open(other_settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % free_port())
        other_env = dict(self.env, VELTO_RUNTIME_DIR=other_runtime)
        second = self.start_and_wait_ready(other_settings, settings=other_settings, env=other_env)
        blocks = (self.perf_block, perf_block_path(other_runtime))
        self.assertNotEqual(blocks[0], blocks[1])
        # Only the second goes offline, and only its block says so.
        self.signal(second, signal.SIGUSR1)
        self.assertTrue(wait_for(lambda: offline_slot(blocks[1]) == 1, SLOT_WAIT))
        self.assertTrue(wait_for(lambda: offline_slot(blocks[0]) == 0, SLOT_WAIT))
        time.sleep(2 * 0.632)  # two more ticks of the first server
        self.assertEqual((offline_slot(blocks[0]), offline_slot(blocks[1])), (0, 1))
        # Stopping one leaves the other's block in place.
        self.signal(second, signal.SIGTERM)
        self.assert_ends(second, HANG_SECONDS, "second server")
        self.assertFalse(os.path.exists(blocks[1]))
        self.assertEqual(offline_slot(blocks[0]), 0)
        self.signal(first, signal.SIGTERM)
        self.assert_ends(first, HANG_SECONDS)
        self.assertFalse(os.path.exists(blocks[0]))

    def test_install_switch_writes_the_unit(self):
        done = subprocess.run([self.program, "-Install"], cwd=self.root, env=self.env, timeout=10,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0)
        unit_path = os.path.join(self.units, "Velto.service")
        with open(unit_path) as f:
            unit = f.read()
        for line in ('ExecStart="%s" "/var/lib/velto/VeltoDaemon.ini"' % self.program, "Type=notify",
                     "Description=Velto FTP Server", "StateDirectory=velto", "StateDirectoryMode=0700",
                     "User=velto", "Group=velto", "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                     "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "NoNewPrivileges=yes",
                     "RuntimeDirectory=velto", "RuntimeDirectoryMode=0700", "WantedBy=multi-user.target"):
            self.assertIn("\n" + line + "\n", unit)
        # A unit folder systemd does not read: the machine is left alone,
        # and the program says so.
        self.assertIn("Wrote %s" % unit_path, done.stdout)
        self.assertIn("no account made", done.stdout)
        self.assertEqual(done.stderr, "")
        self.assertEqual(sorted(os.listdir(self.bin)), ["VeltoDaemon"], "no server was started")
        self.assertEqual(os.stat(self.bin).st_uid, os.geteuid())


class ServiceTest(TickTestCase):

    def setUp(self):
        super().setUp()
        self.notify_path = os.path.join(self.root, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        self.addCleanup(self.notify.close)
        self.service_env = dict(self.env, NOTIFY_SOCKET=self.notify_path)

    def expect(self, *messages, timeout=HANG_SECONDS):
        for message in messages:
            self.notify.settimeout(timeout)
            try:
                got = self.notify.recv(4096).decode()
            except socket.timeout:
                self.fail("no notify message, expected %r" % message)
            self.assertEqual(got, message)

    def test_reports_states_and_stops_on_sigterm_in_order(self):
        proc = self.start_and_wait_ready(env=self.service_env)
        self.expect("STATUS=Starting", "READY=1\nSTATUS=Running")
        self.signal(proc, signal.SIGUSR1)
        self.expect("STATUS=Pausing", "STATUS=Paused")
        self.signal(proc, signal.SIGUSR1)
        self.expect("STATUS=Paused")  # only repeats the state
        self.signal(proc, signal.SIGUSR2)
        self.expect("STATUS=Continuing", "READY=1\nSTATUS=Running")
        self.signal(proc, signal.SIGTERM)
        self.expect("STOPPING=1\nSTATUS=Stopping")
        # The stopped report comes after the server has torn itself down.
        self.expect("STOPPING=1\nSTATUS=Stopped")
        self.assert_ends(proc, HANG_SECONDS)
        self.assertIsNone(self.process_id_key())
        self.assertEqual(LINE.match(self.startup_lines()[-1]).group(1),
                         "FTP server going down...")
        self.assertFalse(os.path.exists(self.perf_block))
        self.assertFalse(os.path.exists(self.event_file))

    def test_service_start_while_a_server_runs_asks_it_to_stop_and_starts(self):
        # One start does it: the service asks the server in its way to stop,
        # waits for it to go, and runs; the server says on its terminal why
        # it stopped.
        desktop = self.start_and_wait_ready()
        service = self.start(env=self.service_env)
        said = []
        self.notify.settimeout(HANG_SECONDS)
        while "READY=1\nSTATUS=Running" not in said:
            try:
                said.append(self.notify.recv(4096).decode())
            except socket.timeout:
                self.fail("the service did not start: %r" % said)
        self.assertEqual([m for m in said if "STOPP" in m], [], "it never reported a stop")
        self.assert_ends(desktop, HANG_SECONDS, "first server")
        self.assertIsNone(service.poll(), "the service runs")
        with open(os.path.join(self.root, "stdout-1.txt")) as f:
            # Its start-up log follows, as a service's goes to the journal.
            self.assertEqual(f.readline(), "VeltoDaemon: another server runs on the settings file %s (process %d, "
                                           "runtime folder %s); it is asked to stop, and this service starts once "
                                           "it has gone\n" % (self.settings, desktop.pid, self.runtime))
        with open(os.path.join(self.root, "stdout-0.txt")) as f:
            self.assertIn("VeltoDaemon: asked to stop by another program (VeltoDaemon /S, VeltoAdmin, VeltoTray, or "
                          "the service's start on the same settings file): it has stopped\n", f.read())
        self.signal(service, signal.SIGTERM)
        self.assert_ends(service, HANG_SECONDS, "the service")

    def test_a_service_whose_every_domain_port_is_taken_says_so_in_its_status(self):
        port = hold_port(self)
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n" % port)
        proc = self.start_and_wait_ready(env=self.service_env)
        said = []
        self.notify.settimeout(HANG_SECONDS)
        while not any("listening on no domain port" in message for message in said):
            try:
                said.append(self.notify.recv(4096).decode())
            except socket.timeout:
                self.fail("no status names the missing listener: %r" % said)
        self.assertIn("READY=1", "".join(said), "it still runs and says so")
        self.assertIn("STATUS=Running, but listening on no domain port: each is taken or refused (see the "
                      "start-up log); a port freed later is taken at the next reload", said[-1])
        self.assertIsNone(proc.poll())
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)

    def test_the_word_on_the_administration_port_in_the_runtime_folder_is_this_starts_own(self):
        # VeltoAdmin decides on this file whether another program holds the
        # port; a killed server's file must never speak for the next start.
        state = os.path.join(self.runtime, "VeltoAdminPort.state")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        with open(state, "w") as f:
            f.write("held %d\n" % self.setup_port)
        first = self.start_and_wait_ready()
        # Its listener opened (and forgot the word) before it logged so:
        # a word planted after that line is not the first server's to remove.
        self.wait_first_tick()
        self.assertFalse(os.path.exists(state), "an earlier server's word is gone at the start")
        # A second start, refused while the first runs, leaves the first's word.
        with open(state, "w") as f:
            f.write("held 1\n")
        self.assert_ends(self.start(), HANG_SECONDS, "second instance", status=1)
        with open(state) as f:
            self.assertEqual(f.read(), "held 1\n")
        self.run_switch("-s")
        self.assert_ends(first, HANG_SECONDS)
        # Another program holds the port: the next start says so, owner-only.
        hold_port(self, self.setup_port)
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: read_text(state) == "held %d\n" % self.setup_port, HANG_SECONDS),
                        read_text(state))
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o600)
        self.run_switch("-s")
        self.assert_ends(proc, HANG_SECONDS)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give the runtime folder to another account")
    def test_roots_word_lies_in_a_folder_of_roots_beside_another_accounts_runtime_folder(self):
        # The runtime folder is another account's (the service's, while root
        # runs the server by hand): a folder it planted at the word's name
        # there stops nothing, and root's word lies in root's own folder
        # beside it, where that account cannot put an earlier word back.
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, OTHER_UID, OTHER_UID)
        planted = os.path.join(self.runtime, "VeltoAdminPort.state")
        os.mkdir(planted)
        os.chown(planted, OTHER_UID, OTHER_UID)
        own = self.runtime + "-0"
        hold_port(self, self.setup_port)
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_for(lambda: read_text(os.path.join(own, "VeltoAdminPort.state")) ==
                                 "held %d\n" % self.setup_port, HANG_SECONDS),
                        read_text(self.startup_log))
        st = os.stat(own)
        self.assertEqual((st.st_uid, st.st_mode & 0o777), (0, 0o700))
        self.assertTrue(os.path.isdir(planted), "the account's folder is left as it is")
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, HANG_SECONDS)

    def test_a_client_that_connects_the_moment_ready_comes_is_answered(self):
        # One domain listens, one meets a port another program holds: "ready"
        # waits for the first and names the second, at every start.
        held = hold_port(self)
        port = free_port()
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "Domain2=127.0.0.1||%d|Held|2|0|0\n[Domain1]\nEncryptPasswords=FALSE\n"
                    "[Domain2]\nEncryptPasswords=FALSE\n" % (port, held))
        self.notify.settimeout(HANG_SECONDS)
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                proc = self.start(env=self.service_env)
                said = []
                while not any("READY=1" in message for message in said):
                    try:
                        said.append(self.notify.recv(4096).decode())
                    except socket.timeout:
                        self.fail("no READY=1: %r" % said)
                with socket.create_connection(("127.0.0.1", port), timeout=HANG_SECONDS) as client:
                    self.assertTrue(client.recv(4096).startswith(b"220"), "the domain answers at once")
                self.assertIn("STATUS=Running, but not listening for Held (127.0.0.1:%d): its port is taken "
                              "or refused" % held, said[-1])
                self.signal(proc, signal.SIGTERM)
                self.assert_ends(proc, HANG_SECONDS)
                while True:  # the reports of the stop, before the next start
                    try:
                        if "Stopped" in self.notify.recv(4096).decode():
                            break
                    except socket.timeout:
                        self.fail("no stopped report")


if __name__ == "__main__":
    unittest.main(verbosity=2)
