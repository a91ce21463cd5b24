"""End-to-end: the cfgmigrate program converts an old-format settings file,
the real server loads the result and an FTP client logs in with a converted
account; a full or read-only target folder, a locked input and names that
another account made first leave every file as it was."""

import fcntl
import ftplib
import hashlib
import io
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import OTHER_UID, DaemonTestCase, free_port, port_listening, read_ini, wait_until  # noqa: E402


def md5_password(password, salt="qz"):
    """The server's salted MD5 form of a password."""
    return salt + hashlib.md5((salt + password).encode()).hexdigest().upper()


def converter():
    program = os.environ.get("CFGMIGRATE")
    if not program:
        raise unittest.SkipTest("CFGMIGRATE names no program")
    return program


def terminal_env():
    """No display: the converter reports on the terminal."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


def run_converter(*args, timeout=60):
    return subprocess.run([converter(), *args], env=terminal_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, encoding="latin-1", timeout=timeout)


OLD_FILE = (
    "[GLOBAL]\r\nPortNr=%(port)d\r\nEncryptPasswords=yes\r\nSecurity=on\r\nLogging=yes\r\n"
    "Logfile=%(log)s\r\n"
    "[IP-HOMES]\r\nIP1=127.0.0.1,Converted\r\n"
    "[USER=** Default **]\r\nRelPaths=1\r\n"
    "[USER=bob@1]\r\nPassword=%(bob)s\r\nHomeDir=C:\\bob\r\nAccess1=C:\\bob,RWAMLCDP\r\nTimeOut=5\r\n"
    "[USER=carol@1]\r\nPassword=%(carol)s\r\nHomeDir=C:\\bob\r\nAccess1=C:\\bob,RL\r\nEnable=no\r\n"
)


def write_old_file(folder):
    """An old-format file old.ini in folder, for the tests that never run
    a server on it; its path."""
    old = os.path.join(folder, "old.ini")
    with open(old, "w", newline="") as f:
        f.write(OLD_FILE % {"port": 2121, "log": "C:\\ftp.log", "bob": "x", "carol": "y"})
    return old


class ConvertedServerTest(DaemonTestCase):
    def test_a_converted_account_logs_in_to_the_real_server(self):
        port = free_port()
        home = os.path.join(self.root, "drive", "bob")
        os.makedirs(home)
        with open(os.path.join(home, "hello.txt"), "w") as f:
            f.write("hello\n")
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(home)
        old = os.path.join(self.root, "old.ini")
        with open(old, "w", newline="") as f:
            f.write(OLD_FILE % {"port": port, "log": os.path.join(self.root, "ftp.log"),
                                "bob": md5_password("secret"), "carol": md5_password("pw")})

        # Without a drive table beside it, the converter says to map the old
        # drives first; with one, it says nothing of it.
        drives = os.path.join(self.bin, "VeltoDrives.txt")
        done = run_converter(old, self.settings)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Converted", done.stdout)
        self.assertIn("No drive table lies beside it yet (%s): map the old server's drives before its first start" %
                      drives, done.stdout)
        line = done.stdout.splitlines()[-1].strip()
        self.assertEqual(line, "printf '%%s\\n' 'C=/srv/ftp' 'D=/data' > '%s'" % drives)
        with open(drives, "w") as f:
            f.write("C=%s\n" % os.path.dirname(home))
        done = run_converter(old, self.settings)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("drive table", done.stdout)
        self.assertEqual(os.stat(self.settings).st_mode & 0o777, 0o600)
        converted = read_ini(self.settings)
        self.assertEqual(converted["DOMAINS"]["DOMAIN1"], "127.0.0.1||%d|Converted|1" % port)
        self.assertEqual(converted["USER=BOB|1"]["TIMEOUT"], "300")
        # The server's own administration port would clash with other tests.
        with open(self.settings, "a", newline="") as f:
            f.write("[GLOBAL]\r\nLocalSetupPortNo=%d\r\n" % free_port())

        self.start_and_wait_ready(self.settings)
        self.assertTrue(wait_until(lambda: port_listening(port)), "domain did not listen")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=10)
        self.assertTrue(ftp.login("bob", "secret").startswith("230"))
        self.assertIn("hello.txt", ftp.nlst())
        ftp.storbinary("STOR up.txt", io.BytesIO(b"uploaded\n"))
        ftp.quit()
        with open(os.path.join(home, "up.txt")) as f:
            self.assertEqual(f.read(), "uploaded\n")

        # The disabled account stays disabled, a wrong password stays wrong.
        for user, password in (("carol", "pw"), ("bob", "wrong")):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", port, timeout=10)
            with self.assertRaises(ftplib.error_perm):
                ftp.login(user, password)
            ftp.close()
        # The server took the file as an older layout and upgraded it.
        upgraded = read_ini(self.settings)
        self.assertEqual(upgraded["GLOBAL"].get("VERSION"), "5.2.0.0")
        self.assertNotIn("ENCRYPTPASSWORDS", upgraded["GLOBAL"])


class ConverterFaultTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velto-cfgmigrate-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.old = write_old_file(self.root)

    def in_own_mount(self, script):
        """Runs script in a private mount namespace with a 16 KiB file
        system at $T; returns its standard output and error."""
        target = os.path.join(self.root, "target")
        os.mkdir(target)
        full = ["unshare", "-m", "sh", "-c",
                "mount -t tmpfs -o size=16k,mode=0700 tmpfs \"$T\" || exit 99\n" + script]
        env = terminal_env()
        env.update({"T": target, "OLD": self.old, "CFGMIGRATE": converter()})
        try:
            done = subprocess.run(full, env=env, capture_output=True, text=True, encoding="latin-1", timeout=60)
        except FileNotFoundError:
            self.skipTest("no unshare")
        if done.returncode == 99 or "unshare failed" in done.stderr or "Operation not permitted" in done.stderr:
            self.skipTest("cannot mount here: " + done.stderr.strip())
        return done.stdout, done.stderr

    def test_a_full_target_folder_leaves_the_old_target_and_no_partial_file(self):
        out = self.in_own_mount(
            "printf 'ORIGINAL' > \"$T/VeltoDaemon.ini\"\n"
            "dd if=/dev/zero of=\"$T/filler\" bs=1k count=64 2>/dev/null\n"
            "\"$CFGMIGRATE\" \"$OLD\" \"$T/VeltoDaemon.ini\"; echo \"exit=$?\"\n"
            "LC_ALL=C ls -A \"$T\"; cat \"$T/VeltoDaemon.ini\"; echo\n"
            "rm \"$T/VeltoDaemon.ini\"\n"
            "dd if=/dev/zero of=\"$T/filler2\" bs=1k count=64 2>/dev/null\n"
            "\"$CFGMIGRATE\" \"$OLD\" \"$T/VeltoDaemon.ini\"; echo \"exit=$?\"; LC_ALL=C ls -A \"$T\"\n")
        out, err = out
        self.assertIn("Could not back up", err)
        self.assertIn("Could not write", err)
        self.assertEqual(err.count("There is not enough space on the disk."), 2, err)
        # The old target whole, and no backup or temporary file beside it.
        self.assertEqual(out, "exit=1\nVeltoDaemon.ini\nfiller\nORIGINAL\nexit=1\nfiller\nfiller2\n")

    def test_a_read_only_target_folder_leaves_the_old_target(self):
        out = self.in_own_mount(
            "printf 'ORIGINAL' > \"$T/VeltoDaemon.ini\"\n"
            "mount -o remount,ro \"$T\" || exit 99\n"
            "\"$CFGMIGRATE\" \"$OLD\" \"$T/VeltoDaemon.ini\"; echo \"exit=$?\"\n"
            "LC_ALL=C ls -A \"$T\"; cat \"$T/VeltoDaemon.ini\"; echo\n"
            "\"$CFGMIGRATE\" \"$OLD\" \"$T/other.ini\"; echo \"exit=$?\"\n")
        out, err = out
        self.assertIn("Could not back up", err)
        self.assertIn("Could not write", err)
        self.assertEqual(err.count("The media is write protected."), 2, err)
        self.assertEqual(out, "exit=1\nVeltoDaemon.ini\nORIGINAL\nexit=1\n")

    def test_a_locked_input_is_refused_and_nothing_written(self):
        target = os.path.join(self.root, "VeltoDaemon.ini")
        with open(self.old, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            done = run_converter(self.old, target)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("being used by another process", done.stderr)
        self.assertEqual(sorted(os.listdir(self.root)), ["old.ini"])
        # Once let go, the same file converts.
        done = run_converter(self.old, target)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_usage(self):
        for args, code in (((), 64), (("a", "b", "c"), 64), (("--help",), 0)):
            done = run_converter(*args)
            self.assertEqual(done.returncode, code, args)
            self.assertIn("usage: cfgmigrate OLD-FILE [NEW-FILE]", done.stdout + done.stderr)


class ConverterOwnerTest(unittest.TestCase):
    """A folder where every account may make names (sticky and writable by
    all): a target or backup name that another account made first is
    refused with a clear error and both names stay as they were; names of
    root's are replaced as before, owner-only."""

    def setUp(self):
        converter()
        if os.geteuid() != 0:
            self.skipTest("needs root to make names for another account")

    def folder(self):
        root = tempfile.mkdtemp(prefix="velto-cfgmigrate-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        os.chmod(root, 0o1777)
        return root, write_old_file(root)

    def test_names_another_account_made_first(self):
        other = OTHER_UID
        # (what, owner of the target or None, owner of the backup or None, converts)
        cases = (("an empty target made by another account", other, None, False),
                 ("an empty backup made by another account", 0, other, False),
                 ("root's target and backup", 0, 0, True))
        for what, target_owner, backup_owner, converts in cases:
            with self.subTest(what):
                root, old = self.folder()
                target = os.path.join(root, "VeltoDaemon.ini")
                made = {}
                for path, owner in ((target, target_owner), (target + ".bak", backup_owner)):
                    if owner is None:
                        continue
                    text = b"" if owner else b"ROOT'S " + os.path.basename(path).encode()
                    with open(path, "wb") as f:
                        f.write(text)
                    os.chown(path, owner, owner)
                    os.chmod(path, 0o644)
                    made[path] = (os.lstat(path), text)

                done = run_converter(old, target)
                if not converts:
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    refused = target if target_owner else target + ".bak"
                    self.assertIn(refused + " belongs to another account", done.stderr)
                    self.assertEqual(sorted(os.listdir(root)),
                                     sorted(["old.ini"] + [os.path.basename(p) for p in made]))
                    for path, (before, text) in made.items():
                        now = os.lstat(path)
                        self.assertEqual((now.st_ino, now.st_uid, now.st_mode),
                                         (before.st_ino, before.st_uid, before.st_mode), path)
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), text, path)
                    continue
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(read_ini(target)["DOMAINS"]["DOMAIN1"], "127.0.0.1||2121|Converted|1")
                with open(target + ".bak", "rb") as f:
                    self.assertEqual(f.read(), made[target][1])
                for path in (target, target + ".bak"):
                    now = os.lstat(path)
                    self.assertEqual((now.st_uid, now.st_mode & 0o7777), (0, 0o600), path)


THIRD_UID = OTHER_UID - 1


class ServiceStateFolderTest(unittest.TestCase):
    """Root converting into the installed service's state folder (owned by
    the service's account, in a root-only folder): that account's settings
    and backup are replaced and stay its own, owner-only; any other name
    planted there is refused and every file stays as it was."""

    def setUp(self):
        converter()
        if os.geteuid() != 0:
            self.skipTest("needs root to give the state folder to another account")

    def layout(self, installed):
        """A root-only parent holding the state folder (the account's) and
        the unit folder; the converter's environment and the state folder."""
        parent = tempfile.mkdtemp(prefix="velto-cfgmigrate-service-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        os.chmod(parent, 0o755)
        state = os.path.join(parent, "state")
        units = os.path.join(parent, "units")
        os.mkdir(state, 0o700)
        os.chown(state, OTHER_UID, OTHER_UID)
        os.mkdir(units)
        if installed:
            with open(os.path.join(units, "Velto.service"), "w") as f:
                f.write("[Service]\n")
        env = terminal_env()
        env.update({"VELTO_STATE_DIR": state, "VELTO_UNIT_DIR": units})
        return env, state, write_old_file(parent)

    @staticmethod
    def plant(path, kind, state):
        """Makes what kind names at path (the target or its backup)."""
        def put(name, text, uid, mode=0o600):
            with open(name, "wb") as f:
                f.write(text)
            os.chown(name, uid, uid)
            os.chmod(name, mode)

        if kind == "account's":
            put(path, b"ACCOUNT'S " + os.path.basename(path).encode(), OTHER_UID, 0o640)
        elif kind == "third account's":
            put(path, b"THIRD", THIRD_UID)
        elif kind == "link":
            put(os.path.join(state, "aim"), b"AIM", OTHER_UID)
            os.symlink(os.path.join(state, "aim"), path)
            os.lchown(path, OTHER_UID, OTHER_UID)
        elif kind == "hard link":
            put(os.path.join(state, "second-name"), b"TWO NAMES", OTHER_UID)
            os.link(os.path.join(state, "second-name"), path)
        elif kind == "fifo":
            os.mkfifo(path, 0o600)
            os.chown(path, OTHER_UID, OTHER_UID)

    def snapshot(self, state):
        found = {}
        for name in os.listdir(state):
            path = os.path.join(state, name)
            st = os.lstat(path)
            text = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    text = f.read()
            found[name] = (st.st_ino, st.st_uid, st.st_mode, st.st_nlink, text)
        return found

    def test_the_services_settings_in_its_state_folder(self):
        # (what, unit installed, target, backup, refused name or None)
        cases = (("the account's settings and backup replaced", True, "account's", "account's", None),
                 ("a new settings file", True, None, None, None),
                 ("a link at the target", True, "link", None, "VeltoDaemon.ini"),
                 ("a hard link at the target", True, "hard link", None, "VeltoDaemon.ini"),
                 ("a pipe at the target", True, "fifo", None, "VeltoDaemon.ini"),
                 ("a third account's file at the target", True, "third account's", None, "VeltoDaemon.ini"),
                 ("a link at the backup", True, "account's", "link", "VeltoDaemon.ini.bak"),
                 ("the account's settings without the unit", False, "account's", None, "VeltoDaemon.ini"))
        for what, installed, target_kind, backup_kind, refused in cases:
            with self.subTest(what):
                env, state, old = self.layout(installed)
                target = os.path.join(state, "VeltoDaemon.ini")
                for path, kind in ((target, target_kind), (target + ".bak", backup_kind)):
                    if kind:
                        self.plant(path, kind, state)
                before = self.snapshot(state)

                done = subprocess.run([converter(), old, target], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, encoding="latin-1", timeout=60)
                if refused:
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertIn(os.path.join(state, refused), done.stderr)
                    self.assertEqual(self.snapshot(state), before)
                    continue
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(read_ini(target)["DOMAINS"]["DOMAIN1"], "127.0.0.1||2121|Converted|1")
                written = [target] + ([target + ".bak"] if target_kind else [])
                if target_kind:
                    with open(target + ".bak", "rb") as f:
                        self.assertEqual(f.read(), before["VeltoDaemon.ini"][4])
                for path in written:
                    now = os.lstat(path)
                    self.assertEqual((now.st_uid, now.st_mode & 0o7777, now.st_nlink), (OTHER_UID, 0o600, 1), path)
                self.assertEqual(sorted(os.listdir(state)), sorted(os.path.basename(p) for p in written))

    def test_the_old_file_root_reads_for_the_account(self):
        """The old file's settings go into the account's new file: root
        takes only a file of the account's (or root's) from its folder, with
        one name and no link on the way; a pipe is refused at once."""
        def accounts(path):
            shutil.copy(self.secret, path)
            os.chown(path, OTHER_UID, OTHER_UID)

        def link(target):
            def plant(path):
                os.symlink(target, path)
                os.lchown(path, OTHER_UID, OTHER_UID)
            return plant

        def hard_link(path):
            os.link(self.secret, path)

        def fifo(path):
            os.mkfifo(path, 0o600)
            os.chown(path, OTHER_UID, OTHER_UID)

        def in_accounts_folder(path):
            os.mkdir(os.path.dirname(path), 0o700)
            os.chown(os.path.dirname(path), OTHER_UID, OTHER_UID)
            accounts(path)

        def via_link(path):
            folder = os.path.dirname(path)
            os.symlink(os.path.dirname(self.secret), folder)
            os.lchown(folder, OTHER_UID, OTHER_UID)

        cases = (
            # (what, the old file's name in the state folder, plant, refusal or None)
            ("the account's old file", "old.ini", accounts, None),
            ("a link to root's file", "old.ini", link("../secret.ini"), "/state/old.ini is a symbolic link"),
            ("a second name of root's file", "old.ini", hard_link, "old.ini: the file has more than one name"),
            ("a pipe", "old.ini", fifo, "old.ini: it is not a regular file"),
            ("in a folder of the account's below", "sub/old.ini", in_accounts_folder,
             "/state belongs to another account (uid %d)" % OTHER_UID),
            ("through a link to root's folder", "sub/secret.ini", via_link,
             "/state belongs to another account (uid %d)" % OTHER_UID),
        )
        for what, name, plant, refused in cases:
            with self.subTest(what):
                env, state, _ = self.layout(True)
                self.secret = os.path.join(os.path.dirname(state), "secret.ini")
                with open(self.secret, "w", newline="") as f:
                    f.write(OLD_FILE % {"port": 2121, "log": "C:\\ftp.log", "bob": "ROOTS-SECRET", "carol": "y"})
                os.chmod(self.secret, 0o600)
                old = os.path.join(state, name)
                plant(old)
                target = os.path.join(state, "VeltoDaemon.ini")

                done = subprocess.run([converter(), old, target], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, encoding="latin-1", timeout=20)
                if refused is None:
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(os.lstat(target).st_uid, OTHER_UID)
                    continue
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(refused, done.stderr)
                self.assertFalse(os.path.lexists(target), "nothing written for the account")
                st = os.stat(self.secret)
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o600))


if __name__ == "__main__":
    unittest.main()
