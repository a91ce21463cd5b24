"""One server per settings file, whatever its runtime folder: a second
start on the same file (another runtime folder, another spelling, the
service beside a run by hand as its account) ends at once and names the
running server and how to stop it; the stop switch finds a server by its
settings file; a start refused for its runtime folder names
VELTO_RUNTIME_DIR and the line that gives it a folder of its own, and that
line runs; /I moves no file a running server works on; VeltoAdmin takes a
server on its settings file, in a runtime folder of its own, as its
server.

SettingsFileTest runs the program as the test's account. ServiceHandRunTest
runs the README's steps in a private root (tests/service_account_test.py's
NamespaceTestCase) with the stand-in systemctl: the service's server, then
the hand run as its account after systemctl stop (systemd removes
/run/velto then, so the hand run has a runtime folder of its own)."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, HANG_SECONDS, free_port, port_listening, read_ini, wait_until  # noqa: E402
from service_account_test import LOW_PORTS, NamespaceTestCase  # noqa: E402
from admin_client_test import Driver  # noqa: E402


def one_line(done):
    lines = done.stderr.splitlines()
    return lines[0] if len(lines) == 1 else done.stderr


class SettingsFileTest(DaemonTestCase):

    def run_program(self, *args, env=None):
        return subprocess.run([self.program, *args], cwd=self.root, env=env or self.env, timeout=HANG_SECONDS,
                              capture_output=True, text=True)

    def runtime_env(self, name):
        return dict(self.env, VELTO_RUNTIME_DIR=os.path.join(self.root, name))

    def test_a_second_start_on_one_file_is_refused_whatever_its_runtime_folder(self):
        # Other spellings of the file (a link, "..") meet at the same lock
        # (platform/settings_lock_test.cpp); run as root, the server takes
        # no such name.
        first = self.start_and_wait_ready()
        before = read_ini(self.settings)
        for what, named, env in (
                ("its own runtime folder", self.settings, self.runtime_env("run-2")),
                ("the same runtime folder", self.settings, self.env),
                ("its own runtime folder, the file named relative", "bin/VeltoDaemon.ini", self.runtime_env("run-3")),
                ("another spelling of the file", "bin/./VeltoDaemon.ini", self.runtime_env("run-4"))):
            with self.subTest(what):
                done = self.run_program(named, env=env)
                self.assertEqual(done.returncode, 1, done.stderr)
                # The running server's file as it names it, not the spelling
                # typed.
                self.assertEqual(one_line(done),
                                 "VeltoDaemon: another server runs on the settings file %s (process %d, runtime "
                                 "folder %s); this one ends. Stop that one with: '%s' /S '%s'"
                                 % (self.settings, first.pid, self.runtime, self.program, self.settings))
                self.assertIsNone(first.poll(), "the first runs on")
        self.assertEqual(read_ini(self.settings), before, "the refused starts wrote nothing")
        for name in ("run-2", "run-3", "run-4"):
            self.assertEqual(os.listdir(os.path.join(self.root, name)) if os.path.isdir(
                os.path.join(self.root, name)) else [], [], "no server's lock in %s" % name)

        # The stop switch finds it by its settings file, from any runtime
        # folder: the file named, or the program's own.
        self.assertEqual(self.run_program("/S", "bin/VeltoDaemon.ini", env=self.runtime_env("run-5")).returncode, 0)
        self.assert_ends(first, HANG_SECONDS)
        self.assertFalse(os.path.exists(self.settings + ".lock"), "removed at its end")
        second = self.start_and_wait_ready(env=self.runtime_env("run-2"))
        stop = self.run_program("/S", env=self.runtime_env("run-6"))
        self.assertEqual(stop.returncode, 0, stop.stderr)
        self.assert_ends(second, HANG_SECONDS)
        none = self.run_program("/S", env=self.runtime_env("run-6"))
        self.assertEqual((none.returncode, one_line(none)),
                         (1, "VeltoDaemon /S: no server is running on %s, nor with the runtime folder %s"
                          % (self.settings, os.path.join(self.root, "run-6"))))
        # Looking makes no folder: the stop switch finds no server in a
        # runtime folder that is not there.
        none = self.run_program("/S", self.settings, env=self.runtime_env("run-7"))
        self.assertEqual(none.returncode, 1, none.stderr)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "run-7")), "the stop switch made a runtime folder")

    def test_a_start_refused_for_its_runtime_folder_gives_the_line_that_runs_it(self):
        first = self.start_and_wait_ready()
        other = os.path.join(self.root, "other.ini")
        other_port = free_port()
        with open(other, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % other_port)
        os.chmod(other, 0o600)
        done = self.run_program(other)
        self.assertEqual(done.returncode, 1, done.stderr)
        own = self.runtime + "-other.ini"
        line = "VELTO_RUNTIME_DIR=%s %s /V %s" % (own, self.program, other)
        # The line, then what its server has as its administration port.
        self.assertEqual(done.stderr,
                         "VeltoDaemon: another server runs with the runtime folder %s, on the settings file %s "
                         "(process %d, runtime folder %s); this one ends. One server runs per runtime folder, which "
                         "VELTO_RUNTIME_DIR names; to run this one beside that one, give it a folder of its own: %s\n"
                         "Its local administration port is %d ([GLOBAL] LocalSetupPortNo of %s).\n"
                         % (self.runtime, self.settings, first.pid, self.runtime, line, other_port, other))
        # Settings that name the first server's port: beside it, none.
        same = os.path.join(self.root, "same.ini")
        with open(same, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % self.setup_port)
        os.chmod(same, 0o600)
        self.assertTrue(wait_until(lambda: port_listening(self.setup_port), ends=first), "the first's port")
        refused = self.run_program(same)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertEqual(refused.stderr.splitlines()[-1],
                         "Its local administration port would be %d ([GLOBAL] LocalSetupPortNo of %s), which that "
                         "server holds: beside it this one runs without one, unless that key names a port no other "
                         "program holds." % (self.setup_port, same))
        self.assertFalse(os.path.exists(other + ".lock"), "let go at its end")
        # The line as printed, through a shell: it runs beside the first.
        out = open(os.path.join(self.root, "beside.txt"), "wb")
        self.addCleanup(out.close)
        beside = subprocess.Popen(["sh", "-c", line], cwd=self.root, env=self.env, stdout=out,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.procs.append(beside)
        self.assertTrue(wait_until(lambda: read_ini(other).get("GLOBAL", {}).get("PROCESSID"), ends=beside),
                        "the server beside did not come up")
        self.assertIsNone(first.poll())
        self.assertEqual(self.run_program("/S", other).returncode, 0)
        self.assert_ends(beside, HANG_SECONDS)
        self.assertIsNone(first.poll(), "only the server on that file was asked")


class ServiceHandRunTest(NamespaceTestCase):

    def setUp(self):
        super().setUp()
        self.use_standin_systemctl()
        # The hand run's temporary folder, this test's own.
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.port = free_port(LOW_PORTS)
        with open(self.settings_beside, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n" % (self.setup_port, self.port))
        os.chmod(self.settings_beside, 0o600)
        os.chown(self.bin, 0, 0)
        os.chmod(self.bin, 0o755)

    def end_service(self):
        try:
            with open(os.path.join(self.standin, "pid")) as f:
                os.kill(int(f.read()), 9)
        except (OSError, ValueError):
            pass

    def install(self, env=None):
        return super().install(env=dict(env or self.env, STANDIN_SYSTEMCTL=self.standin))

    def inside_run(self, *command, env=None):
        return subprocess.run([*self.enter(), *command], cwd=self.root, timeout=HANG_SECONDS,
                              env=env or dict(self.env, STANDIN_SYSTEMCTL=self.standin),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def journal(self):
        try:
            with open(os.path.join(self.standin, "journal.txt"), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def service_pid(self):
        with open(os.path.join(self.standin, "pid")) as f:
            return int(f.read())

    def hand_run_line(self):
        """The setpriv line root's refusal of the service's settings file
        prints for a run by hand as the account (the README's)."""
        refused = self.inside_run(self.program, "/var/lib/velto/VeltoDaemon.ini")
        line = next(l for l in refused.stderr.splitlines() if "setpriv" in l)
        return line[line.index("(umask"):]

    def hand_run(self, line):
        """The README's line through sh, as root types it, without the
        drive table of the test's environment (the file beside the settings
        serves), with a temporary folder of the test's."""
        env = {k: v for k, v in self.env.items() if k != "VELTO_DRIVES"}
        env["TMPDIR"] = self.tmp
        out_path = os.path.join(self.root, "hand-%d.txt" % len(self.procs))
        out = open(out_path, "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([*self.enter(), "sh", "-c", line], cwd="/", env=env, stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        proc.out_path = out_path
        self.procs.append(proc)
        # The server is a grandchild (the line's subshell): ended by its
        # process ID, once it wrote it.
        self.addCleanup(self.end_server_of, proc)
        return proc

    def server_pid(self):
        """The process ID the server on the service's settings wrote."""
        return int(read_ini(self.inside("/var/lib/velto/VeltoDaemon.ini"))["GLOBAL"]["PROCESSID"])

    def end_server_of(self, proc):
        if proc.poll() is None and getattr(proc, "server", 0):
            try:
                os.kill(proc.server, 9)
            except OSError:
                pass

    def wait_hand_run(self, proc):
        """Waits until the hand run serves; its server's process ID."""
        self.assertTrue(wait_until(lambda: port_listening(self.port), ends=proc), self.said(proc))
        proc.server = self.server_pid()
        return proc.server

    def said(self, proc):
        with open(proc.out_path, encoding="latin-1") as f:
            return f.read()

    def test_the_services_server_and_a_hand_run_on_one_file(self):
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Its state folder (settings, drive table, registry file, start-up log, certificate): "
                      "/var/lib/velto, which systemd keeps for it.", done.stdout)
        self.assertIn("Its runtime folder (its lock and stop request): /run/velto, which systemd makes at each start "
                      "and removes at stop.", done.stdout)
        line = self.hand_run_line()
        ini = "/var/lib/velto/VeltoDaemon.ini"
        uid = int(self.account()[2])

        started = self.inside_run("systemctl", "start", "Velto")
        self.assertEqual(started.returncode, 0, started.stdout + self.journal())
        service = self.service_pid()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the service serves")

        # Root's own advice while the service runs: a server of its own
        # beside it needs a runtime folder of its own, and the line that
        # gives it one runs it.
        advice = self.inside_run(self.program, "/V", env=self.env)
        self.assertEqual(advice.returncode, 1)
        self.assertIn("\nOr run a server of its own here, on a settings file of its own and with a runtime "
                      "folder of its own (one server runs per runtime folder, and the service's holds /run/velto): "
                      "VELTO_RUNTIME_DIR=/run/velto-<file name> %s /V <file>\n"
                      "A new <file> names no local administration port, so it takes the default, 43958, as the "
                      "service does unless its settings name another: give <file> a [GLOBAL] LocalSetupPortNo of its "
                      "own (a port no other program holds), or beside the service it runs without one.\n"
                      % self.program, advice.stderr)
        other = os.path.join(self.bin, "other.ini")
        other_port = free_port()
        with open(other, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % other_port)
        os.chmod(other, 0o600)
        refused = self.inside_run(self.program, "/V", other, env=self.env)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("VeltoDaemon: another server runs with the runtime folder /run/velto, on the settings file %s "
                      "(process %d, runtime folder /run/velto, the service Velto); this one ends. One server runs per "
                      "runtime folder, which VELTO_RUNTIME_DIR names; to run this one beside that one, give it a folder "
                      "of its own: " % (ini, service), refused.stderr)
        own = refused.stderr[refused.stderr.index("VELTO_RUNTIME_DIR="):].splitlines()[0]
        self.assertEqual(own, "VELTO_RUNTIME_DIR=/run/velto-other.ini %s /V %s" % (self.program, other))
        self.assertIn("\nIts local administration port is %d ([GLOBAL] LocalSetupPortNo of %s).\n" % (other_port, other),
                      refused.stderr)
        beside = subprocess.Popen([*self.enter(), "sh", "-c", own], cwd=self.root, env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.procs.append(beside)
        self.assertTrue(wait_until(lambda: read_ini(other).get("GLOBAL", {}).get("PROCESSID"), ends=beside),
                        "root's server of its own did not come up beside the service")
        self.assertEqual(self.inside_run(self.program, "/S", other, env=self.env).returncode, 0)
        self.assert_ends(beside, HANG_SECONDS, "root's server of its own")

        # The hand run while the service runs: refused, naming the service.
        refused = self.hand_run(line)
        self.assert_ends(refused, HANG_SECONDS, "the hand run beside the service", status=1)
        self.assertIn("VeltoDaemon: another server runs on the settings file %s (process %d, runtime folder "
                      "/run/velto, the service Velto); this one ends. Stop that one with: systemctl stop Velto\n"
                      % (ini, service), self.said(refused))

        # After systemctl stop, systemd removes /run/velto: the hand run as
        # the account takes a runtime folder under its temporary folder.
        self.assertEqual(self.inside_run("systemctl", "stop", "Velto").returncode, 0)
        subprocess.run([*self.enter(), "rm", "-rf", "/run/velto"], check=True, timeout=20)
        hand = self.hand_run(line)
        server = self.wait_hand_run(hand)
        own_runtime = os.path.join(self.tmp, "velto-%d" % uid)
        self.assertTrue(os.path.isdir(own_runtime), "a runtime folder of its own")

        # systemctl start names the hand run, asks it to stop, waits for it
        # to go and starts, the first time; the hand run says on its
        # terminal why it stopped.
        again = self.inside_run("systemctl", "start", "Velto")
        self.assertEqual(again.returncode, 0, again.stdout + self.journal())
        self.assertIn("VeltoDaemon: another server runs on the settings file %s (process %d, runtime folder %s); "
                      "it is asked to stop, and this service starts once it has gone\n" % (ini, server, own_runtime),
                      self.journal())
        self.assert_ends(hand, HANG_SECONDS, "the hand run asked to stop")
        self.assertIn("VeltoDaemon: asked to stop by another program (VeltoDaemon /S, VeltoAdmin, VeltoTray, or the "
                      "service's start on the same settings file): it has stopped\n", self.said(hand))
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the service serves")
        self.assertNotEqual(self.service_pid(), service, "a new start of the service")
        # The stand-in leaves /run/velto (the service's account's) at stop:
        # the hand runs below take it as their runtime folder.
        self.assertEqual(self.inside_run("systemctl", "stop", "Velto").returncode, 0)

        # Root's plain /S finds a hand run by the service's settings file.
        hand = self.hand_run(line)
        self.wait_hand_run(hand)
        stop = self.inside_run(self.program, "/S", env=self.env)
        self.assertEqual(stop.returncode, 0, stop.stderr)
        self.assert_ends(hand, HANG_SECONDS, "the hand run /S stopped")
        self.assertFalse(os.path.exists(self.inside(ini + ".lock")), "its lock went with it")

        # VeltoAdmin works on the service's settings file: a hand run on it,
        # in its own runtime folder, is the server it shows (with the figures
        # of that folder, the account's), starts no second time and stops
        # through its lock, which systemctl stop would not reach.
        hand = self.hand_run(line)
        server = self.wait_hand_run(hand)
        admin = Driver(self, self.bin, wrap=self.enter(), env=dict(self.env, STANDIN_SYSTEMCTL=self.standin))
        self.assertEqual(admin("local-installed")["installed"], True)
        self.assertEqual(admin("local-wait 3")["state"], 3, "running and online")
        started = admin("local-start")
        self.assertEqual((started["started"], started["failure"]), (True, ""))
        self.assertIsNone(hand.poll(), "the hand run runs on")
        self.assertEqual(self.server_pid(), server, "no second server took the file")
        admin("local-stop 0")
        self.assert_ends(hand, HANG_SECONDS, "the hand run VeltoAdmin stopped")
        self.assertEqual(admin("local-state")["state"], 1)
        started = self.inside_run("systemctl", "start", "Velto")
        self.assertEqual(started.returncode, 0, started.stdout + self.journal())

    def test_install_moves_nothing_a_running_server_works_on(self):
        roots = subprocess.Popen([*self.enter(), self.program], cwd=self.root, env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(roots)
        self.assertTrue(wait_until(lambda: self.process_id_key(self.settings_beside) == str(roots.pid), ends=roots),
                        "root's server runs")
        with open(self.settings_beside, "rb") as f:
            text = f.read()
        done = self.install()
        self.assertEqual(done.returncode, 1, done.stdout)
        stop_line = "'%s' /S '%s'" % (self.program, self.settings_beside)
        self.assertEqual(done.stderr,
                         "VeltoDaemon /I: a server runs on the settings file %s (process %d, runtime folder "
                         "/run/velto), and the install moves or merges the files it works on: stop it first with: %s, "
                         "then install again. Nothing was changed\n" % (self.settings_beside, roots.pid, stop_line))
        self.assertEqual(done.stdout, "")
        self.assertIsNone(roots.poll(), "root's server runs on")
        with open(self.settings_beside, "rb") as f:
            self.assertEqual(f.read(), text)
        for path in ("/etc/systemd/system/Velto.service", "/var/lib/velto", "/var/log/velto"):
            self.assertFalse(os.path.lexists(self.inside(path)), path)
        self.assertIsNone(self.account(), "no account made")

        # The stop it names, as printed; then the install goes through.
        stopped = self.inside_run("sh", "-c", stop_line, env=self.env)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assert_ends(roots, HANG_SECONDS, "root's server")
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Copied root's %s to /var/lib/velto/VeltoDaemon.ini" % self.settings_beside, done.stdout)

    def test_install_hands_the_service_nothing_while_a_server_runs_on_its_file(self):
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        ini = "/var/lib/velto/VeltoDaemon.ini"
        hand = self.hand_run(self.hand_run_line())
        server = self.wait_hand_run(hand)
        # Nothing beside the program to hand over: giving the service again
        # touches no file of the running server's.
        again = self.install()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        # Root's settings back beside the program (as a take-back leaves
        # them): the install would merge them into the running server's.
        os.rename(self.settings_beside + ".before-service", self.settings_beside)
        with open(self.inside(ini), "rb") as f:
            services = f.read()
        refused = self.install()
        stop_line = "'%s' /S '%s'" % (self.program, ini)
        self.assertEqual((refused.returncode, refused.stdout), (1, ""))
        self.assertEqual(refused.stderr,
                         "VeltoDaemon /I: a server runs on the settings file %s (process %d, runtime folder %s), and "
                         "the install moves or merges the files it works on: stop it first with: %s, then install "
                         "again. Nothing was changed\n" % (ini, server, os.path.join(self.tmp, "velto-%d" % int(
                             self.account()[2])), stop_line))
        self.assertTrue(os.path.exists(self.settings_beside), "root's file stays")
        with open(self.inside(ini), "rb") as f:
            self.assertEqual(f.read(), services, "the running server's file is untouched")
        stopped = self.inside_run("sh", "-c", stop_line, env=self.env)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assert_ends(hand, HANG_SECONDS, "the hand run")
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_install_report_names_the_state_folder_it_used(self):
        done = self.install(env=dict(self.env, VELTO_STATE_DIR="/var/lib/velto-other"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Its state folder (settings, drive table, registry file, start-up log, certificate): "
                      "/var/lib/velto-other (systemd's own, /var/lib/velto, is not used).", done.stdout)
        self.assertIn("Copied root's %s to /var/lib/velto-other/VeltoDaemon.ini" % self.settings_beside, done.stdout)
        self.assertNotIn("/var/lib/velto/", done.stdout)
        self.assertNotIn("/var/lib/velto ", done.stdout)


if __name__ == "__main__":
    unittest.main()
