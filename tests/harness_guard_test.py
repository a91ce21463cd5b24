"""A test script's servers end with it, however it ends: a script killed
outright (as ctest kills one at its time limit) leaves neither the server
it started nor a process that another program started for it in a session
of its own."""

import json
import os
import select
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import HANG_SECONDS, DaemonTestCase, port_listening, wait_for  # noqa: E402


def started(pid):
    """The start time of process pid, or None once it is gone (a zombie
    counts as gone: nothing of it runs)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return None
    return None if fields[0] == "Z" else fields[19]


def run_killed_script():
    """The child script: starts a server and a detached process, prints
    their IDs and waits to be killed."""

    class ScriptThatIsKilled(DaemonTestCase):

        def runTest(self):
            self.serve_bob({})
            server = self.procs[0].pid
            # Its parent, the shell, ends at once: the sleep is nobody's
            # child in this script's tree, in no group of its.
            shell = subprocess.run(["sh", "-c", "setsid sleep 600 >/dev/null 2>&1 & echo $!"],
                                   stdout=subprocess.PIPE, text=True, timeout=HANG_SECONDS, check=True)
            print(json.dumps({"server": server, "detached": int(shell.stdout), "port": self.port}), flush=True)
            sys.stdin.read()

    unittest.TextTestRunner(stream=sys.stderr).run(ScriptThatIsKilled())


class HarnessGuardTest(unittest.TestCase):

    def test_a_killed_script_leaves_no_process_behind(self):
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--killed-script"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(child.stdin.close)
        self.addCleanup(child.stdout.close)
        ready, _, _ = select.select([child.stdout], [], [], HANG_SECONDS)
        self.assertTrue(ready, "the child script did not start its processes")
        pids = json.loads(child.stdout.readline())
        self.assertTrue(port_listening(pids.pop("port")), "the server did not listen")
        starts = {what: started(pid) for what, pid in pids.items()}
        self.assertTrue(all(starts.values()), starts)
        os.kill(child.pid, signal.SIGKILL)
        child.wait(timeout=HANG_SECONDS)
        for what, pid in pids.items():
            with self.subTest(what):
                self.assertTrue(wait_for(lambda: started(pid) != starts[what], HANG_SECONDS),
                                "the %s outlived its script" % what)


if __name__ == "__main__":
    if sys.argv[1:] == ["--killed-script"]:
        run_killed_script()
    else:
        unittest.main(verbosity=2)
