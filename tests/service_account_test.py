"""VeltoDaemon as its systemd unit runs it: under an account of its own
whose only privilege is binding ports below 1024, with no new privileges.

ServiceAccountTest runs the server as uid 65534 in a program folder laid
out as the I switch leaves it (root's folder, shared sticky with the
account's group; the settings file the account's, owner-only): it starts,
serves, writes its settings and logs, and no key that names a file shows or
changes a root-only one. InstalledServiceTest runs the I switch itself in a
mount namespace of the test's own (a private /etc, /var/log, /run): the
account is made, the files handed over, the unit written; the server then
runs under that account with the runtime folder systemd would make, and
root's S switch stops it."""

import ftplib
import os
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, EVENT_FILE, PERF_BLOCK_NAME,  # noqa: E402
                       TICK_SECONDS, free_port, port_listening, read_ini, wait_for)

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


def read_text(path):
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def status_fields(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


class AccountTestCase(DaemonTestCase):
    """A program folder as the I switch leaves it, and the server started
    with no more than the unit grants."""

    def setUp(self):
        why = why_no_account_run()
        if why:
            self.skipTest(why)
        super().setUp()
        self.drive = os.path.join(self.root, "drive")
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.setpriv = shutil.which("setpriv")

    def hand_over(self):
        """The scratch folder becomes the account's; the program folder
        stays root's, shared sticky with the account's group, and the
        settings file is handed over owner-only, as the I switch does."""
        chown_tree(self.root, ACCOUNT, ACCOUNT)
        os.chown(self.bin, 0, ACCOUNT)
        os.chmod(self.bin, 0o1775)
        os.chown(self.program, 0, 0)
        os.chown(self.settings, ACCOUNT, ACCOUNT)
        os.chmod(self.settings, 0o600)

    def start_as_account(self, env, wrap=()):
        out = open(os.path.join(self.root, "stdout-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([*wrap, self.setpriv, *DROP, self.program], cwd=self.root, env=env,
                                stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def wait_ready(self, proc, port):
        self.assertTrue(wait_for(lambda: self.process_id_key() == str(proc.pid), 20),
                        "the server did not write its process ID into its settings")
        self.assertTrue(wait_for(lambda: port_listening(port), 20, step=0.1),
                        "the domain did not start listening on port %d" % port)


class ServiceAccountTest(AccountTestCase):

    def write(self, path, text, owner=ACCOUNT, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, owner, owner)
        os.chmod(path, mode)

    def lay_out(self):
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
        proc = self.start_as_account(self.env)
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
        # Root's files: as they were.
        for path, before in self.decoys.items():
            after = os.stat(path)
            self.assertEqual((after.st_uid, stat.S_IMODE(after.st_mode), after.st_size, after.st_mtime_ns),
                             (0, 0o600, before.st_size, before.st_mtime_ns), path)
        self.assertEqual(os.listdir(self.rootonly), [])


class InstalledServiceTest(AccountTestCase):
    """The I switch on this machine as it would run on a real one, inside a
    mount namespace of the test's own: a private copy of /etc (useradd
    writes there, the unit goes there), empty /var/log, /run and /dev/shm.
    systemd does not run in it; the test does its part (the runtime folder)
    as the unit asks."""

    SETUP = ("set -e; cp -a /etc \"$1/etc\"; mount --bind \"$1/etc\" /etc; "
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
        # Nothing names the unit or runtime folder: each takes its default.
        self.env = {k: v for k, v in self.env.items() if k not in ("VELTO_RUNTIME_DIR", "VELTO_UNIT_DIR")}

    def inside(self, path):
        """A path as the namespace sees it."""
        return "/proc/%d/root%s" % (self.holder, path)

    def enter(self):
        return ["nsenter", "--target", str(self.holder), "--mount", "--"]

    def install(self):
        return subprocess.run([*self.enter(), self.program, "/I"], cwd=self.root, env=self.env, timeout=60,
                              capture_output=True, text=True)

    def account(self):
        """The account's passwd fields in the namespace, or None."""
        with open(self.inside("/etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == "velto":
                    return fields
        return None

    def test_install_sets_up_the_account_and_the_server_runs_under_it(self):
        port = free_port(LOW_PORTS)
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Low|1|0|0\n" % (self.setup_port, port))
        self.make_certificate()
        notes = os.path.join(self.bin, "notes.txt")
        with open(notes, "w") as f:
            f.write("root's\n")
        for name in os.listdir(self.bin):
            os.chmod(os.path.join(self.bin, name), 0o755 if name == "VeltoDaemon" else 0o644)
        self.assertIsNone(self.account())

        done = self.install()
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
        for text in ("Made the system account velto", "Gave %s to velto, owner-only" % self.settings,
                     "Gave %s/VirezIrez.key to velto" % self.bin, "The log folder /var/log/velto",
                     "Wrote /etc/systemd/system/Velto.service", "systemd does not run here"):
            self.assertIn(text, done.stdout)
        account = self.account()
        self.assertIsNotNone(account, "useradd made the account")
        uid, gid = int(account[2]), int(account[3])
        self.assertNotEqual(uid, 0)
        self.assertEqual(account[5:], ["/nonexistent", "/usr/sbin/nologin"], "no home, no login shell")
        with open(self.inside("/etc/systemd/system/Velto.service")) as f:
            unit = f.read()
        for line in ("User=velto", "Group=velto", "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                     "NoNewPrivileges=yes", "RuntimeDirectory=velto", 'ExecStart="%s"' % self.program):
            self.assertIn("\n" + line + "\n", unit)

        def owner_and_mode(path):
            st = os.lstat(path)
            return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)
        self.assertEqual(owner_and_mode(self.bin), (0, gid, 0o1775), "root's folder, shared sticky")
        for name in ("VeltoDaemon.ini", "VirezIrez.crt", "VirezIrez.key"):
            self.assertEqual(owner_and_mode(os.path.join(self.bin, name)), (uid, gid, 0o600), name)
        self.assertEqual(owner_and_mode(self.program), (0, 0, 0o755), "the program stays root's")
        self.assertEqual(owner_and_mode(notes), (0, 0, 0o644))
        self.assertEqual(owner_and_mode(self.inside("/var/log/velto")), (uid, gid, 0o700))

        again = self.install()
        self.assertEqual(again.returncode, 0)
        self.assertIn("existing account velto (uid %d)" % uid, again.stdout)

        # systemd's part, as the unit asks: the runtime folder, the account,
        # the one capability. Nothing names the runtime folder.
        subprocess.run([*self.enter(), "install", "-d", "-m", "0700", "-o", str(uid), "-g", str(gid),
                        "/run/velto"], check=True, timeout=20)
        drop = ["--reuid=%d" % uid, "--regid=%d" % gid] + DROP[2:]
        out = open(os.path.join(self.root, "stdout-server.txt"), "wb")
        self.addCleanup(out.close)
        server = subprocess.Popen([*self.enter(), self.setpriv, *drop, self.program], cwd=self.root,
                                  env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(server)
        self.wait_ready(server, port)
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", port, timeout=20)
            self.assertTrue(ftp.getwelcome().startswith("220"))
        self.assertTrue(os.path.exists(self.inside("/run/velto/" + EVENT_FILE)),
                        "the lock lies in the folder systemd made for the account")
        self.assertEqual(os.stat(self.inside("/dev/shm/" + PERF_BLOCK_NAME)).st_uid, uid,
                         "the block keeps the name the tray and VeltoAdmin look for")
        self.assertIn("LOCALSETUPPASSWORD", read_ini(self.settings)["GLOBAL"], "the server wrote its settings")
        self.assertEqual(owner_and_mode(self.settings), (uid, gid, 0o600))

        # Root's S switch finds the service's server in its runtime folder.
        stop = subprocess.run([*self.enter(), self.program, "/S"], env=self.env, cwd=self.root, timeout=20,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(stop.returncode, 0)
        self.assert_ends(server, TICK_SECONDS + 10)

    def test_install_follows_no_link_planted_beside_the_program(self):
        decoy = os.path.join(self.root, "decoy")
        with open(decoy, "w") as f:
            f.write("root's\n")
        os.chmod(decoy, 0o644)
        os.symlink(decoy, os.path.join(self.bin, "VirezIrez.key"))
        done = self.install()
        self.assertEqual(done.returncode, 0, "the exit code stays 0")
        self.assertIn("VirezIrez.key is a symbolic link", done.stderr)
        st = os.stat(decoy)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o644))
        self.assertFalse(os.path.exists(self.inside("/etc/systemd/system/Velto.service")),
                         "no unit for a half-made install")


if __name__ == "__main__":
    unittest.main()
