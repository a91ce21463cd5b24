"""VeltoDaemon's command line: what it refuses (the usage text, exit status
2, nothing made) and the exit status and one line of a switch or start that
did not do its work."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, wait_for  # noqa: E402

USAGE_LINES = (
    "Usage:",
    "  VeltoDaemon [/V] [settings-file]   run the server (V: show the log on the terminal)",
    "  VeltoDaemon /S [settings-file]     stop the server that runs on the settings file",
    '  VeltoDaemon /I                     install the systemd unit "Velto"',
)


class CommandLineTest(DaemonTestCase):

    def run_program(self, *args, env=None):
        return subprocess.run([self.program, *args], cwd=self.root, env=env or self.env,
                              timeout=20, capture_output=True, text=True)

    def folder_contents(self):
        return {folder: sorted(os.listdir(folder)) for folder in (self.root, self.bin)}

    def test_unknown_arguments_print_the_usage_and_make_nothing(self):
        # As root, '/?' taken for a settings file would be the file '?' in /.
        question_file_before = os.path.lexists("/?")
        before = self.folder_contents()
        cases = [
            (("--help",), "unknown switch --help"),
            (("-h",), "unknown switch -h"),
            (("-?",), "unknown switch -?"),
            (("/?",), "unknown switch /?"),
            (("/Help",), "unknown switch /Help"),
            (("-",), "unknown switch -"),
            (("-x", "/S"), "unknown switch -x"),        # refused before the stop runs
            (("/I", "--force"), "unknown switch --force"),
            # Words that only begin with a switch's letter do not act.
            (("-stat",), "unknown switch -stat"),
            (("-status",), "unknown switch -status"),
            (("-info",), "unknown switch -info"),
        ]
        for args, first_line in cases:
            with self.subTest(args=args):
                done = self.run_program(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr.splitlines(), ["VeltoDaemon: " + first_line, *USAGE_LINES])
                self.assertEqual(self.folder_contents(), before, "nothing is made")
                self.assertFalse(os.path.exists(self.runtime), "no runtime folder either")
                self.assertEqual(os.path.lexists("/?"), question_file_before)

    def test_switches_and_starts_that_fail_exit_1_with_one_line(self):
        first = self.start_and_wait_ready()
        missing_units = os.path.join(self.root, "no-such-folder")
        cases = [
            ("/I into a missing unit folder", ("/I",), dict(self.env, VELTO_UNIT_DIR=missing_units),
             "VeltoDaemon /I: "),
            ("a second instance", (), None,
             "VeltoDaemon: another server runs on the settings file %s (process %d, runtime folder %s); this one "
             "ends. Stop that one with: '%s' /S '%s'" % (self.settings, first.pid, self.runtime, self.program,
                                                         self.settings)),
            ("/S on a settings file and a runtime folder no server uses", ("/S", "none.ini"),
             dict(self.env, VELTO_RUNTIME_DIR=os.path.join(self.root, "run-empty")),
             "VeltoDaemon /S: no server is running on %s, nor with the runtime folder %s"
             % (os.path.join(self.root, "none.ini"), os.path.join(self.root, "run-empty"))),
        ]
        for what, args, env, line in cases:
            with self.subTest(what):
                done = self.run_program(*args, env=env)
                self.assertEqual(done.returncode, 1)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith(line), lines[0])
        self.assertFalse(os.path.exists(missing_units))
        self.assertIsNone(first.poll(), "the first server runs on")
        # A word that only begins with the stop's letter leaves it running.
        for word in ("-status", "/Shutdown"):
            with self.subTest(word):
                self.assertEqual(self.run_program(word).returncode, 2)
                self.assertIsNone(first.poll(), "the server runs on")
        # The stop that finds it succeeds, and then there is none to stop.
        self.assertEqual(self.run_program("/S").returncode, 0)
        self.assertEqual(first.wait(timeout=15), 0)
        self.assertEqual(self.run_program("-stop").returncode, 1)

    def test_a_drive_whose_folder_is_not_there_is_told_at_start(self):
        served = os.path.join(self.root, "served")
        os.makedirs(served)
        a_file = os.path.join(self.root, "a-file")
        with open(a_file, "w") as f:
            f.write("x")
        gone = os.path.join(self.root, "gone")
        env = dict(self.env, VELTO_DRIVES="C=%s;D=%s;E=%s" % (served, gone, a_file))
        proc = self.start_and_wait_ready(env=env)
        told = ["The drive table maps D: to %s, which does not exist: nothing on D: is served until it is there"
                % gone,
                "The drive table maps E: to %s, which is not a folder: nothing on E: is served until it is there"
                % a_file]
        # Each in the start-up log after the table, and on standard error.
        self.assertTrue(wait_for(lambda: any(told[-1] in line for line in self.startup_lines()), 15),
                        self.startup_lines())
        self.assertEqual([line.split(" - ", 1)[1] for line in self.startup_lines()
                          if "The drive table maps" in line], told)
        with open(os.path.join(self.root, "stdout-0.txt")) as f:
            said = f.read().splitlines()
        self.assertEqual([line for line in said if "The drive table maps" in line],
                         ["VeltoDaemon: " + line for line in told])
        self.assertIsNone(proc.poll(), "the server runs on")
        self.assertEqual(self.run_program("/S").returncode, 0)
        self.assertEqual(proc.wait(timeout=15), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
