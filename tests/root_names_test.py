"""Root's programs never take a name another account made.

The program folder is laid out as an earlier I switch left it: root's,
shared with the service account's group (sticky, group-writable), so that
the account (uid 65534 stands in for it) may add names there. As that
account the test plants what it could: a qt6.conf or qt.conf naming a
plugin folder of its own, links and files of its own at the settings
files' names, a server program of its own. Then root runs VeltoAdmin and
VeltoTray (offscreen) and the administration client's local server load,
local password save, remote server save and local start. None of the
account's code runs (its plugin and programs leave a marker when they
do), root's file behind a link keeps its mode and text, and no password
lands in a file root does not own.

With the service installed, the runtime and state folders are the
account's: the programs' single-instance names it made first there are
not root's programs' own (raising their flag closes nothing), and a
settings file of any size or a lock it holds on the state folder keeps
root's administration client waiting only a few seconds, with a message."""

import fcntl
import os
import signal
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import OTHER_UID, ask_driver, bytes_read, fork_as_other, wait_for  # noqa: E402

ACCOUNT = OTHER_UID
ROOT_TEXT = "[GLOBAL]\nRootOnly=1\n"
# The window classes the programs listen as once their window is up.
WINDOWS = {"VeltoAdmin": "TAdminForm", "VeltoTray": "VeltoTrayClass"}
# The lock files of the programs' single-instance events, and their stop switches.
EVENTS = {"VeltoAdmin": "UniqueVeltoAdminEvent-883394830022857.lock",
          "VeltoTray": "NgvoaHjecBvdoPlwil-034320514222613657.lock"}
STOP = {"VeltoAdmin": "/s", "VeltoTray": "-s"}


def script(marker):
    """A program of the account's: it leaves the marker when it runs."""
    return "#!/bin/sh\nid -u >> %s\n" % marker


class RootNamesTest(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to plant names as another account")
        for name in ("VELTO_ADMIN", "VELTO_TRAY", "ADMIN_CLIENT_E2E", "VELTO_MARKER_PLUGIN"):
            if not os.environ.get(name):
                self.skipTest(name + " names no program")
        self.root = tempfile.mkdtemp(prefix="velto-root-names-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        os.chown(self.bin, 0, ACCOUNT)
        os.chmod(self.bin, 0o1775)
        for program in ("VeltoAdmin", "VeltoTray"):
            self.place(program, os.environ["VELTO_" + program[5:].upper()])
        self.home = os.path.join(self.root, "account")
        os.mkdir(self.home, 0o755)
        os.chown(self.home, ACCOUNT, ACCOUNT)
        self.marker = os.path.join(self.home, "marker")
        self.root_file = os.path.join(self.root, "root.conf")
        with open(self.root_file, "w") as f:
            f.write(ROOT_TEXT)
        os.chmod(self.root_file, 0o644)
        private = os.path.join(self.root, "private")
        os.mkdir(private, 0o700)
        self.config = os.path.join(private, "config")
        self.runtime = os.path.join(private, "run")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("NOTIFY_SOCKET", "INVOCATION_ID", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH")}
        self.env.update(QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=os.path.join(private, "xdg"), VELTO_RUNTIME_DIR=self.runtime,
                        VELTO_UNIT_DIR=os.path.join(private, "units"),
                        VELTO_STATE_DIR=os.path.join(private, "state"))
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        os.mkdir(self.env["VELTO_UNIT_DIR"], 0o700)
        self.procs = []
        self.addCleanup(self.end_programs)

    def end_programs(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)

    def place(self, name, source):
        """Root's copy of a program in the program folder."""
        shutil.copy(source, os.path.join(self.bin, name))
        os.chmod(os.path.join(self.bin, name), 0o755)

    def as_account(self, plant):
        """Runs plant in a child that has become the account."""
        _, status = os.waitpid(fork_as_other(plant), 0)
        self.assertEqual(status, 0, "the account could not plant its names")

    def marker_text(self):
        try:
            with open(self.marker) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def assert_root_file_kept(self):
        st = os.stat(self.root_file)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o644, "root's file was narrowed")
        with open(self.root_file) as f:
            self.assertEqual(f.read(), ROOT_TEXT)

    def run_program(self, program, instances=None, keep=False):
        """Starts the program as root and waits until its window listens (in
        instances, by default the runtime folder) or it has ended; True when
        it runs with its window. keep leaves it running (self.procs[-1])."""
        proc = subprocess.Popen([os.path.join(self.bin, program)], cwd=self.root, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        window = os.path.join(instances or self.runtime, WINDOWS[program])

        def listening():
            if proc.poll() is not None:
                return True
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(window)
                return True
            except OSError:
                return False

        wait_for(listening, 30)
        running = proc.poll() is None
        if not keep:
            proc.kill()
            proc.wait(timeout=10)
        return running

    def test_qt_takes_no_paths_or_plugins_from_the_program_folder(self):
        plugins = os.path.join(self.home, "plugins")
        plugin = os.path.join(plugins, "platforms", "libqoffscreen.so")

        def plant_plugin():
            os.makedirs(os.path.dirname(plugin))
            shutil.copy(os.environ["VELTO_MARKER_PLUGIN"], plugin)

        self.as_account(plant_plugin)
        for conf in ("qt6.conf", "qt.conf"):
            for program in ("VeltoAdmin", "VeltoTray"):
                with self.subTest(conf=conf, program=program):
                    path = os.path.join(self.bin, conf)

                    def plant_conf():
                        with open(path, "w") as f:
                            f.write("[Paths]\nPrefix=%s\nPlugins=%s\n" % (self.home, plugins))

                    self.as_account(plant_conf)
                    running = self.run_program(program)
                    os.unlink(path)
                    self.assertEqual(self.marker_text(), "", "the account's plugin was loaded")
                    self.assertTrue(running, "the program did not come up with Qt's own plugin")

    def driver(self, *lines):
        """Runs the administration client on the program folder; the
        answers to lines, in order."""
        proc = subprocess.Popen([os.environ["ADMIN_CLIENT_E2E"], self.bin], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                env=self.env, cwd=self.root)
        self.procs.append(proc)
        answers = []
        for line in lines:
            answers.append(ask_driver(proc, line))
        self.driver_read = bytes_read(proc.pid)
        proc.stdin.write("quit\n")
        proc.stdin.close()
        proc.wait(timeout=30)
        proc.stdout.close()
        return answers

    def test_planted_names_are_not_taken(self):
        daemon_ini = os.path.join(self.bin, "VeltoDaemon.ini")
        admin_ini = os.path.join(self.bin, "VeltoAdmin.ini")
        own_admin_ini = os.path.join(self.config, "velto", "VeltoAdmin.ini")
        daemon = os.path.join(self.bin, "VeltoDaemon")
        save_remote = "server Remote 127.0.0.1 21 admin Secret%d 0"

        def link(path):
            return lambda: os.symlink(self.root_file, path)

        def empty(path):
            return lambda: open(path, "w").close()

        def program(path):
            def plant():
                with open(path, "w") as f:
                    f.write(script(self.marker))
                os.chmod(path, 0o755)
            return plant

        cases = [
            # (what, the account's plant, root's server program, commands)
            ("VeltoDaemon.ini: a link to root's file", link(daemon_ini), True,
             ["local", "local-password 3 Secret1"]),  # node 3: the driver makes the root and messages first
            ("VeltoAdmin.ini: an empty file made first", empty(admin_ini), True, [save_remote % 2]),
            ("VeltoAdmin.ini: a link to root's file", link(admin_ini), True, [save_remote % 3]),
            ("VeltoDaemon: the account's program", program(daemon), False, ["local-start"]),
        ]
        for what, plant, root_daemon, commands in cases:
            with self.subTest(what):
                if root_daemon:
                    with open(daemon, "w") as f:
                        f.write("#!/bin/sh\nexit 0\n")
                    os.chmod(daemon, 0o755)
                self.as_account(plant)
                answers = self.driver(*commands)
                time.sleep(1)  # a detached start runs on its own
                self.assertEqual(self.marker_text(), "", "the account's program ran")
                self.assert_root_file_kept()
                for path in (admin_ini, daemon_ini):
                    if os.path.lexists(path) and os.lstat(path).st_uid != 0:
                        with open(path, "rb") as f:
                            self.assertNotIn(b"Password", f.read(), "a password in the account's file")
                if commands[0].startswith("server"):
                    self.assertEqual(os.lstat(own_admin_ini).st_uid, 0)
                    with open(own_admin_ini) as f:
                        self.assertIn("Server1=Remote", f.read())
                if commands[0] == "local-start":
                    self.assertEqual([a["started"] for a in answers], [False])
                    self.assertIn("is not started", answers[0].get("failure", ""))
                for path in (daemon_ini, admin_ini, daemon, own_admin_ini):
                    if os.path.lexists(path):
                        os.unlink(path)


    def service_folders(self):
        """The runtime and state folders as systemd makes them for the
        service: the account's, owner-only, in a folder it may pass through
        as /run and /var/lib; the unit is installed."""
        os.chmod(os.path.dirname(self.runtime), 0o711)
        for folder in (self.runtime, self.env["VELTO_STATE_DIR"]):
            os.mkdir(folder, 0o700)
            os.chown(folder, ACCOUNT, ACCOUNT)
        with open(os.path.join(self.env["VELTO_UNIT_DIR"], "Velto.service"), "w") as f:
            f.write("[Service]\n")

    def test_instance_names_the_account_made_first_are_not_the_programs_own(self):
        self.service_folders()
        planted = {program: os.path.join(self.runtime, name) for program, name in EVENTS.items()}

        def plant_events():
            for path in planted.values():
                with open(path, "w") as f:
                    f.write("0")
                os.chmod(path, 0o666)

        def raise_flags():
            for path in planted.values():
                with open(path, "r+") as f:
                    f.write("1")

        self.as_account(plant_events)
        own = self.runtime + "-0"
        for program in ("VeltoAdmin", "VeltoTray"):
            with self.subTest(program):
                self.assertTrue(self.run_program(program, instances=own, keep=True),
                                "%s does not run with its window among root's own names" % program)
                proc = self.procs[-1]
                self.as_account(raise_flags)
                time.sleep(3)  # both poll their flag about once a second
                self.assertIsNone(proc.poll(), "the account's flag closed root's " + program)
                st = os.stat(own)
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o700))
                # Root's own stop switch still reaches it.
                subprocess.run([os.path.join(self.bin, program), STOP[program]], env=self.env, cwd=self.root,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                self.assertTrue(wait_for(lambda: proc.poll() is not None, 15), program + " did not end on its switch")
                with open(planted[program]) as f:
                    self.assertEqual(f.read(), "1", "root's program wrote into the account's file")

    def test_an_oversized_settings_file_or_a_held_lock_is_given_up(self):
        self.service_folders()
        state = self.env["VELTO_STATE_DIR"]
        daemon_ini = os.path.join(state, "VeltoDaemon.ini")
        with open(os.path.join(self.bin, "VeltoDaemon"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(self.bin, "VeltoDaemon"), 0o755)

        def plant_huge():
            with open(daemon_ini, "w") as f:
                f.write("[GLOBAL]\nLocalSetupPortNo=2222\n")
            os.truncate(daemon_ini, 300 * 1024 * 1024)  # sparse

        self.as_account(plant_huge)
        answers = self.driver("local")
        self.assertIn("more than 256 MiB", answers[0]["problem"])
        # Given up on its size, not read through.
        self.assertLess(self.driver_read, 256 * 1024 * 1024, "bytes the client read")
        save = "local-password %d Secret1" % answers[0]["node"]

        # The account holds the state folder's lock for as long as it likes.
        ready, done = os.pipe()
        holder = os.fork()
        if holder == 0:
            try:
                os.setgroups([])
                os.setresgid(ACCOUNT, ACCOUNT, ACCOUNT)
                os.setresuid(ACCOUNT, ACCOUNT, ACCOUNT)
                os.truncate(daemon_ini, 0)
                folder = os.open(state, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(folder, fcntl.LOCK_EX)
                os.write(done, b"y")
                time.sleep(600)
            finally:
                os._exit(0)
        try:
            self.assertEqual(os.read(ready, 1), b"y")
            answers = self.driver("local", save)
            self.assertIn("did not let go within a few seconds", answers[1]["problem"])
            # Told while the lock is still held: the save gave up on it.
            self.assertEqual(os.waitpid(holder, os.WNOHANG), (0, 0), "the lock's holder ended")
        finally:
            os.kill(holder, signal.SIGKILL)
            os.waitpid(holder, 0)
            os.close(ready)
            os.close(done)
        self.assertEqual(self.driver("local", save)[1]["problem"], "")
        with open(daemon_ini) as f:
            self.assertIn("LocalSetupPassword=", f.read())
        self.assertEqual(os.stat(daemon_ini).st_uid, ACCOUNT, "the service must still read its file")


if __name__ == "__main__":
    unittest.main()
