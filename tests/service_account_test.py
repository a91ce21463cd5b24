"""VeltoDaemon as its systemd unit runs it: under an account of its own
whose only privilege is binding ports below 1024, with no new privileges,
its own files in the account's state folder.

ServiceAccountTest runs the server as uid 65534 the way the unit starts it
(the settings file in the state folder named on its command line, systemd's
INVOCATION_ID in its environment), beside a program folder that stays
root's, 0755: it starts, serves, writes its settings, registry file, logs
and start-up log in the state folder, loads its certificate from there,
sends start-up problems to standard error (the journal), and no key that
names a file shows or changes a root-only one. InstalledServiceTest runs
the I switch itself in a mount namespace of the test's own (a private
/etc, /var/lib, /var/log, /run): the account is made, the files of an
earlier install moved to the state folder, the program folder given back
to root, the unit written; the server then runs under that account as the
unit says, with the runtime folder systemd would make, and root's S switch
stops it. Names the account planted first are refused."""

import ftplib
import os
import pty
import queue
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, EVENT_FILE, PERF_BLOCK_NAME, indented_block_after,  # noqa: E402
                       TICK_SECONDS, free_port, port_listening, read_ini, read_text, tls_context, wait_for, wait_until)
from admin_client_test import Driver, ended  # noqa: E402
from admin_pages import next_line  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ACCOUNT = 65534
CAP_NET_BIND_SERVICE = 1 << 10
# Ports below 1024 only root may bind without the capability.
LOW_PORTS = range(900, 1024)
# What the unit grants, for setpriv.
DROP = ["--reuid=%d" % ACCOUNT, "--regid=%d" % ACCOUNT, "--clear-groups",
        "--bounding-set=-all,+net_bind_service", "--inh-caps=-all,+net_bind_service",
        "--ambient-caps=+net_bind_service", "--no-new-privs"]


def why_no_account_run():
    if os.geteuid() != 0:
        return "needs root to run the server as another account"
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return "setpriv not installed"
    try:
        probe = subprocess.run([setpriv, *DROP, "true"], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "setpriv cannot run: %s" % e
    if probe.returncode != 0:
        return "setpriv cannot grant the capability: %s" % probe.stderr.decode(errors="replace").strip()
    return None


def chown_tree(top, uid, gid):
    os.chown(top, uid, gid)
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            os.chown(os.path.join(folder, name), uid, gid, follow_symlinks=False)


def status_fields(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def owner_and_mode(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


def unit_command(unit):
    """The ExecStart words of a unit's text, as systemd reads them."""
    line = next(l for l in unit.splitlines() if l.startswith("ExecStart="))
    return [w.replace("%%", "%").replace("$$", "$") for w in shlex.split(line[len("ExecStart="):])]


class AccountTestCase(DaemonTestCase):
    """A program folder and a state folder as the I switch leaves them,
    and the server started with no more than the unit grants."""

    def setUp(self):
        why = why_no_account_run()
        if why:
            self.skipTest(why)
        super().setUp()
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.setpriv = shutil.which("setpriv")
        self.state = os.path.join(self.root, "state")
        # What systemd sets for every service it starts.
        self.service_env = dict(self.env, INVOCATION_ID="0123456789abcdef0123456789abcdef")

    @property
    def settings(self):
        return os.path.join(self.state, "VeltoDaemon.ini")

    @property
    def startup_log(self):
        return os.path.join(self.state, "VeltoStartUpLog.txt")

    def hand_over(self):
        """The scratch folder becomes the account's; the program folder
        stays root's, 0755, and the state folder is the account's,
        owner-only, as the I switch leaves them."""
        os.makedirs(self.state, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        chown_tree(self.root, ACCOUNT, ACCOUNT)
        os.chown(self.root, 0, 0)
        os.chmod(self.root, 0o711)
        chown_tree(self.bin, 0, 0)
        os.chmod(self.bin, 0o755)
        os.chmod(self.state, 0o700)
        if os.path.exists(self.settings):
            os.chmod(self.settings, 0o600)

    def start_as_account(self, env=None, wrap=()):
        """The server as the unit starts it: its settings file named on the
        command line, in service mode. Standard error apart, as the journal
        takes it."""
        out = open(os.path.join(self.root, "stdout-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        err_path = os.path.join(self.root, "stderr-%d.txt" % len(self.procs))
        err = open(err_path, "wb")
        self.addCleanup(err.close)
        proc = subprocess.Popen([*wrap, self.setpriv, *DROP, self.program, self.settings], cwd=self.root,
                                env=env or self.service_env, stdout=out, stderr=err)
        proc.stderr_path = err_path
        self.procs.append(proc)
        return proc

    def write_tls_settings(self, path, port):
        """Settings with one TLS-capable domain on port."""
        with open(path, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Tls|1|1|0\n" % (self.setup_port, port))

    def assert_tls(self, port, message=None):
        with ftplib.FTP_TLS(context=tls_context()) as ftp:
            ftp.connect("127.0.0.1", port, timeout=20)
            self.assertTrue(ftp.getwelcome().startswith("220"))
            self.assertTrue(ftp.auth().startswith("234"), message)

    def wait_ready(self, proc, port):
        self.assertTrue(wait_until(lambda: self.process_id_key() == str(proc.pid), ends=proc),
                        "the server did not write its process ID into its settings")
        self.assertTrue(wait_until(lambda: port_listening(port), ends=proc),
                        "the domain did not start listening on port %d" % port)


class ServiceAccountTest(AccountTestCase):

    def write(self, path, text, owner=ACCOUNT, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, owner, owner)
        os.chmod(path, mode)

    def lay_out(self):
        os.makedirs(self.state, exist_ok=True)
        self.low_port = free_port(LOW_PORTS)
        self.control_port = free_port()
        self.hidden_port = free_port()
        self.content = bytes(range(256)) * 64
        os.makedirs(os.path.join(self.drive, "bob"))
        os.makedirs(os.path.join(self.drive, "logs"))
        with open(os.path.join(self.drive, "bob", "file.bin"), "wb") as f:
            f.write(self.content)
        keys = ("signon", "signoff", "login", "dirmsg")
        with open(self.settings, "w") as f:
            f.write(
                "[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                "[DOMAINS]\nDomain1=127.0.0.1||%d|Low|1|0|0\nDomain2=127.0.0.1||%d|Control|2|0|0\n"
                "Domain3=127.0.0.1||%d|Hidden|3|0|0\n"
                # Every key that names a file points at a root-only decoy.
                "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=C:\\logs\\ftp.log\n"
                "SignOn=C:\\secret\\signon.txt\nSignOff=C:\\secret\\signoff.txt\n"
                "DirChangeMesFile=C:\\secret\\dirmsg.txt\nUser1=bob|1|0\n"
                "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nLoginMesFile=C:\\secret\\login.txt\n"
                "Access1=C:\\bob|RLP\n"
                # The same keys on files the account (and bob) may read:
                # they show.
                "[Domain2]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=C:\\secret\\decoy.log\n"
                "SignOn=C:\\open\\signon.txt\nSignOff=C:\\open\\signoff.txt\n"
                "DirChangeMesFile=C:\\open\\dirmsg.txt\nUser1=bob|2|0\n"
                "[USER=bob|2]\nPassword=secret\nHomeDir=C:\\bob\nLoginMesFile=C:\\open\\login.txt\n"
                "Access1=C:\\bob|RLP\nAccess2=C:\\open|R\n"
                # A log file in a folder only root may enter.
                "[Domain3]\nLogging=TRUE\nLogfile=C:\\rootonly\\hidden.log\n"
                % (self.setup_port, self.low_port, self.control_port, self.hidden_port))
        for key in keys:
            self.write(os.path.join(self.drive, "open", key + ".txt"), "OPEN-%s\n" % key.upper())
        self.hand_over()
        # Root's files, made after the hand-over: the account must not see
        # or change them.
        self.decoys = {}
        for key in keys + ("decoy",):
            name = key + (".log" if key == "decoy" else ".txt")
            path = os.path.join(self.drive, "secret", name)
            self.write(path, "DECOY-%s\n" % key.upper(), owner=0, mode=0o600)
            self.decoys[path] = os.stat(path)
        self.rootonly = os.path.join(self.drive, "rootonly")
        os.mkdir(self.rootonly, 0o700)

    def session(self, port):
        """Greeting, login, folder change, download and sign-off texts of
        one session as bob."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        self.addCleanup(ftp.close)
        texts = {"signon": ftp.getwelcome(), "login": ftp.login("bob", "secret"),
                 "dirmsg": ftp.cwd(ftp.pwd())}
        chunks = []
        ftp.retrbinary("RETR file.bin", chunks.append)
        texts["download"] = b"".join(chunks)
        texts["signoff"] = ftp.quit()
        return texts

    def test_runs_with_only_the_bind_capability_and_reads_no_root_file(self):
        self.lay_out()
        program_folder = sorted(os.listdir(self.bin))
        proc = self.start_as_account()
        self.wait_ready(proc, self.low_port)

        fields = status_fields(proc.pid)
        self.assertEqual(fields["Uid"], [str(ACCOUNT)] * 4)
        self.assertEqual(fields["Gid"], [str(ACCOUNT)] * 4)
        for caps in ("CapEff", "CapPrm", "CapBnd", "CapAmb"):
            self.assertEqual(int(fields[caps][0], 16), CAP_NET_BIND_SERVICE, caps)
        self.assertEqual(fields["NoNewPrivs"], ["1"])

        low = self.session(self.low_port)
        self.assertEqual(low["download"], self.content)
        for key in ("signon", "login", "dirmsg", "signoff"):
            self.assertNotIn("DECOY", low[key], key)
        # The same keys on files the account may read do show: the decoys
        # above were named right.
        control = self.session(self.control_port)
        for key in ("signon", "login", "dirmsg", "signoff"):
            self.assertIn("OPEN-" + key.upper(), control[key], key)

        log = os.path.join(self.drive, "logs", "ftp.log")
        self.assertTrue(wait_for(lambda: "file.bin" in read_text(log), 10), "the download was not logged")
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 10)

        # Its own files: written by the account, owner-only where they
        # hold secrets.
        settings = os.stat(self.settings)
        self.assertEqual((settings.st_uid, stat.S_IMODE(settings.st_mode)), (ACCOUNT, 0o600))
        written = read_ini(self.settings)["GLOBAL"]
        self.assertIn("LOCALSETUPPASSWORD", written, "the server wrote its settings")
        self.assertNotIn("PROCESSID", written, "and took its process ID out at the end")
        self.assertEqual(os.stat(log).st_uid, ACCOUNT)
        self.assertEqual(os.stat(self.startup_log).st_uid, ACCOUNT)
        self.assertIn("FTP server going down...", read_text(self.startup_log))
        # The program's folder is root's and stays as it was.
        self.assertEqual(sorted(os.listdir(self.bin)), program_folder)
        self.assertEqual(owner_and_mode(self.bin), (0, 0, 0o755))
        # Root's files: as they were.
        for path, before in self.decoys.items():
            after = os.stat(path)
            self.assertEqual((after.st_uid, stat.S_IMODE(after.st_mode), after.st_size, after.st_mtime_ns),
                             (0, 0o600, before.st_size, before.st_mtime_ns), path)
        self.assertEqual(os.listdir(self.rootonly), [])

    def test_certificate_is_taken_from_the_state_folder_and_problems_reach_the_journal(self):
        port = free_port()
        os.makedirs(self.state)
        self.write_tls_settings(self.settings, port)
        self.make_certificate()
        pair = {name: os.path.join(self.root, name) for name in ("VirezIrez.crt", "VirezIrez.key")}
        for name, path in pair.items():
            shutil.move(os.path.join(self.bin, name), path)
        self.hand_over()
        problem = ("PROBLEM: Unable to load the SSL certificate (file VirezIrez.crt in %s) - No SSL support"
                   % self.state)
        cases = (
            # where the pair lies, whether AUTH TLS works
            ("nowhere", None, False),
            ("beside the program only", self.bin, False),
            ("in the state folder", self.state, True),
        )
        for name, folder, tls in cases:
            with self.subTest(name):
                for other in (self.bin, self.state):
                    for file in pair:
                        if os.path.exists(os.path.join(other, file)):
                            os.remove(os.path.join(other, file))
                if folder:
                    for file, source in pair.items():
                        target = os.path.join(folder, file)
                        shutil.copy(source, target)
                        owner = 0 if folder == self.bin else ACCOUNT
                        os.chown(target, owner, owner)
                        os.chmod(target, 0o600 if owner else 0o644)
                proc = self.start_as_account()
                self.wait_ready(proc, port)
                if tls:
                    self.assert_tls(port)
                else:
                    with ftplib.FTP_TLS(context=tls_context()) as ftp:
                        ftp.connect("127.0.0.1", port, timeout=20)
                        with self.assertRaises(ftplib.error_perm):
                            ftp.auth()
                self.signal(proc, signal.SIGTERM)
                self.assert_ends(proc, TICK_SECONDS + 10)
                journal = read_text(proc.stderr_path)
                started = read_text(self.startup_log)
                if tls:
                    self.assertNotIn("PROBLEM", journal)
                    self.assertIn("Loaded SSL/TLS libraries", journal)
                else:
                    self.assertIn(problem, started)
                    self.assertIn(problem, journal, "start-up problems go to the journal too")
                self.assertIn("FTP server going down...", journal)
                self.assertEqual(sorted(os.listdir(self.bin)),
                                 sorted(["VeltoDaemon"] + (list(pair) if folder == self.bin else [])))

    def test_a_settings_file_the_account_cannot_read_is_a_start_up_failure(self):
        """Not ready, no defaults: one line in the journal and status 1."""
        def roots(path):
            with open(path, "w") as f:
                f.write("[GLOBAL]\nLocalSetupPortNo=%d\n" % self.setup_port)
            os.chmod(path, 0o600)

        def accounts(make):
            def plant(path):
                make(path, 0o600)
                os.chown(path, ACCOUNT, ACCOUNT)
            return plant

        cases = (
            # (what, plant at the settings file's name, the cause, errno)
            ("root's owner-only file", roots, "Permission denied", 13),
            ("a folder", accounts(os.mkdir), "it is not a regular file", 21),
            ("a named pipe", accounts(os.mkfifo), "it is not a regular file", 21),
        )
        notify = "@velto-unreadable-%d" % os.getpid()
        for what, plant, cause, error in cases:
            with self.subTest(what):
                shutil.rmtree(self.state, ignore_errors=True)
                os.makedirs(self.state)
                self.hand_over()
                plant(self.settings)
                with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
                    manager.bind("\0" + notify[1:])
                    manager.settimeout(10)
                    proc = self.start_as_account(env=dict(self.service_env, NOTIFY_SOCKET=notify))
                    self.assert_ends(proc, 10, status=1)
                    self.assertEqual(manager.recv(4096).decode(), "STATUS=Starting")
                    self.assertEqual(manager.recv(4096).decode(),
                                     "STOPPING=1\nSTATUS=Stopped (error %d)\nERRNO=%d" % (error, error),
                                     "no READY=1 before it")
                self.assertEqual(read_text(proc.stderr_path),
                                 "VeltoDaemon: cannot read the settings file %s: %s\n" % (self.settings, cause))
                self.assertEqual(sorted(os.listdir(self.state)), ["VeltoDaemon.ini"], "nothing made")
                self.assertFalse(os.path.exists(os.path.join(self.runtime, EVENT_FILE)))

    def test_a_port_below_1024_refused_for_lack_of_the_right_says_so(self):
        port = free_port(LOW_PORTS)
        os.makedirs(self.state)
        self.write_tls_settings(self.settings, port)
        self.hand_over()
        no_right = [self.setpriv, "--reuid=%d" % ACCOUNT, "--regid=%d" % ACCOUNT, "--clear-groups",
                    "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs"]
        proc = subprocess.Popen([*no_right, self.program, self.settings], cwd=self.root, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        said = "SERVER IS NOT LISTENING: the system refused this account port number %d (ports below 1024 " \
               "need root or the capability CAP_NET_BIND_SERVICE)" % port
        self.assertTrue(wait_for(lambda: os.path.exists(self.startup_log) and said in read_text(self.startup_log),
                                 20), "the start-up log says why")
        self.assertNotIn("network down", read_text(self.startup_log))
        self.signal(proc, signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 10)

    def test_a_hand_run_on_the_services_settings_file_finds_its_pair_and_log_there(self):
        """Whoever starts it, the server keeps its own files beside the
        settings file it runs on: run by hand on the service's file it
        loads the service's pair and writes the service's start-up log;
        only the journal copy belongs to the service manager's start."""
        port = free_port()
        os.makedirs(self.state)
        self.write_tls_settings(self.settings, port)
        self.make_certificate()
        for name in ("VirezIrez.crt", "VirezIrez.key"):
            shutil.move(os.path.join(self.bin, name), os.path.join(self.state, name))
        self.hand_over()
        # The README's hand run keeps the shell's umask unless it is set
        # as the unit sets it: "(umask 077 && setpriv ...)".
        umask = ("sh", "-c", 'umask 077 && exec "$0" "$@"')
        for name, env, journal, wrap in (("by hand", self.env, False, ()),
                                         ("by hand with the unit's umask", self.env, False, umask),
                                         ("by the service manager", None, True, ())):
            with self.subTest(name):
                if os.path.exists(self.startup_log):
                    os.remove(self.startup_log)
                proc = self.start_as_account(env=env, wrap=wrap)
                self.wait_ready(proc, port)
                self.assert_tls(port, "the pair beside the settings file is loaded")
                self.signal(proc, signal.SIGTERM)
                self.assert_ends(proc, TICK_SECONDS + 10)
                self.assertIn("Loaded SSL/TLS libraries", read_text(self.startup_log))
                self.assertNotIn("PROBLEM", read_text(self.startup_log))
                self.assertEqual(sorted(os.listdir(self.bin)), ["VeltoDaemon"], "nothing beside the program")
                self.assertEqual("Loaded SSL/TLS libraries" in read_text(proc.stderr_path), journal)
                if wrap:
                    self.assertEqual(os.stat(self.startup_log).st_mode & 0o077, 0, "the account's alone")


class NamespaceTestCase(AccountTestCase):
    """The programs on this machine as they would run on a real one, inside a
    mount namespace of the test's own: a private copy of /etc (useradd
    writes there, the unit goes there), empty /var/lib, /var/log, /run and
    /dev/shm. systemd does not run in it; the test does its part (the
    runtime folder) as the unit asks."""

    SETUP = ("set -e; cp -a /etc \"$1/etc\"; mount --bind \"$1/etc\" /etc; "
             "mount -t tmpfs -o mode=0755 tmpfs /var/lib; "
             "mount -t tmpfs -o mode=0755 tmpfs /var/log; mount -t tmpfs -o mode=0755 tmpfs /run; "
             "mount -t tmpfs -o mode=1777 tmpfs /dev/shm; touch \"$1/ready\"; exec sleep 600")

    def setUp(self):
        super().setUp()
        for tool in ("unshare", "nsenter", "useradd"):
            if not shutil.which(tool):
                self.skipTest(tool + " not installed")
        os.mkdir(os.path.join(self.root, "ns"), 0o700)
        holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", self.SETUP,
                                   "sh", os.path.join(self.root, "ns")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(holder)
        if not wait_for(lambda: os.path.exists(os.path.join(self.root, "ns", "ready")) or holder.poll() is not None,
                        20) or holder.poll() is not None:
            self.skipTest("no mount namespace here: %s" % holder.stderr.read().decode(errors="replace").strip())
        self.addCleanup(holder.stderr.close)
        self.holder = holder.pid
        # The account made below must reach the program's folder.
        os.chmod(self.root, 0o711)
        # Nothing names the unit, runtime or state folder: each takes its default.
        self.env = {k: v for k, v in self.env.items()
                    if k not in ("VELTO_RUNTIME_DIR", "VELTO_UNIT_DIR", "VELTO_STATE_DIR")}
        self.service_env = dict(self.env, INVOCATION_ID="0123456789abcdef0123456789abcdef")
        self.state = self.inside("/var/lib/velto")

    def inside(self, path):
        """A path as the namespace sees it."""
        return "/proc/%d/root%s" % (self.holder, path)

    def enter(self):
        return ["nsenter", "--target", str(self.holder), "--mount", "--"]

    def use_standin_systemctl(self):
        """systemctl in the namespace is tests/standin_systemctl.py, which runs
        the unit's command line as its account; the service it started ends
        with the test (end_service)."""
        self.standin = os.path.join(self.root, "systemctl")
        os.mkdir(self.standin, 0o700)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_systemctl.py")
        for command in (["mkdir", "-p", "/run/systemd/system"], ["mount", "--bind", script, "/usr/bin/systemctl"]):
            subprocess.run([*self.enter(), *command], check=True, timeout=20)
        self.addCleanup(self.end_service)

    def install(self, env=None):
        return subprocess.run([*self.enter(), self.program, "/I"], cwd=self.root, env=env or self.env, timeout=60,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def account(self):
        """The account's passwd fields in the namespace, or None."""
        with open(self.inside("/etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == "velto":
                    return fields
        return None

    def make_account_as_before(self):
        """The account as an earlier I switch made it; its uid and gid."""
        subprocess.run([*self.enter(), "useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", "velto"], check=True, timeout=30)
        account = self.account()
        return int(account[2]), int(account[3])

    def lay_out_as_before(self, uid, gid, names):
        """The program folder as an earlier I switch left it: root's, shared
        sticky with the account's group, the named files the account's,
        owner-only. Their texts."""
        os.chown(self.bin, 0, gid)
        os.chmod(self.bin, 0o1775)
        texts = {}
        for name in names:
            path = os.path.join(self.bin, name)
            if not os.path.exists(path):
                with open(path, "w") as f:
                    f.write("%s of the earlier install\n" % name)
            os.chown(path, uid, gid)
            os.chmod(path, 0o600)
            with open(path, "rb") as f:
                texts[name] = f.read()
        return texts

    def start_as_the_unit_says(self, uid, gid):
        """The server started with the unit's own command line, as the
        account, in service mode, after systemd's part: the runtime folder
        (nothing names it), the account, the one capability."""
        subprocess.run([*self.enter(), "install", "-d", "-m", "0700", "-o", str(uid), "-g", str(gid),
                        "/run/velto"], check=True, timeout=20)
        with open(self.inside("/etc/systemd/system/Velto.service")) as f:
            command = unit_command(f.read())
        drop = ["--reuid=%d" % uid, "--regid=%d" % gid] + DROP[2:]
        out = open(os.path.join(self.root, "stdout-server-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        server = subprocess.Popen([*self.enter(), self.setpriv, *drop, *command], cwd=self.root,
                                  env=self.service_env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(server)
        return server

    @property
    def settings_beside(self):
        return os.path.join(self.bin, "VeltoDaemon.ini")


class InstalledServiceTest(NamespaceTestCase):
    """The I switch."""

    def test_install_moves_an_earlier_layout_and_the_server_runs_as_the_unit_says(self):
        port = free_port(LOW_PORTS)
        uid, gid = self.make_account_as_before()
        self.write_tls_settings(self.settings_beside, port)
        self.make_certificate()
        moved = ("VeltoDaemon.ini", "VeltoRegistry.dat", "VeltoStartUpLog.txt", "VirezIrez.crt", "VirezIrez.key")
        texts = self.lay_out_as_before(uid, gid, moved + ("qt6.conf",))
        notes = os.path.join(self.bin, "notes.txt")
        with open(notes, "w") as f:
            f.write("root's\n")
        os.chmod(notes, 0o644)
        os.chmod(self.program, 0o755)

        done = self.install()
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
        for text in ["The service runs as the existing account velto (uid %d)" % uid,
                     "The program's folder %s is root's again (root:root, 0755)" % self.bin,
                     "The state folder /var/lib/velto is velto's, owner-only",
                     "Left %s/qt6.conf where it is: it belongs to velto" % self.bin,
                     "The log folder /var/log/velto", "Wrote /etc/systemd/system/Velto.service",
                     "systemd does not run here",
                     "FTPS (AUTH TLS) needs the certificate /var/lib/velto/VirezIrez.crt"] + [
                "Moved %s/%s to /var/lib/velto/%s, velto's, owner-only." % (self.bin, name, name)
                for name in moved]:
            self.assertIn(text, done.stdout)
        self.assertNotIn("There is none yet", done.stdout, "the pair is there")

        self.assertEqual(owner_and_mode(self.bin), (0, 0, 0o755), "root's folder again")
        self.assertEqual(owner_and_mode(self.state), (uid, gid, 0o700))
        for name in moved:
            self.assertFalse(os.path.lexists(os.path.join(self.bin, name)), name)
            path = os.path.join(self.state, name)
            self.assertEqual(owner_and_mode(path), (uid, gid, 0o600), name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), texts[name], name)
        self.assertEqual(owner_and_mode(self.program), (0, 0, 0o755), "the program stays root's")
        self.assertEqual(owner_and_mode(notes), (0, 0, 0o644))
        self.assertEqual(owner_and_mode(os.path.join(self.bin, "qt6.conf")), (uid, gid, 0o600), "reported, kept")
        self.assertEqual(owner_and_mode(self.inside("/var/log/velto")), (uid, gid, 0o700))
        with open(self.inside("/etc/systemd/system/Velto.service")) as f:
            unit = f.read()
        for line in ("User=velto", "Group=velto", "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                     "NoNewPrivileges=yes", "RuntimeDirectory=velto", "StateDirectory=velto",
                     "StateDirectoryMode=0700", "ProtectSystem=full", "UMask=0077"):
            self.assertIn("\n" + line + "\n", unit)
        self.assertEqual(unit_command(unit), [self.program, "/var/lib/velto/VeltoDaemon.ini"])

        again = self.install()
        self.assertEqual((again.returncode, again.stderr), (0, ""), again.stdout)
        self.assertIn("existing account velto (uid %d)" % uid, again.stdout)
        for text in ("Moved", "root's again"):
            self.assertNotIn(text, again.stdout, "nothing left to do")

        server = self.start_as_the_unit_says(uid, gid)
        self.wait_ready(server, port)
        self.assert_tls(port, "the moved pair is loaded")
        self.assertTrue(os.path.exists(self.inside("/run/velto/" + EVENT_FILE)),
                        "the lock lies in the folder systemd made for the account")
        self.assertEqual(os.stat(self.inside("/dev/shm/" + PERF_BLOCK_NAME)).st_uid, uid,
                         "the block keeps the name the tray and VeltoAdmin look for")
        self.assertIn("LOCALSETUPPASSWORD", read_ini(self.settings)["GLOBAL"], "the server wrote its settings")
        self.assertEqual(owner_and_mode(self.settings), (uid, gid, 0o600))
        self.assertIn("Loaded SSL/TLS libraries", read_text(self.startup_log))
        self.assertEqual(sorted(os.listdir(self.bin)), ["VeltoDaemon", "VeltoService.handed", "notes.txt", "qt6.conf"],
                         "the server wrote nothing beside its program (the install keeps its record there)")

        # Root's S switch finds the service's server in its runtime folder.
        stop = subprocess.run([*self.enter(), self.program, "/S"], env=self.env, cwd=self.root, timeout=20,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(stop.returncode, 0)
        self.assert_ends(server, TICK_SECONDS + 10)

    def test_install_refuses_names_the_account_planted_first(self):
        uid, gid = self.make_account_as_before()
        decoy = os.path.join(self.root, "decoy")
        unit = self.inside("/etc/systemd/system/Velto.service")

        def beside(name):
            return os.path.join(self.bin, name)

        def plant_link(path, target):
            os.symlink(target, path)
            os.lchown(path, uid, gid)

        def plant_fifo(path):
            os.mkfifo(path, 0o600)
            os.chown(path, uid, gid)

        def plant_foreign(path):
            with open(path, "w") as f:
                f.write("someone else's\n")
            os.chown(path, 12345, 12345)

        def plant_in_state():
            os.mkdir(self.state, 0o700)
            os.chown(self.state, uid, gid)
            plant_link(os.path.join(self.state, "VeltoDaemon.ini"), decoy)

        def plant_roots_and_link_in_state():
            os.chown(self.bin, 0, 0)
            os.chmod(self.bin, 0o755)
            with open(beside("VeltoDaemon.ini"), "w") as f:
                f.write("root's settings\n")
            os.chmod(beside("VeltoDaemon.ini"), 0o600)
            plant_in_state()

        cases = (
            # name, what the account (or someone) planted, the refusal, the file that must stay beside
            ("a link beside the program", lambda: plant_link(beside("VirezIrez.key"), decoy),
             "%s is a symbolic link" % beside("VirezIrez.key"), None),
            ("a hard link beside the program", lambda: os.link(decoy, beside("VeltoDaemon.ini")),
             "%s has other names (hard links)" % beside("VeltoDaemon.ini"), None),
            ("another account's file", lambda: plant_foreign(beside("VeltoRegistry.dat")),
             "%s belongs to another account (uid 12345)" % beside("VeltoRegistry.dat"), "VeltoRegistry.dat"),
            ("a FIFO beside the program", lambda: plant_fifo(beside("VeltoStartUpLog.txt")),
             "%s is not a regular file" % beside("VeltoStartUpLog.txt"), None),
            ("a name in the state folder", plant_in_state,
             "/var/lib/velto/VeltoDaemon.ini is there already and is not replaced", "VeltoDaemon.ini"),
            # Root's own settings in a folder root alone writes would be
            # copied: never onto what the account made first.
            ("root's settings, a link at the state-folder name", plant_roots_and_link_in_state,
             "/var/lib/velto/VeltoDaemon.ini is there already and is not replaced", "VeltoDaemon.ini"),
        )
        for name, plant, refusal, stays in cases:
            with self.subTest(name):
                for entry in os.listdir(self.bin):
                    if entry != "VeltoDaemon":
                        os.remove(beside(entry))
                shutil.rmtree(self.state, ignore_errors=True)
                if os.path.exists(unit):
                    os.remove(unit)
                with open(decoy, "w") as f:
                    f.write("root's\n")
                os.chmod(decoy, 0o644)
                self.lay_out_as_before(uid, gid, ["VeltoDaemon.ini"] if name == "a name in the state folder" else [])
                plant()
                done = self.install()
                self.assertIn(refusal, done.stderr, done.stdout)
                self.assertFalse(os.path.exists(unit), "no unit for a half-made install")
                self.assertEqual(owner_and_mode(decoy), (0, 0, 0o644))
                with open(decoy) as f:
                    self.assertEqual(f.read(), "root's\n")
                if stays:
                    self.assertTrue(os.path.isfile(beside(stays)), "left where it was")
                    self.assertFalse(os.path.lexists(beside(stays) + ".before-service"), "not set aside")
                self.assertEqual(owner_and_mode(self.bin), (0, 0, 0o755), "given back to root all the same")

    def test_a_refused_install_leaves_roots_files_under_their_names(self):
        uid, gid = self.make_account_as_before()
        names = ("VeltoDaemon.ini", "VeltoRegistry.dat", "VeltoStartUpLog.txt", "VirezIrez.crt", "VirezIrez.key")
        unit = self.inside("/etc/systemd/system/Velto.service")
        logs = self.inside("/var/log/velto")

        def text(name, whose):
            # The settings differ in a key an administrator sets; the
            # other files by their bytes.
            return "[GLOBAL]\nBy=%s\n" % whose if name.endswith(".ini") else "%s %s\n" % (whose, name)

        def in_state(name):
            def plant():
                os.mkdir(self.state, 0o700)
                os.chown(self.state, uid, gid)
                with open(os.path.join(self.state, name), "w") as f:
                    f.write(text(name, "an earlier install"))
                os.chown(os.path.join(self.state, name), uid, gid)
            return plant

        def at_log_folder():
            with open(logs, "w") as f:
                f.write("not a folder\n")

        # What was planted, what the refusal says, what the report says of
        # root's files.
        # A service's file of before that differs from root's, with no
        # record of what either was given: both stay, and the refusal gives
        # the line that keeps each. A log is never asked about.
        cases = [("%s in the state folder" % name, in_state(name),
                  "%s (root's) and /var/lib/velto/%s (the service's) both changed since the service was last given%s: "
                  "to keep the service's, run: mv -n '%s' '%s.before-service'; to give the service root's, run: "
                  "runuser -u velto -- mv -n '/var/lib/velto/%s' '/var/lib/velto/%s.service-earlier-"
                  % (os.path.join(self.bin, name), name,
                     " ([GLOBAL] By is \"root's\" in root's, \"an earlier install\" in the service's)"
                     if name.endswith(".ini") else "",
                     os.path.join(self.bin, name), os.path.join(self.bin, name), name, name),
                  "Nothing was moved or set aside")
                 for name in names if name != "VeltoStartUpLog.txt"]
        cases.append(("a file at the log folder's name", at_log_folder, "cannot make the log folder /var/log/velto",
                      "Put root's %s back under its name" % os.path.join(self.bin, "VeltoDaemon.ini")))
        os.chown(self.bin, 0, 0)
        os.chmod(self.bin, 0o755)
        for what, plant, refusal, said in cases:
            with self.subTest(what):
                for entry in os.listdir(self.bin):
                    if entry != "VeltoDaemon":
                        os.remove(os.path.join(self.bin, entry))
                shutil.rmtree(self.state, ignore_errors=True)
                for path in (unit, logs):
                    if os.path.isfile(path):
                        os.remove(path)
                for name in names:
                    with open(os.path.join(self.bin, name), "w") as f:
                        f.write(text(name, "root's"))
                    os.chmod(os.path.join(self.bin, name), 0o600)
                plant()
                done = self.install()
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(refusal, done.stderr)
                self.assertIn(said, done.stdout + done.stderr)
                self.assertFalse(os.path.exists(unit), "no unit for a refused install")
                for name in names:
                    path = os.path.join(self.bin, name)
                    with open(path) as f:
                        self.assertEqual(f.read(), text(name, "root's"), "root's file under its name")
                    self.assertEqual(owner_and_mode(path), (0, 0, 0o600))
                    self.assertFalse(os.path.lexists(path + ".before-service"), "nothing left aside")
                copies = [n for n in os.listdir(self.state) if not n.startswith("left")] \
                    if os.path.isdir(self.state) else []
                for name in copies:
                    with open(os.path.join(self.state, name)) as f:
                        self.assertEqual(f.read(), text(name, "an earlier install"), "no copy of root's stays")

    def test_the_readmes_hand_run_after_the_install_tells_where_the_settings_went(self):
        os.chown(self.bin, 0, 0)
        os.chmod(self.bin, 0o755)
        self.give_setup_port(self.settings_beside)
        with open(self.settings_beside, encoding="latin-1") as f:
            roots = f.read()
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        aside = self.settings_beside + ".before-service"
        # The program's settings went to the service: root's file is set
        # aside, and the installed unit runs this program. Each tells.
        for what in ("root's file set aside", "the installed unit runs this program"):
            with self.subTest(what):
                if what.startswith("the installed"):
                    os.rename(aside, aside + ".kept")
                ran = subprocess.run([*self.enter(), self.program, "/V"], cwd=self.root, env=self.env, timeout=20,
                                     capture_output=True, text=True)
                self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
                self.assertIn("VeltoDaemon: The settings of this program went to the service Velto when it was "
                              "installed: it runs on /var/lib/velto/VeltoDaemon.ini", ran.stderr)
                for line in ("systemctl status Velto", "journalctl -u Velto", "systemctl stop Velto",
                             "setpriv --reuid='velto'"):
                    self.assertIn(line, ran.stderr)
                self.assertEqual(("root's earlier file is " + aside) in ran.stderr, what.startswith("root's"))
                self.assertFalse(os.path.lexists(self.settings_beside), "no new settings file beside the program")
        os.rename(aside + ".kept", aside)
        with open(aside, encoding="latin-1") as f:
            self.assertEqual(f.read(), roots)
        # Nothing stops the next install.
        again = self.install()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)

    def test_the_certificate_line_install_prints_makes_a_pair_the_service_loads(self):
        port = free_port()
        self.write_tls_settings(self.settings_beside, port)
        done = self.install()
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
        self.assertIn("There is none yet", done.stdout)
        # Root's settings in a folder root alone wrote go with the service.
        self.assertIn("Copied root's %s to %s, velto's, owner-only; root's file is now %s.before-service." %
                      (self.settings_beside, "/var/lib/velto/VeltoDaemon.ini", self.settings_beside), done.stdout)
        account = self.account()
        uid, gid = int(account[2]), int(account[3])
        self.assertEqual(owner_and_mode(self.settings), (uid, gid, 0o600))
        line = next(l for l in done.stdout.splitlines() if l.startswith("  runuser "))
        made = subprocess.run([*self.enter(), "sh", "-c", line], capture_output=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        for name in ("VirezIrez.crt", "VirezIrez.key"):
            self.assertEqual(owner_and_mode(os.path.join(self.state, name))[:2], (uid, gid), name)
        self.assertEqual(owner_and_mode(os.path.join(self.state, "VirezIrez.key"))[2] & 0o077, 0,
                         "nobody else reads the key")
        server = self.start_as_the_unit_says(uid, gid)
        self.wait_ready(server, port)
        self.assert_tls(port)
        self.signal(server, signal.SIGTERM)
        self.assert_ends(server, TICK_SECONDS + 10)

    def test_install_follows_no_link_planted_beside_the_program(self):
        decoy = os.path.join(self.root, "decoy")
        with open(decoy, "w") as f:
            f.write("root's\n")
        os.chmod(decoy, 0o644)
        os.symlink(decoy, os.path.join(self.bin, "VirezIrez.key"))
        done = self.install()
        self.assertEqual(done.returncode, 1, "a refused install fails")
        self.assertIn("VirezIrez.key is a symbolic link", done.stderr)
        st = os.stat(decoy)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o644))
        self.assertFalse(os.path.exists(self.inside("/etc/systemd/system/Velto.service")),
                         "no unit for a half-made install")


class ServiceTickTest(NamespaceTestCase):
    """VeltoAdmin's "Start automatically (system service)" on a server root
    runs from its root-only program folder on root's settings, through a
    stand-in systemctl (tests/standin_systemctl.py) that runs the unit's
    command line as the unit's account."""

    def setUp(self):
        super().setUp()
        self.use_standin_systemctl()
        self.port = free_port(LOW_PORTS)
        self.write_tls_settings(self.settings_beside, self.port)
        os.chmod(self.settings_beside, 0o600)
        self.make_certificate()
        self.driver = Driver(self, self.bin, wrap=self.enter(), env=dict(self.env, STANDIN_SYSTEMCTL=self.standin))
        started = self.driver("local-start")
        self.assertTrue(started["started"], started)
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "root's server serves its domain")
        self.root_pid = int(self.process_id_key(self.settings_beside))
        self.addCleanup(self.end, self.root_pid)
        # Whatever server runs on root's settings at the end (one started again).
        self.addCleanup(lambda: self.end(int(self.process_id_key(self.settings_beside) or 0)))

    def end(self, pid):
        if pid <= 0:
            return
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    def end_service(self):
        try:
            with open(os.path.join(self.standin, "pid")) as f:
                self.end(int(f.read()))
        except (OSError, ValueError):
            pass

    def test_the_tick_keeps_every_domain_and_the_administration_port(self):
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertEqual(done["failure"], "")
        uid, gid = int(self.account()[2]), int(self.account()[3])
        for name in ("VeltoDaemon.ini", "VirezIrez.crt", "VirezIrez.key"):
            self.assertIn("Copied root's %s/%s to /var/lib/velto/%s, velto's, owner-only; root's file is now "
                          "%s/%s.before-service." % (self.bin, name, name, self.bin, name), done["report"])
            self.assertEqual(owner_and_mode(os.path.join(self.state, name)), (uid, gid, 0o600), name)
        aside = self.settings_beside + ".before-service"
        self.assertEqual(owner_and_mode(aside), (0, 0, 0o600), "root's own file, set aside")
        for section, key in (("GLOBAL", "LOCALSETUPPASSWORD"), ("DOMAINS", "DOMAIN1")):
            self.assertEqual(read_ini(aside)[section][key], read_ini(self.settings)[section][key],
                             "the service has what root's server left")
        self.assertFalse(os.path.lexists(self.settings_beside))
        self.assertTrue(wait_for(lambda: ended(self.root_pid), 20), "root's server stopped")

        with open(os.path.join(self.standin, "pid")) as f:
            service = int(f.read())
        self.assertEqual(status_fields(service)["Uid"][0], str(uid), "the service runs as its account")
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain is served again")
        self.assert_tls(self.port, "the pair went with the settings")
        self.assertTrue(port_listening(self.setup_port), "the administration port stays")
        settings = read_ini(self.settings)
        self.assertEqual(settings["GLOBAL"]["LOCALSETUPPORTNO"], str(self.setup_port))
        self.assertIn("DOMAIN1", settings["DOMAINS"])

    def give_bob_a_home_on_the_drive(self):
        """With root's server stopped: root's settings get bob, whose home
        C:\\bob lies on the drive table root's first start made (the test's
        drive folder, not /), with a file in it."""
        self.driver("local-stop")
        self.assertTrue(wait_for(lambda: not self.daemons_running(), 20), "root's server stopped")
        with open(os.path.join(self.bin, "VeltoDrives.txt")) as f:
            self.assertIn("C=%s\n" % self.drive, f.read(), "made at the first start from VELTO_DRIVES")
        self.content = b"bob's file, through the table of the settings\n"
        os.makedirs(os.path.join(self.drive, "bob"), exist_ok=True)
        with open(os.path.join(self.drive, "bob", "file.txt"), "wb") as f:
            f.write(self.content)
        with open(self.settings_beside, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Low|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RLP\n"
                    % (self.setup_port, self.port))
        os.chmod(self.settings_beside, 0o600)

    def assert_serves_bobs_file(self, what):
        self.assertTrue(wait_until(lambda: port_listening(self.port)), what + ": the domain listens")
        got = []
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.port, timeout=20)
            ftp.login("bob", "secret")
            ftp.retrbinary("RETR file.txt", got.append)
        self.assertEqual(b"".join(got), self.content, what)

    def test_veltoadmins_restarts_serve_the_drive_table_of_the_settings(self):
        """VeltoAdmin runs with a VELTO_DRIVES of its own that differs from
        the table root's server was first started with: the server it starts,
        the one it starts again after a refused service start, and the one
        it starts again after the tick is cleared each serve the table kept
        beside the settings, so bob's home shows the same file."""
        self.give_bob_a_home_on_the_drive()
        drives = os.path.join(self.bin, "VeltoDrives.txt")
        self.driver.close()
        other = Driver(self, self.bin, wrap=self.enter(),
                       env=dict(self.env, VELTO_DRIVES="C=/", STANDIN_SYSTEMCTL=self.standin))
        served = self.assert_serves_bobs_file

        started = other("local-start")
        self.assertTrue(started["started"], started)
        served("started from VeltoAdmin")
        with open(os.path.join(self.standin, "refuse"), "w"):
            pass
        done = other("local-install")
        self.assertFalse(done["installed"], done)
        self.assertIn("The server runs as before", done["failure"])
        served("after the refused service start")
        os.remove(os.path.join(self.standin, "refuse"))
        done = other("local-install")
        self.assertTrue(done["installed"], done)
        with open(os.path.join(self.state, "VeltoDrives.txt")) as f:
            self.assertIn("C=%s\n" % self.drive, f.read(), "the install carries the table")
        done = other("local-remove")
        self.assertTrue(done["removed"], done)
        with open(drives) as f:
            self.assertIn("C=%s\n" % self.drive, f.read(), "root's table is back")
        served("after the tick was cleared")

    def test_each_printed_line_for_a_run_by_hand_serves_the_drive_table_of_the_settings(self):
        """The lines a start prints after /I and root's refusal of the
        service's settings print, the README's setpriv line, and its lines
        that take the service back and give it again, each run as printed
        through sh, with no VELTO_DRIVES: every server they start serves bob's
        home on the drive table beside its settings, and his file reads the
        same."""
        self.give_bob_a_home_on_the_drive()
        readme, env = self.readme(), self.by_hand_env()
        done = self.install(env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        def said(args, marker):
            ran = subprocess.run([*self.enter(), self.program, *args], cwd=self.root, env=env, timeout=30,
                                 capture_output=True, text=True)
            self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
            line = next((l for l in ran.stderr.splitlines() if marker in l), None)
            self.assertIsNotNone(line, ran.stderr)
            return line[line.index(marker) + len(marker):]

        def run(lines, what, settings):
            proc, server = self.run_until_serving(lines, what, settings)
            self.assert_serves_bobs_file(what)
            return proc, server

        hand_runs = (
            ("the line a start prints after /I", said([], "as its account, once it is stopped: ")),
            ("the line of root's refusal", said(["/var/lib/velto/VeltoDaemon.ini"],
                                                "or run it by hand as its account: ")),
            ("the README's setpriv line", "\n".join(indented_block_after(readme, "would not listen):"))),
        )
        for what, line in hand_runs:
            with self.subTest(what):
                # As systemd leaves it once the service has stopped: no
                # runtime folder.
                subprocess.run([*self.enter(), "rm", "-rf", "/run/velto"], check=True, timeout=20)
                proc, server = run([line], what, self.settings)
                self.assertEqual(status_fields(server)["Uid"][0], self.account()[2], "as the service's account")
                os.kill(server, signal.SIGTERM)
                self.assert_ends(proc, TICK_SECONDS + 10)

        def take_it_back(what):
            server = self.take_back_by_hand(what)
            self.assert_serves_bobs_file(what)
            return server

        def give_again(what, changed=None):
            """The README's lines that give the service again; with changed,
            both sides change the same key first, and the printed lines
            that give the service root's are run as printed."""
            self.stop_roots_server_by_hand()
            if changed:
                self.set_changed(self.settings, "SERVICE-" + changed)
                self.set_changed(self.settings_beside, "ROOT-" + changed)
            first = self.install_by_hand()
            told = first.stdout + first.stderr
            if not changed:
                # Root's server ran in between: its bookkeeping and its log ask nothing.
                self.assertEqual(first.returncode, 0, told)
                self.assertIn("Kept the service's /var/lib/velto/VeltoDaemon.ini: what an administrator set in it "
                              "is the same as in root's", told)
                self.assertNotIn("mv -n", told)
            else:
                self.assertNotEqual(first.returncode, 0, told)
                self.assertIn("both changed since the service was last given ([Changed] By is \"ROOT-%s\" in root's, "
                              "\"SERVICE-%s\" in the service's)" % (changed, changed), told)
                self.assertNotIn("VeltoStartUpLog.txt (root's)", told)
                self.give_roots_by_the_printed_line(told)
                again = self.install_by_hand()
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertEqual(read_ini(self.settings)["CHANGED"]["BY"], "ROOT-" + changed, "root's is served")
            self.start_service_by_hand(what)
            self.assert_serves_bobs_file(what)

        with self.subTest("the service, then the README's lines that take it back and give it again"):
            started = subprocess.run([*self.enter(), "systemctl", "start", "Velto"], env=env, timeout=60)
            self.assertEqual(started.returncode, 0)
            self.assert_serves_bobs_file("the service")
            take_it_back("root's server after the take-back")
            give_again("the service given again")
        for turn in ("1", "2"):
            with self.subTest("by hand, both sides changed, root's given, round " + turn):
                subprocess.run([*self.enter(), "systemctl", "stop", "Velto"], env=env, timeout=60, check=True)
                take_it_back("root's server, round " + turn)
                give_again("the service with root's settings, round " + turn, turn)
        kept = [n for n in os.listdir(self.state) if n.startswith("VeltoDaemon.ini.service-earlier-")]
        self.assertEqual(len(kept), 2, "each round keeps the service's under a name of its own: %r" % kept)

    def readme(self):
        """The README as an administrator of this test's program folder
        reads it."""
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            return f.read().replace("/opt/velto", self.bin)

    def readme_steps(self):
        """The README's lines that take the service back by hand (the
        block, its last line root's server) and that give it again: stop
        root's server, install, start the service."""
        readme = self.readme()
        stop, install, start = re.search(r"By hand, stop root's server \(`([^`]+)`\),\s+run `([^`]+)` on a "
                                         r"terminal, answer its question where\s+both sides changed a key, and "
                                         r"`([^`]+)`", readme).groups()
        return {"take back": indented_block_after(readme, "`%s` the program's folder:" % self.bin),
                "stop": stop, "install": install, "start": start}

    def by_hand_env(self):
        """A root shell's environment for the README's lines: no drive
        table named, systemctl the stand-in."""
        if getattr(self, "hand_env", None) is None:
            env = {k: v for k, v in self.env.items() if k != "VELTO_DRIVES"}
            env["STANDIN_SYSTEMCTL"] = self.standin
            # Without /run/velto of its own the account's server keeps its lock
            # in TMPDIR: one of this test's, apart from other tests' accounts.
            env["TMPDIR"] = os.path.join(self.root, "tmp")
            os.mkdir(env["TMPDIR"])
            os.chmod(env["TMPDIR"], 0o1777)
            self.hand_env = env
            # Whatever server a failed step leaves on the service's settings.
            self.addCleanup(lambda: self.end(int(self.process_id_key() or 0)))
        return self.hand_env

    def shell(self, line, typed=None):
        """line run by root's shell in the namespace, with typed (where
        given) on its terminal, else no input; what it said."""
        if typed is None:
            return subprocess.run([*self.enter(), "sh", "-c", line], cwd=self.root, env=self.by_hand_env(),
                                  timeout=60, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        terminal, typing = pty.openpty()
        try:
            os.write(terminal, typed.encode())
            return subprocess.run([*self.enter(), "sh", "-c", line], cwd=self.root, env=self.by_hand_env(),
                                  timeout=60, stdin=typing, capture_output=True, text=True)
        finally:
            os.close(typing)
            os.close(terminal)

    def run_until_serving(self, lines, what, settings):
        """Runs lines through sh until the server they start on settings
        has written its process ID and listens on the domain's port; that
        process and the server's ID."""
        out = open(os.path.join(self.root, "run-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([*self.enter(), "sh", "-c", "umask 022; " + "\n".join(lines)], cwd=self.root,
                                env=self.by_hand_env(), stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        self.assertTrue(wait_until(lambda: self.process_id_key(settings) or proc.poll() not in (None, 0), step=0.1)
                        and self.process_id_key(settings), what + ": " + read_text(out.name))
        self.assertTrue(wait_until(lambda: port_listening(self.port)), what + ": the domain listens")
        return proc, int(self.process_id_key(settings))

    def take_back_by_hand(self, what):
        """The README's take-back, its loop first: every file comes back
        and the loop says so by its status; then root's server, as root.
        The server's process ID."""
        take_back = self.readme_steps()["take back"]
        loop = self.shell("\n".join(take_back[:-1]))
        self.assertEqual(loop.returncode, 0, loop.stdout + loop.stderr)
        self.assertNotIn("not put back", loop.stdout)
        _, server = self.run_until_serving(take_back[-1:], what, self.settings_beside)
        self.assertEqual(status_fields(server)["Uid"][0], "0")
        return server

    def stop_roots_server_by_hand(self):
        stopped = self.shell(self.readme_steps()["stop"])
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        self.assertTrue(wait_until(lambda: not self.daemons_running()), "root's server stopped")

    def install_by_hand(self, answer=None):
        """The README's install line; answer, where given, typed on its
        terminal (else it has none)."""
        return self.shell(self.readme_steps()["install"], None if answer is None else answer + "\n")

    def give_roots_by_the_printed_line(self, told):
        """Runs the line a refusal told prints to give the service root's
        file (the one file both sides changed)."""
        lines = re.findall(r"to give the service root's, run: ([^\n]*)", told)
        self.assertEqual(len(lines), 1, told)
        ran = self.shell(lines[0])
        self.assertEqual(ran.returncode, 0, lines[0] + ": " + ran.stdout + ran.stderr)

    def start_service_by_hand(self, what):
        """The README's start of the service: it serves."""
        self.run_until_serving([self.readme_steps()["start"]], what, self.settings)

    def set_changed(self, path, word):
        """[Changed] By=word in the settings file at path, its owner and mode
        kept: what an administrator set on that side."""
        with open(path) as f:
            text = re.sub(r"\[Changed\]\nBy=[^\n]*\n", "", f.read())
        with open(path, "w") as f:
            f.write(text + "[Changed]\nBy=%s\n" % word)

    def take_back_between(self, change_service, change_roots):
        """One take-back from VeltoAdmin: with change_service, the service's
        settings are changed while it is stopped; root's server then runs on
        its own; with change_roots, root's are changed once it has stopped."""
        if change_service:
            self.driver("local-stop")
            self.assertTrue(wait_for(lambda: not self.daemons_running(), 20), "the service stopped")
            change_service()
        done = self.driver("local-remove")
        self.assertTrue(done["removed"], done)
        if not self.daemons_running():
            started = self.driver("local-start")
            self.assertTrue(started["started"], started)
        self.assertTrue(wait_until(lambda: port_listening(self.setup_port)), "root's server")
        self.assertTrue(self.process_id_key(self.settings_beside), "root's server keeps its bookkeeping")
        if change_roots:
            self.driver("local-stop")
            self.assertTrue(wait_for(lambda: not self.daemons_running(), 20), "root's server stopped")
            change_roots()

    def give_again(self, asked, answer, report, never):
        """Ticks the box again from VeltoAdmin: its question holds asked and
        none of never, and gets answer (no asked: nothing is asked); the
        install's report holds report. What the install said."""
        note = self.driver("local-clash-note")["note"]
        if asked:
            self.assertIn(asked, note)
            for word in never:
                self.assertNotIn(word, note)
            self.driver("local-choose " + answer)
        else:
            self.assertEqual(note, "", "nothing asked")
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertIn(report, done["report"])
        return done

    def test_the_tick_given_again_asks_only_where_both_sides_changed(self):
        """Tick, untick, tick again from VeltoAdmin, round after round; root's
        server runs between (its process ID, a new start-up log), and the box
        is asked while it runs. Nothing changed, or a change on one side
        only, asks nothing: the side that changed is taken and the report
        says so. Where both changed, the box names the key; the side not
        chosen is kept under a dated name, No after No."""
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        ini, beside = "/var/lib/velto/VeltoDaemon.ini", self.settings_beside
        same = "Kept the service's %s: what an administrator set in it is the same as in root's" % ini
        rounds = (
            # (what, the service's change, root's change, answer, served, in the report)
            ("no change", None, None, None, None, same),
            ("the service's alone", "SERVICE", None, None, "SERVICE",
             "Kept the service's %s: only it changed since the service was last given ([Changed] By)" % ini),
            ("root's alone", None, "ROOT", None, "ROOT",
             "Gave the service root's %s: only root's changed since the service was last given ([Changed] By); "
             "the service's earlier file is kept as %s.service-earlier-" % (beside, ini)),
            ("both, Yes", "SERVICE2", "ROOT2", "service", "SERVICE2",
             "Kept the service's %s, as chosen ([Changed] By); root's %s is now %s.before-service."
             % (ini, beside, beside)),
            ("both, No", "SERVICE3", "ROOT3", "roots", "ROOT3",
             "Gave the service root's %s, as chosen ([Changed] By); the service's earlier file is kept as "
             "%s.service-earlier-" % (beside, ini)),
            ("both, No again", "SERVICE4", "ROOT4", "roots", "ROOT4",
             "Gave the service root's %s, as chosen ([Changed] By)" % beside),
        )
        for what, service, roots, answer, served, report in rounds:
            with self.subTest(what):
                self.take_back_between(service and (lambda: self.set_changed(self.settings, service)),
                                       roots and (lambda: self.set_changed(beside, roots)))
                asked = answer and "\nVeltoDaemon.ini:\n  [Changed] By is \"%s\" in root's, \"%s\" in the service's\n" % (
                    roots, service)
                done = self.give_again(asked, answer, report, ("VeltoStartUpLog.txt", "ProcessID"))
                self.assertNotIn("(root's is newer)", done["report"])
                if served:
                    self.assertEqual(read_ini(self.settings)["CHANGED"]["BY"], served, "the side taken is served")
                if not self.daemons_running():
                    started = self.driver("local-start")
                    self.assertTrue(started["started"], started)
                self.assertTrue(wait_until(lambda: port_listening(self.port)), "the service serves")
        # Each No kept the service's file under a name of its own.
        kept = sorted(name for name in os.listdir(self.state) if name.startswith("VeltoDaemon.ini.service-earlier-"))
        self.assertEqual(len(kept), 3, kept)
        self.assertEqual(sorted(read_ini(os.path.join(self.state, name)).get("CHANGED", {}).get("BY", "")
                                for name in kept), ["SERVICE", "SERVICE3", "SERVICE4"])

    def set_home(self, path, user, home):
        """HomeDir=C:\\home of user in the settings file at path, every other
        line, its owner and mode kept."""
        with open(path) as f:
            text = f.read()
        text, n = re.subn(r"(\[USER=%s\|1\]\n(?:[^\[\n][^\n]*\n)*?)HomeDir=[^\n]*" % user,
                          lambda m: m.group(1) + "HomeDir=C:\\" + home, text)
        self.assertEqual(n, 1, text)
        with open(path, "w") as f:
            f.write(text)

    def homes_served(self):
        """Each account's home as a client finds it: the folder name its
        where.txt holds."""
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain listens")
        homes = {}
        for user in ("alice", "bob"):
            got = []
            with ftplib.FTP() as ftp:
                ftp.connect("127.0.0.1", self.port, timeout=20)
                ftp.login(user, "pw-" + user)
                ftp.retrbinary("RETR where.txt", got.append)
            homes[user] = b"".join(got).decode().strip()
        return homes

    def give_alice_and_bob_homes(self, *folders):
        """With root's server stopped: root's settings get alice and bob,
        homes alice_old and bob_old; each of those and of folders holds a
        where.txt that names it."""
        self.driver("local-stop")
        self.assertTrue(wait_until(lambda: not self.daemons_running()), "root's server stopped")
        for folder in ("alice_old", "bob_old") + folders:
            os.makedirs(os.path.join(self.drive, folder), exist_ok=True)
            with open(os.path.join(self.drive, folder, "where.txt"), "w") as f:
                f.write(folder + "\n")
        with open(self.settings_beside, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Low|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=alice|1|0\nUser2=bob|1|0\n"
                    "[USER=alice|1]\nPassword=pw-alice\nHomeDir=C:\\alice_old\nAccess1=C:\\|RLP\n"
                    "[USER=bob|1]\nPassword=pw-bob\nHomeDir=C:\\bob_old\nAccess1=C:\\|RLP\n"
                    % (self.setup_port, self.port))
        os.chmod(self.settings_beside, 0o600)

    def test_round_trips_from_veltoadmin_keep_every_change_of_either_side(self):
        """Four trips in a row from VeltoAdmin, each home changed on one side
        or both while the other side ran: after each, a client finds every
        change either side made since the trip before, and a change the
        administrator turned down with Yes never comes back unasked."""
        self.give_alice_and_bob_homes("alice_svc", "alice_svc2", "alice_root", "bob_new", "bob_root")
        started = self.driver("local-start")
        self.assertTrue(started["started"], started)
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertEqual(self.homes_served(), {"alice": "alice_old", "bob": "bob_old"})
        trips = (
            # (what, the service's change, root's change, answer, served, in the report)
            ("the service's side alone", ("alice", "alice_svc"), None, None,
             {"alice": "alice_svc", "bob": "bob_old"}, "only it changed since the service was last given"),
            ("root's side alone, after a trip that kept the service's", None, ("bob", "bob_new"), None,
             {"alice": "alice_svc", "bob": "bob_new"},
             "item by item:\n  root's, changed there alone: [USER=bob|1] HomeDir\n  the service's, kept at an earlier "
             "install: [USER=alice|1] HomeDir\n"),
            ("both sides, Yes", ("alice", "alice_svc2"), ("alice", "alice_root"), "service",
             {"alice": "alice_svc2", "bob": "bob_new"}, "as chosen ([USER=alice|1] HomeDir)"),
            ("root's side alone, after a Yes", None, ("bob", "bob_root"), None,
             {"alice": "alice_svc2", "bob": "bob_root"}, "root's, changed there alone: [USER=bob|1] HomeDir"),
        )
        for what, service, roots, answer, served, report in trips:
            with self.subTest(what):
                self.take_back_between(service and (lambda: self.set_home(self.settings, *service)),
                                       roots and (lambda: self.set_home(self.settings_beside, *roots)))
                asked = answer and ("\nVeltoDaemon.ini:\n  [USER=alice|1] HomeDir is \"C:\\%s\" in root's, \"C:\\%s\" in "
                                    "the service's\n" % (roots[1], service[1]))
                self.give_again(asked, answer, report, ("pw-",))
                if not self.daemons_running():
                    started = self.driver("local-start")
                    self.assertTrue(started["started"], started)
                self.assertEqual(self.homes_served(), served)

    def test_round_trips_by_hand_keep_every_change_of_either_side(self):
        """The README's lines run as written, trip after trip: the service
        stopped and changed, taken back (the loop, then root's server, which
        serves root's homes), root's server stopped and changed, /I with the
        answer typed on its terminal where both sides changed a key, the
        service started. After each trip a client finds every change either
        side made since the trip before; an answer decides only the keys
        both changed, a key it turned down never comes back, and the report
        names each key with its side."""
        self.give_alice_and_bob_homes("alice_svc", "alice_svc2", "alice_svc3", "alice_root", "alice_root2",
                                      "bob_new", "bob_root", "bob_root2", "bob_svc")
        done = self.install_by_hand()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.start_service_by_hand("the service")
        self.assertEqual(self.homes_served(), {"alice": "alice_old", "bob": "bob_old"})
        ini, beside = "/var/lib/velto/VeltoDaemon.ini", self.settings_beside
        alice, bob = "[USER=alice|1] HomeDir", "[USER=bob|1] HomeDir"
        roots_alone = ("item by item:\n  root's, changed there alone: %s\n  the service's, kept at an earlier install: "
                       "%s\n" % (bob, alice))
        trips = (
            # (what, the service's changes, root's changes, answer, in its question, served, in the report)
            ("the service's side alone", {"alice": "alice_svc"}, {}, None, (),
             {"alice": "alice_svc", "bob": "bob_old"},
             "Kept the service's %s: only it changed since the service was last given (%s)" % (ini, alice)),
            ("root's side alone, after a trip that kept the service's", {}, {"bob": "bob_new"}, None, (),
             {"alice": "alice_svc", "bob": "bob_new"}, roots_alone),
            ("both sides, Yes, and root's alone another key", {"alice": "alice_svc2"},
             {"alice": "alice_root", "bob": "bob_root"}, "y",
             ("%s is \"C:\\alice_root\" in root's, \"C:\\alice_svc2\" in the service's" % alice,
              "Root's either way (the service's did not change them): %s" % bob),
             {"alice": "alice_svc2", "bob": "bob_root"},
             "item by item:\n  root's, changed there alone: %s\n  the service's, as chosen: %s\n" % (bob, alice)),
            ("root's side alone, after a Yes", {}, {"bob": "bob_root2"}, None, (),
             {"alice": "alice_svc2", "bob": "bob_root2"}, roots_alone),
            ("both sides, No, and the service's alone another key", {"alice": "alice_svc3", "bob": "bob_svc"},
             {"alice": "alice_root2"}, "n",
             ("%s is \"C:\\alice_root2\" in root's, \"C:\\alice_svc3\" in the service's" % alice,
              "The service's either way (root's did not change them): %s" % bob),
             {"alice": "alice_root2", "bob": "bob_svc"},
             "item by item:\n  root's, as chosen: %s\n  the service's, changed there alone: %s\n" % (alice, bob)),
        )
        roots_homes = {"alice": "alice_old", "bob": "bob_old"}
        for what, service, roots, answer, asked, served, report in trips:
            with self.subTest(what):
                stopped = self.shell("systemctl stop Velto")
                self.assertEqual(stopped.returncode, 0, stopped.stdout)
                for user, home in service.items():
                    self.set_home(self.settings, user, home)
                self.take_back_by_hand(what + ": root's server")
                self.assertEqual(self.homes_served(), roots_homes, "root's server serves root's settings")
                self.stop_roots_server_by_hand()
                for user, home in roots.items():
                    self.set_home(beside, user, home)
                roots_homes.update(roots)
                if answer:
                    # Enter alone answers nothing: nothing moves, and the
                    # refusal says what each printed line would drop.
                    files = sorted(os.listdir(self.bin)), sorted(os.listdir(self.state))
                    unanswered = self.install_by_hand("")
                    told = unanswered.stdout + unanswered.stderr
                    self.assertEqual(unanswered.returncode, 1, told)
                    for line in asked + ("Nothing was moved or set aside",
                                         "what only the other side changed in it goes out of force"):
                        self.assertIn(line, told)
                    self.assertEqual((sorted(os.listdir(self.bin)), sorted(os.listdir(self.state))), files)
                first = self.install_by_hand(answer)
                told = first.stdout + first.stderr
                self.assertEqual(first.returncode, 0, told)
                for line in asked:
                    self.assertIn(line, told)
                if not asked:
                    self.assertNotIn("both changed", told)
                self.assertNotIn("pw-", told, "no password shown")
                self.assertIn(report, told)
                self.start_service_by_hand(what)
                self.assertEqual(self.homes_served(), served)
        # Every copy a trip put aside has a name of its own, and none held
        # a later trip back.
        kept = [n for n in os.listdir(self.state) if n.startswith("VeltoDaemon.ini.service-earlier-")]
        self.assertEqual(len(kept), 4, kept)

    def test_a_run_on_second_settings_beside_the_program_leaves_roots_drive_table(self):
        """After the install, the line a start prints offers a server of its
        own here on other settings (/V <file>): run so, with a VELTO_DRIVES of
        the host root, it makes and serves a table of its own and never
        takes root's; the take-back then gives root's server root's table
        again, and names any file it cannot put back."""
        self.give_bob_a_home_on_the_drive()
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        env = dict(self.env, VELTO_DRIVES="C=/")
        said = subprocess.run([*self.enter(), self.program], cwd=self.root, env=env, timeout=30,
                              capture_output=True, text=True)
        self.assertIn("VeltoDaemon /V <file>", said.stderr)
        second = os.path.join(self.bin, "second.ini")
        with open(second, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n" % free_port())
        os.chmod(second, 0o600)
        out = open(os.path.join(self.root, "second.txt"), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([*self.enter(), self.program, "/V", second], cwd=self.root, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        self.assertTrue(wait_for(lambda: self.process_id_key(second), 30), read_text(out.name))
        os.kill(int(self.process_id_key(second)), signal.SIGTERM)
        self.assert_ends(proc, TICK_SECONDS + 10)
        with open(second + ".drives") as f:
            self.assertIn("C=/\n", f.read(), "a table of its own")
        self.assertFalse(os.path.lexists(os.path.join(self.bin, "VeltoDrives.txt")), "root's table is not made")

        done = self.driver("local-remove")
        with open(os.path.join(self.bin, "VeltoDrives.txt")) as f:
            self.assertIn("C=%s\n" % self.drive, f.read(), "root's table is back")
        # The second server wrote a start-up log of its own, so everything
        # root's set aside came back.
        self.assertTrue(os.path.exists(second + ".startup.log"), "a start-up log of its own")
        self.assertEqual([name for name in os.listdir(self.bin) if name.endswith(".before-service")], [])
        self.assertTrue(done["removed"], done)
        started = self.driver("local-start")
        self.assertTrue(started["started"], started)
        self.assert_serves_bobs_file("root's server after the take-back")

    def test_a_refused_start_brings_roots_server_back_on_its_files(self):
        with open(os.path.join(self.standin, "refuse"), "w"):
            pass
        done = self.driver("local-install")
        self.assertFalse(done["installed"], done)
        self.assertIn("The service Velto did not start: Job for Velto.service failed", done["failure"])
        self.assertIn("The server runs as before, on its files, which are back in %s/" % self.bin, done["failure"])
        self.assertEqual(owner_and_mode(self.settings_beside), (0, 0, 0o600), "root's own file, as it was")
        self.assertIn("DOMAIN1", read_ini(self.settings_beside)["DOMAINS"])
        for name in ("VeltoDaemon.ini", "VirezIrez.key"):
            self.assertFalse(os.path.lexists(os.path.join(self.state, name)), "no copy stays in the state folder")
            self.assertFalse(os.path.lexists(os.path.join(self.bin, name + ".before-service")))
        self.assertFalse(os.path.exists(self.inside("/etc/systemd/system/Velto.service")), "the unit went again")
        self.assertTrue(ended(self.root_pid), "the first server was stopped")
        pid = int(self.process_id_key(self.settings_beside))
        self.addCleanup(self.end, pid)
        self.assertEqual(status_fields(pid)["Uid"][0], "0", "as root, as before")
        self.assertTrue(port_listening(self.port) and port_listening(self.setup_port), "it answers when told")
        self.assert_tls(self.port)

    def test_taking_the_service_back_serves_roots_settings_again(self):
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertIn('Enabled Velto.service; VeltoAdmin has started it.', done["report"])
        self.assertNotIn("starts it.", done["report"], "the report says what VeltoAdmin did")
        with open(os.path.join(self.standin, "pid")) as f:
            service = int(f.read())
        self.assertTrue(wait_until(lambda: port_listening(self.port)))
        theirs = os.path.join(self.state, "VeltoDaemon.ini")
        uid, gid = int(self.account()[2]), int(self.account()[3])
        aside = self.settings_beside + ".before-service"

        note = self.driver("local-takeback-note")["note"]
        self.assertIn("%s becomes %s again." % (aside, self.settings_beside), note)
        self.assertIn("stay in /var/lib/velto/VeltoDaemon.ini", note)
        self.assertIn("install -o root -g root -m 0600 '/var/lib/velto/VeltoDaemon.ini' '%s'" % self.settings_beside,
                      note)
        self.assertTrue(os.path.exists(aside), "nothing switched before the note was read")

        done = self.driver("local-remove")
        self.assertTrue(done["removed"], done)
        self.assertEqual(done["failure"], "")
        self.assertIn("%s is %s again." % (aside, self.settings_beside), done["report"])
        self.assertFalse(os.path.exists(self.inside("/etc/systemd/system/Velto.service")))
        self.assertTrue(ended(service), "the service stopped")
        # Root's own settings of before, under their name; the service's stay.
        self.assertEqual(owner_and_mode(self.settings_beside), (0, 0, 0o600))
        self.assertFalse(os.path.lexists(aside))
        self.assertIn("DOMAIN1", read_ini(self.settings_beside)["DOMAINS"])
        self.assertEqual(owner_and_mode(theirs)[:2], (uid, gid), "the service's settings stay its own")
        self.assertIn("DOMAIN1", read_ini(theirs)["DOMAINS"])
        pid = int(self.process_id_key(self.settings_beside))
        self.addCleanup(self.end, pid)
        self.assertEqual(status_fields(pid)["Uid"][0], "0")
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:], [b""], "root's server runs on the file beside it")
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain is served again")
        self.assertTrue(port_listening(self.setup_port), "on root's administration port")
        self.assert_tls(self.port, "root's certificate pair is back too")

    def test_a_refused_start_awaits_the_accounts_server_on_its_own_port(self):
        """A server the account ran on the files beside the program (as an
        earlier install left them) comes back as that account, and is
        awaited on the administration port of its own file, which root's
        VeltoAdmin reads as the account's without taking it as its own."""
        self.driver("local-stop")
        self.assertTrue(wait_for(lambda: not self.daemons_running(), 20), "root's server stopped")
        uid, gid = self.make_account_as_before()
        self.lay_out_as_before(uid, gid, ["VeltoDaemon.ini", "VirezIrez.crt", "VirezIrez.key"])
        subprocess.run([*self.enter(), "chown", "%d:%d" % (uid, gid), "/run/velto"], check=True, timeout=20)
        drop = ["--reuid=%d" % uid, "--regid=%d" % gid] + DROP[2:]
        first = subprocess.Popen([*self.enter(), self.setpriv, *drop, self.program], cwd="/",
                                 env=dict(self.env, VELTO_RUNTIME_DIR="/run/velto"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(first)
        self.assertTrue(wait_until(lambda: port_listening(self.setup_port)), "the account's server runs")
        with open(os.path.join(self.standin, "refuse"), "w"):
            pass
        done = self.driver("local-install")
        self.assertFalse(done["installed"], done)
        self.assertIn("The server runs as before", done["failure"])
        self.assertTrue(ended(first.pid) or first.poll() is not None, "the first server stopped")
        again = [pid for pid in self.daemons_running() if pid != first.pid]
        self.assertEqual(len(again), 1, again)
        self.addCleanup(self.end, again[0])
        self.assertEqual(status_fields(again[0])["Uid"][0], str(uid), "as the account, as before")
        self.assertTrue(port_listening(self.setup_port), "on the port of its own file")

    def hold_the_lock_as_the_account(self, command):
        """No server of root's runs, the runtime folder is the account's (as
        after the service ran), then command runs as the account; waits
        until it holds the server's lock."""
        self.driver("local-stop")
        self.assertTrue(wait_for(lambda: not self.daemons_running(), 20), "root's server stopped")
        subprocess.run([*self.enter(), "chown", "%d:%d" % (ACCOUNT, ACCOUNT), "/run/velto"], check=True, timeout=20)
        holder = subprocess.Popen([*self.enter(), self.setpriv, *DROP, *command], cwd="/",
                                  env=dict(self.env, VELTO_RUNTIME_DIR="/run/velto"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(holder)

        def holds():
            with open("/proc/locks") as f:
                return any(line.split()[1:5] == ["FLOCK", "ADVISORY", "WRITE", str(holder.pid)] for line in f)
        self.assertTrue(wait_for(lambda: holds() or holder.poll() is not None, 20) and holder.poll() is None,
                        "the account holds the lock")
        lock = self.inside("/run/velto/EsyklnBlfsqIgtpo-75284488571901728336.lock")
        self.assertEqual(os.stat(lock).st_uid, ACCOUNT)
        return holder

    def daemons_running(self):
        """The processes that run the server program beside VeltoAdmin."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.readlink("/proc/%s/exe" % entry) == self.program:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def test_a_refused_start_restarts_only_what_held_the_lock(self):
        """Only the process that held the lock and answered the stop says
        what to start again, and only this program on its own settings file
        is: a lock another account made, or that account's server on its own
        settings, is started again by nobody, and the failure says so."""
        other = os.path.join(self.root, "other")
        os.mkdir(other, 0o700)
        os.chown(other, ACCOUNT, ACCOUNT)
        with open(os.path.join(other, "VeltoDaemon.ini"), "w") as f:
            f.write("[GLOBAL]\nLocalSetupPortNo=%d\n" % free_port())
        os.chown(os.path.join(other, "VeltoDaemon.ini"), ACCOUNT, ACCOUNT)
        # A lock of its own: held until its flag is raised, then let go.
        holding = ("import fcntl, os, time\n"
                   "os.umask(0o077)\n"
                   "f = open('/run/velto/EsyklnBlfsqIgtpo-75284488571901728336.lock', 'a+b')\n"
                   "fcntl.flock(f, fcntl.LOCK_EX)\n"
                   "while os.pread(f.fileno(), 1, 0) != b'1': time.sleep(0.05)\n")
        cases = [
            ("a lock the account made", [sys.executable, "-c", holding],
             "ran %s, not %s/VeltoDaemon" % (os.path.realpath(sys.executable), self.bin)),
            ("the account's server on its own settings", [self.program, os.path.join(other, "VeltoDaemon.ini")],
             "ran on %s/VeltoDaemon.ini, not on %s/VeltoDaemon.ini" % (other, self.bin)),
        ]
        for what, command, said in cases:
            with self.subTest(what):
                holder = self.hold_the_lock_as_the_account(command)
                with open(os.path.join(self.standin, "refuse"), "w"):
                    pass
                done = self.driver("local-install")
                self.assertFalse(done["installed"], done)
                self.assertIn("The service Velto did not start", done["failure"])
                self.assertIn("The server was not started again: the process that held the server's lock (%d) %s. "
                              "Start it by hand with: %s" % (holder.pid, said, self.program), done["failure"])
                self.assertNotIn("runs as before", done["failure"])
                self.assertTrue(wait_for(lambda: holder.poll() is not None, 20), "it answered the stop")
                self.assertEqual(self.daemons_running(), [], "a server was started")
                self.assertIn("DOMAIN1", read_ini(self.settings_beside)["DOMAINS"], "root's files are back")
                os.unlink(os.path.join(self.standin, "refuse"))
                subprocess.run([*self.enter(), "chown", "0:0", "/run/velto"], check=True, timeout=20)


class ServiceBoxTest(ServiceTickTest):
    """The same through VeltoAdmin's own window (a probe of it, its dialogs
    recorded and answered Yes), with a real click on the service box and a
    real Right key on the tree."""

    def setUp(self):
        super().setUp()
        probe = os.environ.get("VELTO_ADMIN_PROBE")
        if not probe:
            self.skipTest("VELTO_ADMIN_PROBE names no program")
        # Not a first run: no setup wizard.
        with open(os.path.join(self.bin, "VeltoAdmin.ini"), "w") as f:
            f.write("[GLOBAL]\nFirstTime=0\n")
        env = dict(self.env, STANDIN_SYSTEMCTL=self.standin,
                   QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
        self.probe = subprocess.Popen([*self.enter(), probe, self.bin], cwd=self.root, env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True)
        self.procs.append(self.probe)
        self.addCleanup(self.end_probe)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self.read_probe, daemon=True).start()

    def read_probe(self):
        try:
            for line in self.probe.stdout:
                self.lines.put(line.strip())
        except ValueError:
            pass
        self.lines.put(None)

    def end_probe(self):
        if self.probe.poll() is None:
            self.probe.kill()
        self.probe.wait(timeout=10)
        self.probe.stdin.close()
        self.probe.stdout.close()

    def tell(self, command):
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()

    def wait_line(self, accept, what, within=60):
        return next_line(self, self.lines, self.seen, accept, what, within)

    def shoot(self, name):
        """With VELTO_SHOT_DIR set, draws the boxes just shown there."""
        folder = os.environ.get("VELTO_SHOT_DIR")
        if folder:
            self.tell("shot-boxes " + os.path.join(folder, name))
            self.wait_line(lambda line: line.startswith("shot "), "the boxes drawn")
            self.tell("shot " + os.path.join(folder, name + "window.png"))
            self.wait_line(lambda line: line.startswith("shot "), "the window drawn")

    def click_service_box(self):
        """The boxes the click showed, and the page's box and port after it."""
        self.tell("service-box")
        shown = []
        while True:
            line = self.wait_line(lambda line: line.startswith(("box ", "service ")), "the service box's answer", 120)
            if line.startswith("service "):
                return shown, line
            shown.append(line[4:])

    def test_clearing_the_tick_serves_roots_settings_and_the_page_follows(self):
        self.wait_line(lambda line: line == "state Server is running", "the running server")
        boxes, after = self.click_service_box()
        self.assertEqual(after, "service 1 port %d" % self.setup_port, boxes)
        self.assertTrue(any("VeltoAdmin has started it." in box for box in boxes), boxes)
        self.shoot("install-")
        with open(os.path.join(self.standin, "pid")) as f:
            service = int(f.read())
        self.assertTrue(wait_until(lambda: port_listening(self.port)))
        # Root's set-aside settings get another administration port, so that
        # the page must follow the settings the server runs on.
        aside = self.settings_beside + ".before-service"
        own_port = free_port()
        with open(aside) as f:
            text = f.read()
        with open(aside, "w") as f:
            f.write(text.replace("LocalSetupPortNo=%d" % self.setup_port, "LocalSetupPortNo=%d" % own_port))

        boxes, after = self.click_service_box()
        self.assertTrue(boxes, "nothing was said before the switch")
        self.assertIn("%s becomes %s again." % (aside, self.settings_beside), boxes[0])
        self.assertIn("stay in /var/lib/velto/VeltoDaemon.ini", boxes[0])
        self.assertEqual(len(boxes), 1, "the switch went without a fault: %r" % boxes)
        self.shoot("take-back-")
        self.assertEqual(after, "service 0 port %d" % own_port, "the page shows the port that answers")
        self.assertTrue(ended(service))
        pid = int(self.process_id_key(self.settings_beside))
        self.addCleanup(self.end, pid)
        self.assertEqual(status_fields(pid)["Uid"][0], "0")
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain is served again")
        self.assertTrue(port_listening(own_port), "on root's own administration port")
        self.assertIn("DOMAIN1", read_ini(os.path.join(self.state, "VeltoDaemon.ini"))["DOMAINS"],
                      "the service's settings stay where the box said")
        # Stopped, the first Right starts it again and expands its node.
        self.tell("stop")
        self.wait_line(lambda line: line == "state Server is stopped", "the stopped server")
        self.assertTrue(wait_for(lambda: ended(pid), 20))
        self.tell("right-local")
        self.wait_line(lambda line: line == "local expanded", "the local server expanded")
        again = int(self.process_id_key(self.settings_beside))
        self.addCleanup(self.end, again)
        self.assertEqual(status_fields(again)["Uid"][0], "0")
        self.assertTrue(port_listening(own_port))

    def test_expanding_a_server_that_ends_at_start_shows_its_own_words(self):
        self.wait_line(lambda line: line == "state Server is running", "the running server")
        self.tell("stop")
        self.wait_line(lambda line: line == "state Server is stopped", "the stopped server")
        # Root takes no settings file another account may write: it ends at once.
        os.chmod(self.settings_beside, 0o666)
        self.tell("right-local")
        box = self.wait_line(lambda line: line.startswith("box "), "a box with the server's words", 30)
        self.assertTrue(box.startswith("box The server program stopped at once: "), box)
        self.assertIn(self.settings_beside, box)
        self.shoot("ended-at-start-")

    test_the_tick_keeps_every_domain_and_the_administration_port = None
    test_each_printed_line_for_a_run_by_hand_serves_the_drive_table_of_the_settings = None
    test_a_refused_start_brings_roots_server_back_on_its_files = None
    test_taking_the_service_back_serves_roots_settings_again = None
    test_a_refused_start_restarts_only_what_held_the_lock = None
    test_a_refused_start_awaits_the_accounts_server_on_its_own_port = None

if __name__ == "__main__":
    unittest.main()
