"""End-to-end: the real program loads a settings file with two domains and
their accounts, writes each domain's log file from its name template, takes a
ReloadSettings request written by another process, and shares the settings
file with a second writer without losing or tearing anything."""

import fcntl
import ftplib
import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from velto_e2e import (DaemonTestCase, HANG_SECONDS, bytes_read, cpu_seconds, free_port, port_listening,  # noqa: E402
                       TICK_SECONDS, read_ini, wait_for, wait_until)


def locked_write(path, update):
    """Changes the settings file the way every Velto program does: under an
    exclusive lock on its folder, through a temporary file and a rename."""
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        with open(path, encoding="latin-1") as f:
            text = f.read()
        text = update(text)
        tmp = path + ".test-tmp"
        with open(tmp, "w", encoding="latin-1") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, path)
    finally:
        os.close(folder)


def set_global(text, key, value):
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if l.strip().upper() == "[GLOBAL]")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    for i in range(start + 1, end):
        if lines[i].split("=", 1)[0].strip().upper() == key.upper():
            lines[i] = "%s=%s" % (key, value)
            break
    else:
        lines.insert(end, "%s=%s" % (key, value))
    return "\n".join(lines) + "\n"


class SettingsStoreTest(DaemonTestCase):
    def write_settings(self, template=None):
        """template: the domains' Logfile; by default a host path into logs."""
        self.logs = os.path.join(self.root, "logs")
        os.mkdir(self.logs)
        template = template or os.path.join(self.logs, "d%i-%y%n%d.log")
        with open(self.settings, "w") as f:
            f.write(
                "[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n"
                "[DOMAINS]\n"
                "Domain1=127.0.0.1||%d|First|1|0|0\n"
                "Domain2=127.0.0.1||%d|Second|2|0|0\n"
                "[Domain1]\nLogging=1\nLogfile=%s\n"
                "User1=bob|1|0\nUser2=old|1|1000\nGroup1=staff\n"
                "[USER=bob|1]\nPassword=pw\n"
                "[USER=old|1]\nPassword=x\nExpire=1000\n"
                "[GROUP=staff|1]\nAccess1=/srv|RL\n"
                "[Domain2]\nLogging=1\nLogfile=%s\n"
                "User1=carol|1|0\n[USER=carol|2]\nPassword=pw\n"
                % (free_port(), free_port(), free_port(), template, template))
        os.chmod(self.settings, 0o600)

    def log_text(self, domain):
        name = time.strftime("d%%d-%Y%m%d.log") % domain
        try:
            with open(os.path.join(self.logs, name), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_domains_and_accounts_load_and_log_files_follow_their_templates(self):
        self.write_settings()
        self.start_and_wait_ready()
        for domain in (1, 2):
            self.assertTrue(wait_for(lambda: "Starting FTP Server..." in self.log_text(domain), HANG_SECONDS),
                            "domain %d log file" % domain)
        # The accounts were read: the expired one is gone (the file follows
        # once the writer thread is through), line by line logged.
        self.assertTrue(wait_for(lambda: "USER=OLD|1" not in read_ini(self.settings), HANG_SECONDS))
        ini = read_ini(self.settings)
        self.assertIn("USER=BOB|1", ini)
        self.assertIn("USER=CAROL|2", ini)
        self.assertEqual(ini["DOMAIN1"].get("USER1"), "bob|1|0")
        self.assertNotIn("USER2", ini["DOMAIN1"])
        self.assertIn("Expired account old deleted", self.log_text(1))
        self.assertNotIn("Expired account", self.log_text(2))

    def test_log_files_named_by_windows_paths_land_on_the_mapped_drive(self):
        self.env["VELTO_DRIVES"] = "C=" + self.root
        self.write_settings("C:\\LOGS\\..\\logs\\d%i-%y%n%d.log")
        self.start_and_wait_ready()
        for domain in (1, 2):
            self.assertTrue(wait_for(lambda: "Starting FTP Server..." in self.log_text(domain), HANG_SECONDS),
                            "domain %d log file" % domain)
        self.assertIn("Expired account old deleted", self.log_text(1))

    def test_reload_request_from_another_process_is_taken_at_a_tick(self):
        self.write_settings()
        self.start_and_wait_ready()
        # Another expired account appears, then the reload request.
        locked_write(self.settings, lambda t: t.replace(
            "User1=carol|1|0\n", "User1=carol|1|0\nUser2=dave|1|1000\n") +
            "[USER=dave|2]\nPassword=x\nExpire=1000\n")
        locked_write(self.settings, lambda t: set_global(t, "ReloadSettings", "TRUE"))
        # Taken at the next tick; a busy machine may run that tick late.
        self.assertTrue(wait_for(
            lambda: "RELOADSETTINGS" not in read_ini(self.settings)["GLOBAL"], TICK_SECONDS + 60))
        self.assertTrue(wait_for(lambda: "Expired account dave deleted" in self.log_text(2), HANG_SECONDS))
        self.assertTrue(wait_for(lambda: "USER=DAVE|2" not in read_ini(self.settings), HANG_SECONDS))

    def test_a_second_writer_never_tears_the_file(self):
        self.write_settings()
        proc = self.start_and_wait_ready()
        # The server rewrites the file on every reload (it deletes the key);
        # this writer adds its own keys at the same moments.
        for n in range(60):
            locked_write(self.settings, lambda t: set_global(t, "Probe%d" % n, str(n)))
            if n % 5 == 0:
                locked_write(self.settings, lambda t: set_global(t, "ReloadSettings", "1"))
            time.sleep(0.02)
        self.assertTrue(wait_for(
            lambda: "RELOADSETTINGS" not in read_ini(self.settings)["GLOBAL"], TICK_SECONDS + 60))
        ini = read_ini(self.settings)
        for n in range(60):
            self.assertEqual(ini["GLOBAL"].get("PROBE%d" % n), str(n))
        self.assertEqual(ini["GLOBAL"].get("PROCESSID"), str(proc.pid))
        self.assertIn("USER=BOB|1", ini)
        self.assertIsNone(proc.poll())


class LargeStoreTest(DaemonTestCase):
    """Thousands of accounts, one of them with thousands of rules."""

    ACCOUNTS = 3000
    RULES = 3000

    def setUp(self):
        super().setUp()
        self.port = free_port()
        lines = ["[GLOBAL]", "Version=5.2.0.0", "LocalSetupPortNo=%d" % free_port(), "[DOMAINS]",
                 "Domain1=127.0.0.1||%d|Big|1|0|0" % self.port, "[Domain1]", "EncryptPasswords=FALSE"]
        names = ["user%05d" % i for i in range(self.ACCOUNTS)] + ["ruled"]
        lines += ["User%d=%s|1|0" % (i + 1, name) for i, name in enumerate(names)]
        for name in names:
            lines += ["[USER=%s|1]" % name, "Password=pw", "HomeDir=C:\\", "Access1=C:\\|RL"]
        lines += ["IPAccess%d=D|10.1.%d.%d" % (k + 1, k // 256, k % 256) for k in range(self.RULES)]
        lines.append("IPAccess%d=A|*" % (self.RULES + 1))
        with open(self.settings, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.settings, 0o600)

    def login_reads(self, proc, user, password, expect):
        """The bytes the server read for one login."""
        before = bytes_read(proc.pid)
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.port, timeout=30)
            ftp.sendcmd("USER " + user)
            try:
                reply = ftp.sendcmd("PASS " + password)
            except ftplib.error_perm as e:
                reply = str(e)
        self.assertTrue(reply.startswith(expect), "%s: %s" % (user, reply))
        return bytes_read(proc.pid) - before

    def test_start_up_and_logins_read_the_file_a_bounded_number_of_times(self):
        # Before, the store read the whole file once per numbered key, some
        # 6,000 times to start and again for each unknown name. The start
        # reads it a few times (the store, the writer, the reach) and other
        # files besides; a login reads none of it.
        size = os.path.getsize(self.settings)
        proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "not listening")
        self.assertLess(bytes_read(proc.pid), 50 * size, "bytes read to start, of a %d-byte file" % size)
        for name, expect in (("nobody", "530"), ("made-up-1", "530"), ("made-up-2", "530"),
                             ("user01500", "230"), ("ruled", "230")):
            self.assertLess(self.login_reads(proc, name, "pw", expect), size // 10, name)


def ftp_reply(reader):
    """One whole reply (continuation lines included) from a control
    connection's reader; "" when the connection ended."""
    line = reader.readline().decode("latin-1")
    if len(line) > 3 and line[3] == "-":
        code = line[:3] + " "
        while line and not line.startswith(code):
            line = reader.readline().decode("latin-1")
    return line


class LargeStoreFloodTest(DaemonTestCase):
    """Tens of thousands of accounts, and clients that log in with names no
    account has as fast as the server answers."""

    ACCOUNTS = 20000
    FLOODERS = 4
    FLOOD_LEAST = 50

    def setUp(self):
        super().setUp()
        self.port = free_port()
        lines = ["[GLOBAL]", "Version=5.2.0.0", "[DOMAINS]", "Domain1=127.0.0.1||%d|Big|1|0|0" % self.port,
                 "[Domain1]", "EncryptPasswords=FALSE"]
        names = ["user%05d" % i for i in range(self.ACCOUNTS)]
        lines += ["User%d=%s|1|0" % (i + 1, name) for i, name in enumerate(names)]
        for name in names:
            lines += ["[USER=%s|1]" % name, "Password=pw", "HomeDir=C:\\", "Access1=C:\\|RL"]
        with open(self.settings, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.settings, 0o600)
        self.proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "not listening")

    def login_reply(self, user, password):
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.port, timeout=30)
            try:
                return ftp.login(user, password)
            except ftplib.error_perm as e:
                return str(e)

    def flood(self, stop, refused, index, user):
        """Logs in with user (by default a new unknown name each time) and a
        wrong password until stop is set; the server closes the session
        after a few wrong passwords, so it reconnects."""
        n = 0
        while not stop.is_set():
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as conn:
                reader = conn.makefile("rb")
                if not ftp_reply(reader).startswith("220"):
                    return
                while not stop.is_set():
                    n += 1
                    name = user or "nobody-%d-%d" % (index, n)
                    conn.sendall(b"USER %s\r\nPASS x\r\n" % name.encode())
                    if not ftp_reply(reader).startswith("331") or not ftp_reply(reader).startswith("530"):
                        break
                    refused[index] += 1

    def flood_cost(self, proc, ftp, user=None):
        """Floods the server with refused logins for a few seconds and at
        least FLOOD_LEAST of them (a busy machine refuses slower) while ftp
        sends a NOOP every 50 ms. Returns the server's processor seconds per
        refused login and the NOOPs answered meanwhile."""
        stop = threading.Event()
        refused = [0] * self.FLOODERS
        flooders = [threading.Thread(target=self.flood, args=(stop, refused, i, user))
                    for i in range(self.FLOODERS)]
        before = cpu_seconds(proc.pid)
        for t in flooders:
            t.start()
        noops = 0
        deadline = time.monotonic() + 3

        def flooded():
            nonlocal noops
            ftp.voidcmd("NOOP")
            noops += 1
            return ((time.monotonic() >= deadline and sum(refused) >= self.FLOOD_LEAST)
                    or not any(t.is_alive() for t in flooders))

        try:
            wait_until(flooded, step=0.05)  # their own work stays small beside the flood's
        finally:
            stop.set()
            for t in flooders:
                t.join(timeout=60)
        spent = cpu_seconds(proc.pid) - before
        self.assertGreaterEqual(sum(refused), self.FLOOD_LEAST, "the flood ran")
        return spent / sum(refused), noops

    def test_failed_logins_do_not_hold_up_other_sessions(self):
        # Processor time, not waits: a busy machine slows every session
        # alike, but each refusal's work stays what it is. A scan of the
        # account list per name (one look at the file per entry) made a
        # name no account has cost some 300 times one the list begins with;
        # found through an index, both cost the same. What the start left
        # to threads beside the server's (the writer, the reach) is through
        # first: only the floods' work is counted.
        def idle():
            before = cpu_seconds(self.proc.pid)
            time.sleep(1)
            return cpu_seconds(self.proc.pid) - before < 0.05
        self.assertTrue(wait_until(idle, step=0), "the server never went idle after its start")
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.port, timeout=60)
            ftp.login("user10000", "pw")
            unknown, noops = self.flood_cost(self.proc, ftp)
            first, _ = self.flood_cost(self.proc, ftp, user="user00000")
        self.assertGreater(noops, 0, "another session was answered during the flood")
        # The slack covers a clock tick's rounding over the floods.
        self.assertLess(unknown, 3 * first + 0.001,
                        "processor seconds per refused login: %.6f unknown, %.6f listed first" % (unknown, first))

    def test_accounts_another_program_adds_or_removes_are_seen(self):
        self.assertTrue(self.login_reply("user00005", "pw").startswith("230"))
        # Names never asked for before, so no cache of the server answers.
        def edit(text):
            head, _, rest = text.partition("User1=")
            listed, _, tail = ("User1=" + rest).partition("[USER=")
            names = [line.split("=", 1)[1] for line in listed.splitlines() if line]
            names = [n for n in names if not n.startswith("user00006|")] + ["newcomer|1|0"]
            listed = "".join("User%d=%s\n" % (i + 1, n) for i, n in enumerate(names))
            return head + listed + "[USER=" + tail + "[USER=newcomer|1]\nPassword=pw\nHomeDir=C:\\\n"
        locked_write(self.settings, edit)
        self.assertTrue(self.login_reply("NEWCOMER", "pw").startswith("230"))
        self.assertTrue(self.login_reply("user00006", "pw").startswith("530"))
        self.assertTrue(self.login_reply("user00007", "pw").startswith("230"))


class SettingsFileFormTest(DaemonTestCase):

    def login(self, port):
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", port, timeout=HANG_SECONDS)
            try:
                return ftp.login("bob", "plain")
            except ftplib.error_perm as e:
                return str(e)

    def test_a_byte_order_mark_hides_nothing(self):
        # Windows editors save the file with a byte-order mark and CRLF.
        port = free_port()
        text = ("\ufeff[GLOBAL]\r\nVersion=5.2.0.0\r\nLocalSetupPortNo=%d\r\n"
                "[DOMAINS]\r\nDomain1=127.0.0.1||%d|Test|1|0|0\r\n"
                "[Domain1]\r\nEncryptPasswords=FALSE\r\nUser1=bob|1|0\r\n"
                "[USER=bob|1]\r\nPassword=plain\r\nHomeDir=C:\\\r\nAccess1=C:\\|RL\r\n"
                % (free_port(), port))
        with open(self.settings, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        for run in range(2):
            # read_ini knows no byte-order mark: wait for the listener instead.
            proc = self.start()
            self.assertTrue(wait_for(lambda: port_listening(port), HANG_SECONDS, step=0.1))
            self.assertTrue(self.login(port).startswith("230"), "run %d" % run)
            self.signal(proc, signal.SIGTERM)
            self.assert_ends(proc, HANG_SECONDS)
        with open(self.settings, encoding="utf-8", newline="") as f:
            after = f.read()
        self.assertTrue(after.startswith("\ufeff[GLOBAL]\r\n"))
        self.assertEqual(after.count("[GLOBAL]"), 1)
        self.assertIn("[Domain1]\r\nEncryptPasswords=FALSE\r\n", after)

    def test_copies_left_by_a_killed_write_are_removed_at_start(self):
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n")
        stale = [self.settings + ".tmpAbC123", os.path.join(self.bin, "VeltoRegistry.dat.tmpXyZ789")]
        kept = self.settings + ".tmp-mine"
        for path in stale + [kept]:
            with open(path, "w") as f:
                f.write("[USER=bob|1]\nPassword=secret\n")
        self.start_and_wait_ready()
        for path in stale:
            self.assertFalse(os.path.exists(path), path)
        self.assertTrue(os.path.exists(kept))


if __name__ == "__main__":
    unittest.main(verbosity=2)
