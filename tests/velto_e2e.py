"""Helpers for end-to-end tests: a private copy of VeltoDaemon in a temporary
folder, with its runtime and unit folders there too, and bounded waits.
Every process a test starts is killed when the test ends, and whatever a
test script started is killed when the script ends, however it ends."""

import atexit
import fcntl
import ftplib
import io
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import tempfile
import time
import traceback
import unittest

PERF_BLOCK_NAME = "VeltoPerformanceCount"
EVENT_FILE = "EsyklnBlfsqIgtpo-75284488571901728336.lock"
TICK_SECONDS = 12 * 0.316  # the daemon window's tick
# A deadline that only ends a wait that would otherwise never end: far
# beyond anything a machine busy at four times its cores takes.
HANG_SECONDS = 60
# The program under test is the sanitizer build: what it does is tested,
# not how fast it answers.
SANITIZED = os.environ.get("VELTO_SANITIZED") == "1"


def per_build(plain, sanitized):
    """The size of a heavy case: the sanitizer build runs its code several
    times slower, so there it runs a smaller case that crosses the same
    bounds."""
    return sanitized if SANITIZED else plain


def default_runtime_dir():
    """The runtime folder of a server started without VELTO_RUNTIME_DIR:
    the system's for root and for the account that owns it."""
    try:
        st = os.lstat("/run/velto")
        owner = st.st_uid if stat.S_ISDIR(st.st_mode) else None
    except OSError:
        owner = None
    if os.geteuid() in (0, owner):
        return "/run/velto"
    return os.path.join(os.environ.get("TMPDIR") or "/tmp", "velto-%d" % os.geteuid())


def perf_block_path(runtime):
    """Where the performance block of the server whose runtime folder is
    runtime lives: the plain name for the default folder, else the name
    with the 64-bit FNV-1a hash of the folder's canonical path, as the
    server's PerfBlockName makes it."""
    def canonical(path):
        return os.path.realpath(path) if os.path.exists(path) else (path.rstrip("/") or "/")
    folder = canonical(runtime)
    name = PERF_BLOCK_NAME
    if folder != canonical(default_runtime_dir()):
        h = 0xcbf29ce484222325
        for byte in os.fsencode(folder):
            h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
        name += "-%016x" % h
    return "/dev/shm/" + name


def tls_context():
    """A client context that takes the server's self-made certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def is_switch(arg):
    """A program switch such as /V or -s, not a settings path."""
    return arg[:1] in ("/", "-") and "/" not in arg[1:]


def indented_block_after(text, marker):
    """The first indented (code) block of a Markdown text after the line
    that holds marker, unindented, without trailing blank lines."""
    block = []
    for line in text[text.index(marker):].splitlines()[1:]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
    while block and not block[-1].strip():
        block.pop()
    return block


def wait_for(predicate, timeout, step=0.05):
    """Polls predicate until it is true or timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


# A script's waits for events end when the event comes, when the process
# it needs ends, or shortly before ctest ends the script at its time limit
# (the script then fails with its own message and cleans up).
_SCRIPT_ENDS = time.monotonic() + max(30.0, float(os.environ.get("VELTO_E2E_TIMEOUT", "300")) - 20)


def script_time_left():
    """Seconds until shortly before ctest ends the script."""
    return max(1.0, _SCRIPT_ENDS - time.monotonic())


def ask_driver(proc, line):
    """Sends line to an admin_client_e2e process and reads its one JSON
    answer, waiting until it comes or the script's time is nearly out (the
    driver's own waits end shortly before the script's limit)."""
    proc.stdin.write(line + "\n")
    proc.stdin.flush()
    ready, _, _ = select.select([proc.stdout], [], [], script_time_left())
    if not ready:
        raise AssertionError("driver gave no answer to %r" % line)
    return json.loads(proc.stdout.readline() or "{}")


def wait_until(predicate, ends=None, step=0.05):
    """Waits for an event: polls predicate until it is true, the process
    ends (a Popen) has ended, or the script's time is nearly out. A machine
    however busy only makes the wait longer. Returns predicate's last
    value."""
    while True:
        value = predicate()
        if value or (ends is not None and ends.poll() is not None) or time.monotonic() >= _SCRIPT_ENDS:
            return value
        time.sleep(step)


def _first_ephemeral_port():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# Test servers listen below the kernel's ephemeral range: a port picked
# there cannot be taken by another test's client socket or passive
# listener between the pick and the server's bind.
_PORTS = range(10000, max(10001, min(_first_ephemeral_port(), 32768)))


# A picked port is only taken when the test's server binds it, and test
# scripts run side by side: each pick is reserved by a file named after the
# port, made exclusively in a folder every test process of this account
# shares, and holding the picking process's ID. A reservation ends with
# that process (the file is removed at its exit, or found stale once the
# process is gone).
_RESERVATIONS = os.path.join(tempfile.gettempdir(), "velto-e2e-ports-%d" % os.geteuid())
_reserved_here = []


def _holder_alive(path):
    try:
        with open(path) as f:
            pid = int(f.read() or "0")
        if pid <= 0:
            # Made but not yet written, or cut short: stale after a minute.
            return time.time() - os.stat(path).st_mtime < 60
        os.kill(pid, 0)
        return True
    except (FileNotFoundError, ProcessLookupError):
        return False
    except (PermissionError, ValueError):
        return True


def _reserve(port):
    """True when this process now holds the reservation of port."""
    os.makedirs(_RESERVATIONS, mode=0o700, exist_ok=True)
    path = os.path.join(_RESERVATIONS, str(port))
    for _ in range(2):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        except FileExistsError:
            if _holder_alive(path):
                return False
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            continue
        with os.fdopen(fd, "w") as f:
            f.write(str(os.getpid()))
        _reserved_here.append(path)
        return True
    return False


@atexit.register
def _release_reservations():
    for path in _reserved_here:
        try:
            os.unlink(path)
        except OSError:
            pass


def free_port(ports=_PORTS):
    """A loopback port of ports that was free a moment ago and that no
    other test process has picked."""
    for _ in range(500):
        port = random.choice(ports)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        if _reserve(port):
            return port
    raise RuntimeError("no free loopback port in %r" % (ports,))


def cpu_seconds(pid):
    """The processor time process pid has used so far, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, the 14th and 15th fields; the name before ")" is
    # skipped, since it may hold spaces.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bytes_read(pid):
    """The bytes process pid has read through read calls so far."""
    with open("/proc/%d/io" % pid) as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def greeting(port):
    """The greeting of the domain on the loopback port."""
    ftp = ftplib.FTP()
    try:
        return ftp.connect("127.0.0.1", port, timeout=10)
    finally:
        ftp.close()


def ask(ftp, line):
    """The server's whole reply to one command, a refusal included."""
    try:
        return ftp.sendcmd(line)
    except ftplib.Error as e:
        return str(e)


def store_reply(ftp, name, size):
    """The reply that ends the logged-in session's upload of size bytes as
    name, a refusal included."""
    try:
        return ftp.storbinary("STOR " + name, io.BytesIO(b"x" * size))
    except ftplib.Error as e:
        return str(e)
    except OSError:
        # A refusal may reset the data connection before the last bytes
        # went; the reply still comes on the control connection.
        try:
            return ftp.getresp()
        except (ftplib.Error, OSError, EOFError) as e:
            return str(e)


def reply_code(call):
    """The reply code of an FTP exchange (call), or of its refusal."""
    try:
        reply = call()
    except ftplib.error_perm as e:
        return str(e)[:3]
    return (reply or "200")[:3]


def port_listening(port):
    """Something accepts connections on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def drain(conn):
    """Everything a data connection delivers until it ends (a reset ends it
    too); the connection is closed then."""
    chunks = []
    try:
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    except ConnectionResetError:
        pass
    conn.close()
    return b"".join(chunks)


def read_text(path):
    """A file's text (Latin-1, as log lines are written), or "" while it does not exist."""
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def read_ini(path):
    """[section] -> {key: value}; sections and keys in upper case."""
    result, section = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = result.setdefault(line[1:-1].upper(), {})
            elif "=" in line and section is not None:
                key, value = line.split("=", 1)
                section[key.strip().upper()] = value.strip()
    return result


# Every process a test script starts, directly or through other programs,
# in its process group or in a session of its own, inherits this mark in
# its environment. A guard outside the script's process tree waits for the
# script to end, however it ends (ctest kills a script at its time limit
# with SIGKILL, and its servers would outlive it), then kills each process
# that still carries the mark.
GUARD_MARK = "VELTO_E2E_GUARD"


def _carries(pid, entry):
    """Whether the environment process pid started with holds entry."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return entry in f.read().split(b"\0")
    except OSError:
        return False


def _kill_marked(entry):
    """Kills every process that carries entry, until none is left (one may
    start another meanwhile); the number of rounds is bounded."""
    for _ in range(50):
        found = False
        for name in os.listdir("/proc"):
            if name.isdigit() and int(name) != os.getpid() and _carries(int(name), entry):
                found = True
                try:
                    os.kill(int(name), signal.SIGKILL)
                except OSError:
                    pass
        if not found:
            return
        time.sleep(0.02)


def _start_guard():
    """Marks this script's environment and starts its guard; the pipe end
    the guard watches, open for the script's life and in none of its
    children (non-inheritable, so no program started keeps it open)."""
    token = "%d-%s" % (os.getpid(), os.urandom(8).hex())
    entry = ("%s=%s" % (GUARD_MARK, token)).encode()
    watched, held = os.pipe()
    middle = os.fork()
    if middle == 0:
        try:
            # A session of its own and no parent in the script's tree: what
            # ends the script, or a Ctrl-C at its terminal, leaves it be.
            os.setsid()
            if os.fork() == 0:
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(null, fd)
                os.closerange(3, watched)
                os.closerange(watched + 1, os.sysconf("SC_OPEN_MAX"))
                while os.read(watched, 1):
                    pass
                _kill_marked(entry)
        finally:
            os._exit(0)
    os.close(watched)
    os.waitpid(middle, 0)
    os.environ[GUARD_MARK] = token
    return held


_guard_pipe = _start_guard()


_certificate_folder = None


class DaemonTestCase(unittest.TestCase):
    """Each test gets its own program folder, runtime folder and unit folder."""

    def setUp(self):
        source = os.environ.get("VELTO_DAEMON")
        if not source:
            self.skipTest("VELTO_DAEMON names no program")
        self.root = tempfile.mkdtemp(prefix="velto-e2e-")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.program = os.path.join(self.bin, "VeltoDaemon")
        shutil.copy2(source, self.program)
        self.runtime = os.path.join(self.root, "run")
        self.units = os.path.join(self.root, "units")
        os.mkdir(self.units)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("NOTIFY_SOCKET", "INVOCATION_ID", "VELTO")}
        self.env["VELTO_RUNTIME_DIR"] = self.runtime
        self.env["VELTO_UNIT_DIR"] = self.units
        # Every server of this test listens for local administration here,
        # never on the default port another server may hold.
        self.setup_port = free_port()
        self.procs = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def settings(self):
        return os.path.join(self.bin, "VeltoDaemon.ini")

    @property
    def startup_log(self):
        return os.path.join(self.bin, "VeltoStartUpLog.txt")

    @property
    def event_file(self):
        return os.path.join(self.runtime, EVENT_FILE)

    @property
    def perf_block(self):
        return perf_block_path(self.runtime)

    def give_setup_port(self, path):
        """Adds [GLOBAL] LocalSetupPortNo to the settings file at path (made
        owner-only when missing) unless it names one already."""
        try:
            with open(path, encoding="latin-1") as f:
                text = f.read()
        except FileNotFoundError:
            text = "[GLOBAL]\nVersion=5.2.0.0\n"
        if re.search(r"^\s*LocalSetupPortNo\s*=", text, re.M | re.I):
            return
        key = "LocalSetupPortNo=%d\n" % self.setup_port
        section = re.search(r"^\s*\[GLOBAL\]\s*$\n?", text, re.M | re.I)
        if section:
            text = text[:section.end()] + key + text[section.end():]
        else:
            text = "[GLOBAL]\n" + key + text
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="latin-1") as f:
            f.write(text)

    def start(self, *args, env=None, first_start=False):
        """Starts the program. Unless first_start (the server is to make its
        settings file itself), the settings file it will read gets this
        test's local administration port."""
        if not first_start:
            # A relative settings path is taken from the program's folder.
            named = next((a for a in args if not is_switch(a)), self.settings)
            self.give_setup_port(os.path.join(self.root, named))
        out = open(os.path.join(self.root, "stdout-%d.txt" % len(self.procs)), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen([self.program, *args], cwd=self.root,
                                env=env or self.env, stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def run_switch(self, *args, timeout=HANG_SECONDS):
        """Runs a one-shot switch; returns (exit code, seconds taken)."""
        began = time.monotonic()
        done = subprocess.run([self.program, *args], cwd=self.root,
                              env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        return done.returncode, time.monotonic() - began

    def process_id_key(self, path=None):
        try:
            return read_ini(path or self.settings).get("GLOBAL", {}).get("PROCESSID")
        except FileNotFoundError:
            return None

    def kill_started_server(self):
        """Kills the server the settings file names (one another program
        started is no child of the test)."""
        pid = self.process_id_key()
        if pid:
            try:
                os.kill(int(pid), 9)
            except (OSError, ValueError):
                pass

    def start_and_wait_ready(self, *args, settings=None, env=None, first_start=False):
        """Starts a server and waits until it has built itself."""
        proc = self.start(*args, env=env, first_start=first_start)
        block = perf_block_path((env or self.env)["VELTO_RUNTIME_DIR"])
        ready = wait_until(lambda: self.process_id_key(settings) == str(proc.pid)
                           and os.path.exists(block), ends=proc)
        self.assertTrue(ready, "server did not come up (exit status %r)" % proc.poll())
        return proc

    def startup_lines(self):
        with open(self.startup_log, encoding="latin-1") as f:
            return [line.rstrip("\n") for line in f]

    def assert_ends(self, proc, within, what="server", status=0):
        try:
            code = proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            self.fail("%s still running after %.1f s" % (what, within))
        self.assertEqual(code, status)

    def make_certificate(self):
        """A throw-away key and self-signed certificate where the server
        looks for its pair: beside the program. The pair is made once per
        test process (a new RSA key takes up to a second) and copied."""
        global _certificate_folder
        if _certificate_folder is None:
            folder = tempfile.mkdtemp(prefix="velto-e2e-pair-")
            atexit.register(shutil.rmtree, folder, True)
            made = subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                 "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(folder, "VirezIrez.key"),
                 "-out", os.path.join(folder, "VirezIrez.crt")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            self.assertEqual(made.returncode, 0, "openssl could not make a certificate")
            _certificate_folder = folder
        for name in ("VirezIrez.key", "VirezIrez.crt"):
            shutil.copy2(os.path.join(_certificate_folder, name), os.path.join(self.bin, name))

    def serve_bob_over_tls(self, rights, user_keys="", domain_keys=""):
        """Starts a server with one TLS-capable domain on a free loopback
        port and the account bob (password secret) at home in C:\\bob,
        which maps into this test's folder. Sets self.port, self.home and
        self.log_path."""
        self.port = free_port()
        self.home = os.path.join(self.root, "drive", "bob")
        os.makedirs(self.home)
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(self.home)
        self.log_path = os.path.join(self.root, "ftp.log")
        self.make_certificate()
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\n%s"
                    "User1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\n%sAccess1=C:\\bob|%s\n"
                    % (self.port, self.log_path, domain_keys, user_keys, rights))
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port), ends=proc),
                        "domain did not start listening")

    def serve_bob(self, files, start=True):
        """Settings for one domain on a free loopback port with the account
        bob (password secret) at home in C:\\bob, which maps into this
        test's folder, with every right. files maps names in the home to
        their bytes, or to a size for a sparse file (far more than socket
        buffers hold: a download of it that the client does not read stays
        running). Starts the server unless start is false. Sets self.port
        and self.home."""
        self.port = free_port()
        self.home = os.path.join(self.root, "drive", "bob")
        os.makedirs(self.home)
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(self.home)
        for name, content in files.items():
            with open(os.path.join(self.home, name), "wb") as f:
                if isinstance(content, int):
                    f.truncate(content)
                else:
                    f.write(content)
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWAMLCDP\n"
                    % self.port)
        if start:
            self.start_bob_server()

    def start_bob_server(self):
        """Starts the server serve_bob set up; returns its process once
        the domain listens."""
        proc = self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port), ends=proc),
                        "domain did not start listening")
        return proc

    def bob(self):
        """An FTP session logged in as bob, closed when the test ends."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "secret")
        return ftp

    def open_ftp(self, user, password):
        """A logged-in binary session on self.port, closed when the test ends."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        ftp.voidcmd("TYPE I")
        return ftp

    def signal(self, proc, sig):
        os.kill(proc.pid, sig)

    def assert_waits_only_for_a_program(self, run, event_file, codes):
        """run() runs a switch that asks the running program to end and
        waits a while for it; it returns (exit code, seconds taken). Run with
        no program and then beside a program that never ends (its event,
        event_file in the runtime folder, held by the test), the first sits
        out none of the second's wait. codes: the two exit codes."""
        alone_code, alone = run()
        # A switch that only looks makes no runtime folder; a program's
        # start would.
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        path = os.path.join(self.runtime, event_file)
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            held_code, held = run()
        finally:
            os.close(fd)
            os.unlink(path)
        self.assertEqual((alone_code, held_code), codes)
        # The same start-up in both: the difference is the wait.
        self.assertLess(alone, held - 2, "%.1f s with no program, %.1f s beside one" % (alone, held))


# The account that plants names in shared folders in the tests: neither
# root nor the test's own.
OTHER_UID = 65534


def become_other():
    """Makes this process OTHER_UID, its groups dropped."""
    os.setgroups([])
    os.setresgid(OTHER_UID, OTHER_UID, OTHER_UID)
    os.setresuid(OTHER_UID, OTHER_UID, OTHER_UID)


def fork_as_other(work):
    """Runs work in a child that has become OTHER_UID (groups dropped);
    the child's pid. It ends with status 0 when work returned."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            become_other()
            work()
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    return pid


def plant_fifo(path):
    """A named pipe at path, as another account would put it before any
    server took the name (handed to OTHER_UID when the test runs as root).
    A reader that opens it and waits for a writer waits for ever."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.mkfifo(path, 0o666)
    os.chmod(path, 0o666)
    if os.geteuid() == 0:
        os.lchown(path, OTHER_UID, OTHER_UID)


def release_fifo(path):
    """Lets go a reader stuck in opening the pipe at path (it waits for a
    writer), and removes the pipe; nothing when no pipe is there."""
    try:
        if not stat.S_ISFIFO(os.lstat(path).st_mode):
            return
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
    except OSError:
        pass
    try:
        os.unlink(path)
    except OSError:
        pass


__all__ = ["DaemonTestCase", "TICK_SECONDS", "HANG_SECONDS", "perf_block_path", "read_ini", "free_port",
           "tls_context", "port_listening", "wait_for", "wait_until", "signal", "OTHER_UID", "plant_fifo",
           "release_fifo", "reply_code"]
