"""VeltoDaemon run by root takes nothing another account made.

Root runs the server by hand on a settings file, as one does to see why a
service does not start. uid 65534 stands for the service's account: it
owns the folder the settings file lies in (the state folder), or the
settings file, or a file the settings name for the server to load or
trust (a hook or client-event library, the registry file, the
certificate), or it made a link at the settings file's name. Each time
the server stops before it loads, makes or changes anything: one line on
standard error names the file, says why and how to run the service's
settings as its account, and the exit status is 1. The libraries leave a
marker when loaded; it never appears, and root's file behind a link keeps
its mode and text. With every file root's, the server starts and loads
the library."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (OTHER_UID, TICK_SECONDS, DaemonTestCase, free_port,  # noqa: E402
                       port_listening, read_text, wait_for, wait_until)

ACCOUNT = OTHER_UID
DECOY_TEXT = "[GLOBAL]\nRootOnly=1\n"


class RootStartTest(DaemonTestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make files of another account")
        self.library = os.environ.get("VELTO_MARKER_LIBRARY")
        if not self.library:
            self.skipTest("VELTO_MARKER_LIBRARY names no library")
        super().setUp()
        self.marker = os.path.join(self.root, "marker")
        self.env["VELTO_LIBRARY_MARKER"] = self.marker
        self.cases = 0

    def fresh(self):
        """A folder of root's for one case, 0755."""
        self.cases += 1
        folder = os.path.join(self.root, "case%d" % self.cases)
        os.mkdir(folder, 0o755)
        return folder

    @staticmethod
    def put(path, text, owner=0, mode=0o600):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, owner, owner)
        os.chmod(path, mode)

    def put_library(self, path, owner=0):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(self.library, path)
        os.chown(path, owner, owner)
        os.chmod(path, 0o755)

    def files(self):
        """Every file under the test's folder: its owner, mode and time."""
        found = {}
        for folder, _, names in os.walk(self.root):
            for name in names:
                st = os.lstat(os.path.join(folder, name))
                found[os.path.join(folder, name)] = (st.st_uid, stat.S_IMODE(st.st_mode), st.st_mtime_ns)
        return found

    def settings_text(self, external=""):
        return ("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n%s"
                % (self.setup_port, "[EXTERNAL]\n" + external if external else ""))

    def run_server(self, settings):
        return subprocess.run([self.program, settings], cwd=self.root, env=self.env, timeout=30,
                              capture_output=True, text=True, encoding="latin-1")

    def test_a_file_another_account_made_stops_the_server_before_anything_is_loaded(self):
        def in_accounts_folder(case):
            state = os.path.join(case, "state")
            os.mkdir(state, 0o700)
            os.chown(state, ACCOUNT, ACCOUNT)
            settings = os.path.join(state, "VeltoDaemon.ini")
            self.put(settings, self.settings_text())
            return settings, settings, state + " belongs to another account (uid %d)" % ACCOUNT

        def accounts_settings(case):
            settings = os.path.join(case, "VeltoDaemon.ini")
            self.put(settings, self.settings_text(), owner=ACCOUNT)
            return settings, settings, settings + " belongs to another account (uid %d)" % ACCOUNT

        def settings_open_to_others(case):
            settings = os.path.join(case, "VeltoDaemon.ini")
            self.put(settings, self.settings_text(), mode=0o666)
            return settings, settings, settings + " may be written by other accounts"

        def link_to(target):
            def plant(case):
                settings = os.path.join(case, "VeltoDaemon.ini")
                os.symlink(target(case), settings)
                os.lchown(settings, ACCOUNT, ACCOUNT)
                return settings, settings, settings + " is a symbolic link"
            return plant

        def library(key, owner=0, folder_owner=0, where="lib/hook.so"):
            def plant(case):
                path = os.path.join(case, where)
                self.put_library(path, owner)
                os.chown(os.path.dirname(path), folder_owner, folder_owner)
                settings = os.path.join(case, "VeltoDaemon.ini")
                self.put(settings, self.settings_text("%s1=%s\n" % (key, path)))
                who = path if owner else os.path.dirname(path)
                return settings, path, "%s belongs to another account (uid %d)" % (who, ACCOUNT)
            return plant

        def bare_library(case):
            settings = os.path.join(case, "VeltoDaemon.ini")
            self.put(settings, self.settings_text("EventHookDLL1=hook.so\n"))
            return settings, "hook.so", "hook.so is not a full path"

        def accounts_registry(case):
            settings = os.path.join(case, "VeltoDaemon.ini")
            self.put(settings, self.settings_text())
            registry = os.path.join(case, "VeltoRegistry.dat")
            self.put(registry, "VELTO REGISTRY\n", owner=ACCOUNT)
            return settings, registry, registry + " belongs to another account (uid %d)" % ACCOUNT

        def accounts_certificate(name):
            def plant(case):
                settings = os.path.join(case, "VeltoDaemon.ini")
                self.put(settings, self.settings_text())
                # The pair lies beside the settings file the server runs on.
                pair = os.path.join(case, name)
                self.put(pair, "-----BEGIN NOTHING-----\n", owner=ACCOUNT)
                return settings, pair, pair + " belongs to another account (uid %d)" % ACCOUNT
            return plant

        def accounts_drive_table(kind):
            # A table that would serve the host's whole tree, put where root
            # reads the settings' drive table: the account's file, a link to
            # one, or a second name of one.
            def plant(case):
                settings = os.path.join(case, "VeltoDaemon.ini")
                self.put(settings, self.settings_text())
                drives = os.path.join(case, "VeltoDrives.txt")
                if kind == "own":
                    self.put(drives, "C=/\n", owner=ACCOUNT)
                    return settings, drives, drives + " belongs to another account (uid %d)" % ACCOUNT
                table = os.path.join(self.root, "table-%s.txt" % os.path.basename(case))
                self.put(table, "C=/\n", mode=0o644)
                if kind == "link":
                    os.symlink(table, drives)
                    os.lchown(drives, ACCOUNT, ACCOUNT)
                    return settings, drives, drives + " is a symbolic link"
                os.link(table, drives)
                return settings, drives, drives + " has other names (hard links)"
            return plant

        decoy = os.path.join(self.root, "decoy.ini")
        self.put(decoy, DECOY_TEXT, mode=0o644)
        cases = (
            # (what, plant -> (settings named, the file refused, the reason))
            ("the settings file in the account's folder", in_accounts_folder),
            ("the account's settings file", accounts_settings),
            ("a settings file others may write", settings_open_to_others),
            ("a link to root's file at the settings file's name", link_to(lambda case: decoy)),
            ("a dangling link at the settings file's name", link_to(lambda case: os.path.join(case, "made.ini"))),
            ("the account's hook library", library("EventHookDLL", owner=ACCOUNT)),
            ("a hook library in the account's folder", library("EventHookDLL", folder_owner=ACCOUNT)),
            ("the account's client-event library", library("ClientCheckDLL", owner=ACCOUNT)),
            ("a client-event library in the account's folder",
             library("ClientCheckDLL", folder_owner=ACCOUNT, where="events/sub/check.so")),
            ("a hook library by a bare name", bare_library),
            ("the account's registry file", accounts_registry),
            ("the account's certificate", accounts_certificate("VirezIrez.crt")),
            ("the account's certificate key", accounts_certificate("VirezIrez.key")),
            ("the account's drive table file", accounts_drive_table("own")),
            ("a link at the drive table file's name", accounts_drive_table("link")),
            ("a drive table file with another name", accounts_drive_table("hard link")),
        )
        for what, plant in cases:
            with self.subTest(what):
                for name in ("VirezIrez.crt", "VirezIrez.key"):
                    if os.path.exists(os.path.join(self.bin, name)):
                        os.unlink(os.path.join(self.bin, name))
                case = self.fresh()
                settings, refused, why = plant(case)
                before = self.files()

                done = self.run_server(settings)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                line = lines[0]
                self.assertIn(" " + refused + " is not one: " + why, line)
                # A line for that file, never the service's.
                self.assertNotIn("/var/lib/velto", line)
                if refused != settings:
                    # Root's own settings name it: the account could not
                    # read them, so no line runs the server as the account.
                    self.assertIn("The settings file is root's: look at that file, then make it root's and writable "
                                  "by root alone, or remove it", line)
                    self.assertNotIn("setpriv", line)
                    if "drive table" in what:
                        self.assertTrue(line.endswith("(the next start then makes the table anew from that "
                                                      "start's VELTO_DRIVES, or with C: as the host root / when it "
                                                      "has none)."), line)
                elif what == "a settings file others may write":
                    self.assertIn("Make it root's alone", line)
                else:
                    self.assertTrue(line.endswith("Run it as the account it belongs to: (umask 077 && exec setpriv "
                                                  "--reuid='nobody' "
                                                  "--regid='nogroup' --clear-groups --inh-caps=-all,+net_bind_service "
                                                  "--ambient-caps=+net_bind_service --bounding-set=-all,"
                                                  "+net_bind_service --no-new-privs '%s' '%s')"
                                                  % (self.program, settings)), line)

                self.assertFalse(os.path.exists(self.marker), "a library was loaded")
                with open(decoy) as f:
                    self.assertEqual(f.read(), DECOY_TEXT)
                self.assertEqual(stat.S_IMODE(os.stat(decoy).st_mode), 0o644)
                self.assertFalse(os.path.lexists(os.path.join(case, "made.ini")), "made through a link")
                after = self.files()
                self.assertEqual(after, before, "nothing made or changed")
                self.assertFalse(os.path.exists(self.runtime), "no lock made")

    def test_the_services_file_is_refused_with_lines_that_run_it(self):
        """Root's refusal of the service's own settings file says to start
        the service, where its log is, and a hand run as its account that
        binds the service's port below 1024."""
        state = os.path.join(self.root, "state")
        os.mkdir(state, 0o700)
        os.chown(state, ACCOUNT, ACCOUNT)
        os.chmod(self.root, 0o711)
        self.env["VELTO_STATE_DIR"] = state
        settings = os.path.join(state, "VeltoDaemon.ini")
        port = free_port(range(900, 1024))
        self.put(settings, "[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n[DOMAINS]\n"
                 "Domain1=127.0.0.1||%d|Low|1|0|0\n" % (self.setup_port, port), owner=ACCOUNT)
        done = self.run_server(settings)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        line = done.stderr.strip()
        self.assertIn("the settings file %s is not one" % settings, line)
        self.assertIn('start the service with "systemctl start Velto" and see why it stops with '
                      '"journalctl -u Velto"', line)
        hand = line[line.index("or run it by hand as its account: ") + len("or run it by hand as its account: "):]
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, ACCOUNT, ACCOUNT)
        self.assertTrue(hand.startswith("(umask 077 && exec setpriv --reuid='nobody' "), hand)
        out = open(os.path.join(self.root, "hand-run.txt"), "wb")
        self.addCleanup(out.close)
        # As printed, in a shell whose own umask is wider.
        proc = subprocess.Popen(["sh", "-c", "umask 022; " + hand], cwd=self.root, env=self.env, stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        self.assertTrue(wait_until(lambda: port_listening(port)),
                        "the hand run binds port %d: %s" % (port, read_text(out.name)))
        self.assertTrue(wait_for(lambda: self.process_id_key(settings), 20), "the server wrote its process ID")
        server = int(self.process_id_key(settings))
        self.assertEqual(os.stat("/proc/%d" % server).st_uid, ACCOUNT)
        with open("/proc/%d/status" % server) as f:
            self.assertIn("Umask:\t0077\n", f.read(), "the unit's umask")
        os.kill(server, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 10)

    def test_with_every_file_roots_the_server_starts_and_loads_the_library(self):
        case = self.fresh()
        hook = os.path.join(case, "lib", "hook.so")
        self.put_library(hook)
        settings = os.path.join(case, "VeltoDaemon.ini")
        self.put(settings, self.settings_text("EventHookDLL1=%s\nClientCheckDLL1=%s\n" % (hook, hook)))
        self.make_certificate()
        proc = self.start_and_wait_ready(settings, settings=settings)
        with open(self.marker) as f:
            self.assertEqual(f.read(), "loaded as uid 0\n", "loaded once, as root")
        # The start-up log lies beside the settings file the server runs on.
        with open(os.path.join(case, "VeltoStartUpLog.txt"), encoding="latin-1") as f:
            self.assertIn("Loaded external DLL " + hook, f.read())
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 10)
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)


if __name__ == "__main__":
    unittest.main()
