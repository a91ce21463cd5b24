"""VeltoDaemon run by root writes only files of its own.

Root runs the server in service mode on root's settings file in a shared
folder: root's, sticky, and writable by the group of another account
(uid 65534 stands for it), so that the account may add names there and
the kernel's protection of links in world-writable sticky folders does
not apply. While the server starts and runs, the account keeps planting
a link at the start-up log's name to a file of its own, and the log is
cleared while the server runs: no line of root's ever reaches that file.

Then the runtime folder is the account's, and the lock file that says
"a server runs" is what the account left there: a file of its own that
it keeps open, or a second name of a file of root's. Root's server makes
a lock of its own: the account raising the stop flag in its file stops
nothing, and root's file keeps its text.

Last, the runtime folder lies in a folder of the account's, which keeps
exchanging the folder's name with a link to a folder of root's holding a
file of the lock's name, while root starts the server again and again:
that file is never touched.

The other way round, a file of root's left where the server, run as the
account, is to write: root's domain log in the account's log folder, as a
hand run by root leaves it before the service takes over. The server says
so once, in its start-up log and on its standard error (the journal),
and in its status, with the line that gives the file to it; given, it
writes there."""

import ctypes
import ftplib
import os
import pwd
import grp
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (EVENT_FILE, OTHER_UID, TICK_SECONDS, DaemonTestCase, fork_as_other,  # noqa: E402
                       free_port, port_listening, read_text, wait_for)

ACCOUNT = OTHER_UID
STARTS = 3
SWAPPED_STARTS = 30
ROOT_TEXT = "ROOT TEXT\n"
RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange_forever(first, second):
    """The account's loop: exchanges the two names until killed."""
    exchange = ctypes.CDLL(None, use_errno=True).renameat2
    a, b = os.fsencode(first), os.fsencode(second)
    while True:
        exchange(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)


class RootOwnFilesTest(DaemonTestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to plant names as another account")
        super().setUp()
        os.chmod(self.root, 0o755)

    def service_env(self):
        env = dict(self.env)
        env["INVOCATION_ID"] = "0123456789abcdef0123456789abcdef"
        return env

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        self.assert_ends(proc, 30)

    def test_the_start_up_log_never_follows_the_accounts_link(self):
        shared = os.path.join(self.root, "shared")
        os.mkdir(shared)
        os.chown(shared, 0, ACCOUNT)
        os.chmod(shared, 0o1775)
        settings = os.path.join(shared, "VeltoDaemon.ini")
        self.give_setup_port(settings)
        # Root's own files beside the settings: a name not there yet could
        # be the account's to make first, and the server would not start.
        for name in ("VeltoRegistry.dat", "VirezIrez.crt", "VirezIrez.key"):
            os.close(os.open(os.path.join(shared, name), os.O_WRONLY | os.O_CREAT, 0o600))
        with open(os.path.join(shared, "VeltoDrives.txt"), "w") as f:
            f.write("C=/\n")
        os.chmod(os.path.join(shared, "VeltoDrives.txt"), 0o600)
        log = os.path.join(shared, "VeltoStartUpLog.txt")
        home = os.path.join(self.root, "account")
        os.mkdir(home, 0o755)
        os.chown(home, ACCOUNT, ACCOUNT)
        stolen = os.path.join(home, "stolen")

        def plant():
            # The account's own file, which root's lines must never reach.
            with open(stolen, "w"):
                pass
            os.chmod(stolen, 0o666)
            while True:
                try:
                    os.symlink(stolen, log)
                except FileExistsError:
                    pass

        planter = fork_as_other(plant)
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(stolen), 10), "the account did not start")
            for start in range(STARTS):
                with self.subTest(start=start):
                    proc = self.start_and_wait_ready(settings, settings=settings, env=self.service_env())
                    try:
                        # The log is cleared while the server runs (as an
                        # administrator may): the account's link takes the
                        # name before the server's last line, "going down".
                        def cleared():
                            if os.path.exists(log) and not os.path.islink(log):
                                os.unlink(log)
                            return wait_for(lambda: os.path.islink(log), 0.5)
                        self.assertTrue(wait_for(cleared, 20), "the account planted no link")
                        self.stop(proc)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                    with open(stolen) as f:
                        self.assertEqual(f.read(), "", "root's start-up lines reached the account's file")
        finally:
            os.kill(planter, signal.SIGKILL)
            os.waitpid(planter, 0)

    def test_the_lock_in_the_accounts_runtime_folder_is_roots_own(self):
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, ACCOUNT, ACCOUNT)
        lock = os.path.join(self.runtime, EVENT_FILE)
        roots = os.path.join(self.root, "roots-file")

        def accounts_file():
            with open(lock, "w") as f:
                f.write("0")
            os.chown(lock, ACCOUNT, ACCOUNT)

        def second_name():
            os.link(roots, lock)

        for name, plant, keeps_open in (("the account's own file, kept open", accounts_file, True),
                                        ("a second name of root's file", second_name, False)):
            with self.subTest(name):
                with open(roots, "w") as f:
                    f.write(ROOT_TEXT)
                os.chmod(roots, 0o644)
                plant()
                held = os.open(lock, os.O_RDWR) if keeps_open else -1
                try:
                    proc = self.start_and_wait_ready()
                    st = os.lstat(lock)
                    self.assertEqual((st.st_uid, st.st_nlink), (0, 1), "the lock is not root's own")
                    if keeps_open:
                        os.pwrite(held, b"1", 0)
                        time.sleep(2 * TICK_SECONDS)
                        self.assertIsNone(proc.poll(), "the account's flag stopped root's server")
                    self.stop(proc)
                    with open(roots) as f:
                        self.assertEqual(f.read(), ROOT_TEXT, "root's file was written through the lock's name")
                finally:
                    if held >= 0:
                        os.close(held)
                    for proc in self.procs:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                    for path in (lock, roots):
                        if os.path.lexists(path):
                            os.unlink(path)

    def test_the_lock_stays_in_the_runtime_folder_the_account_swaps(self):
        accounts = os.path.join(self.root, "account")
        os.mkdir(accounts, 0o755)
        os.chown(accounts, ACCOUNT, ACCOUNT)
        runtime = os.path.join(accounts, "run")
        link = os.path.join(accounts, "link")
        decoys = os.path.join(self.root, "decoys")
        os.mkdir(decoys, 0o700)
        decoy = os.path.join(decoys, EVENT_FILE)
        with open(decoy, "w") as f:
            f.write(ROOT_TEXT)
        before = os.lstat(decoy)
        env = dict(self.env, VELTO_RUNTIME_DIR=runtime)

        # Whose folder the runtime folder is: the account's own may be
        # swapped by it at any time and is refused; root's own, in the
        # account's folder, is used as opened.
        for owner in (ACCOUNT, 0):
            with self.subTest(owner=owner):
                for path in (runtime, link):
                    if os.path.lexists(path):
                        (os.rmdir if not os.path.islink(path) else os.unlink)(path)
                os.mkdir(runtime, 0o700)
                os.chown(runtime, owner, owner)
                os.symlink(decoys, link)
                swapper = fork_as_other(lambda: exchange_forever(runtime, link))
                came_up = 0
                try:
                    for start in range(SWAPPED_STARTS):
                        proc = self.start(env=env)
                        wait_for(lambda: proc.poll() is not None or self.process_id_key() == str(proc.pid), 10)
                        if proc.poll() is None:
                            came_up += 1
                            self.stop(proc)
                        st = os.lstat(decoy)
                        with open(decoy) as f:
                            text = f.read()
                        self.assertEqual((text, st.st_ino, st.st_size, st.st_mtime_ns),
                                         (ROOT_TEXT, before.st_ino, before.st_size, before.st_mtime_ns),
                                         "start %d changed root's file of the lock's name" % start)
                finally:
                    os.kill(swapper, signal.SIGKILL)
                    os.waitpid(swapper, 0)
                if owner == ACCOUNT:
                    self.assertEqual(came_up, 0, "root made its lock in a folder the account may swap")
                    with open(os.path.join(self.root, "stdout-%d.txt" % (len(self.procs) - 1))) as f:
                        self.assertIn("runtime folder %s" % runtime, f.read())
                else:
                    self.assertGreater(came_up, 0, "the server never started in root's own runtime folder")

    def test_roots_log_left_in_the_services_log_folder_is_told_once_with_its_fix(self):
        state = os.path.join(self.root, "state")
        logs = os.path.join(self.root, "log")
        for folder in (state, logs, self.runtime):
            os.mkdir(folder, 0o700)
            os.chown(folder, ACCOUNT, ACCOUNT)
        log = os.path.join(logs, "files.log")
        with open(log, "w") as f:
            f.write("root's hand run\n")
        os.chmod(log, 0o644)
        port = free_port()
        settings = os.path.join(state, "VeltoDaemon.ini")
        fd = os.open(settings, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n" % (self.setup_port, port, log))
        os.chown(settings, ACCOUNT, ACCOUNT)
        with open(os.path.join(state, "VeltoDrives.txt"), "w") as f:
            f.write("C=/\n")
        os.chown(os.path.join(state, "VeltoDrives.txt"), ACCOUNT, ACCOUNT)
        startup = os.path.join(state, "VeltoStartUpLog.txt")
        account, group = pwd.getpwuid(ACCOUNT).pw_name, grp.getgrgid(ACCOUNT).gr_name
        told = ("Log file %s is not written: the server's account %s may not write %s, which is root's (mode 0644); "
                "as root, give it to the server: chown '%s':'%s' '%s'" % (log, account, log, account, group, log))

        notify_path = os.path.join(self.root, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        self.addCleanup(notify.close)
        os.chmod(notify_path, 0o777)  # the account's server reports to it
        notify.setblocking(False)

        def statuses():
            said = []
            while True:
                try:
                    said.append(notify.recv(65536).decode())
                except BlockingIOError:
                    return said

        def run(name):
            if os.path.exists(startup):  # the last run's lines are not this one's
                os.unlink(startup)
            out = open(os.path.join(self.root, name), "wb")
            self.addCleanup(out.close)
            env = dict(self.service_env(), NOTIFY_SOCKET=notify_path)
            proc = subprocess.Popen([self.program, settings], cwd=self.root, env=env, stdout=out,
                                    stderr=subprocess.STDOUT, user=ACCOUNT, group=ACCOUNT, extra_groups=[])
            self.procs.append(proc)
            self.assertTrue(wait_for(lambda: "listening on port number %d," % port in (read_text(startup) or ""),
                                     30), read_text(out.name))
            # Lines for the domain's log: a session comes and goes.
            with ftplib.FTP() as ftp:
                ftp.connect("127.0.0.1", port, timeout=10)
                ftp.quit()
            self.stop(proc)
            return read_text(out.name), statuses()

        journal, said = run("first.txt")
        self.assertEqual(read_text(startup).count(told), 1, read_text(startup))
        self.assertEqual(journal.count(told), 1, journal)
        running = [message for message in said if "STATUS=Running" in message]
        self.assertTrue(running and all(message.endswith("STATUS=Running; " + told) for message in running), said)
        self.assertEqual(read_text(log), "root's hand run\n")
        # The line it named, and the next start writes its log.
        os.chown(log, ACCOUNT, ACCOUNT)
        journal, said = run("second.txt")
        self.assertNotIn("is not written", read_text(startup))
        self.assertNotIn("is not written", journal)
        self.assertIn("READY=1\nSTATUS=Running", said)
        self.assertNotIn("is not written", "".join(said))
        self.assertGreater(len(read_text(log).splitlines()), 1, "the service's lines follow root's")

    def test_a_hand_run_whose_log_folder_is_missing_says_so_once(self):
        # As root by hand where the service was never installed: the log
        # folder a domain names is not there, and the server makes none.
        folder = os.path.join(self.root, "log")
        log = os.path.join(folder, "files.log")
        port = free_port()
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n[DOMAINS]\nDomain1=127.0.0.1||%d|Files|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n" % (self.setup_port, port, log))
        os.chmod(self.settings, 0o600)
        told = ("Log file %s is not written: its folder %s does not exist, and the server makes no folder for a log: "
                "make it, writable by the server's account root, or name a log file in a folder that exists"
                % (log, folder))
        proc = self.start_and_wait_ready()

        def session():
            with ftplib.FTP() as ftp:
                ftp.connect("127.0.0.1", port, timeout=10)
                ftp.quit()
        self.assertTrue(wait_for(lambda: port_listening(port), 30))
        session()
        session()
        self.assertTrue(wait_for(lambda: told in (read_text(self.startup_log) or ""), 30), read_text(self.startup_log))
        self.assertEqual(read_text(self.startup_log).count(told), 1, "told once")
        os.mkdir(folder, 0o755)
        self.assertTrue(wait_for(lambda: session() or os.path.exists(log), 30), "the folder made takes the lines")
        self.stop(proc)


if __name__ == "__main__":
    unittest.main()
