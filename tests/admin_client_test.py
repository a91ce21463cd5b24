"""The administration client library against a real VeltoDaemon, through
the admin_client_e2e driver: local server control (exists, runs, online,
start, stop, forced stop, install and remove into this test's unit folder),
and the administration protocol scenarios (login at each level, plainly and
with TLS; fetching, changing and reading back every payload; account and
group life; the setup wizard; notifications while an FTP client works; a
lost connection)."""

import ftplib
import io
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, HANG_SECONDS, ask_driver, free_port, port_listening,  # noqa: E402
                       read_ini, tls_context, wait_for, wait_until)

ADMINS = [("sysadmin", "System", 1), ("groupadmin", "Group", 2),
          ("domainadmin", "Domain", 3), ("readonly", "ReadOnly", 4)]
DAVE_CREDIT = 1000


class Driver:
    """One admin_client_e2e process: a command line in, one JSON line out."""

    def __init__(self, test, folder, wrap=(), env=None):
        program = os.environ.get("ADMIN_CLIENT_E2E")
        if not program:
            test.skipTest("ADMIN_CLIENT_E2E names no program")
        self.proc = subprocess.Popen([*wrap, program, folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True,
                                     env=env or test.env, cwd=test.root)
        test.addCleanup(self.close)

    def __call__(self, line):
        answer = ask_driver(self.proc, line)
        if "error" in answer:
            raise AssertionError("%r: %s" % (line, answer["error"]))
        return answer

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc.stdout.close()


def ended(pid):
    """The process is gone or only waits to be collected."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] == "Z"
    except FileNotFoundError:
        return True


class LocalControlTest(DaemonTestCase):
    """The server program beside the administration program."""

    def setUp(self):
        super().setUp()
        self.give_setup_port(self.settings)
        self.addCleanup(self.kill_started_server)
        self.driver = Driver(self, self.bin)

    def server_pid(self):
        return int(self.process_id_key() or 0)

    def test_start_state_stop_and_forced_stop(self):
        d = self.driver
        self.assertEqual(d("local-state")["state"], 1, "program present, not running")
        self.assertTrue(d("local-start")["started"])
        self.assertEqual(d("local-wait 3")["state"], 3, "running and online")
        self.assertTrue(os.path.exists(self.event_file))
        # ProcessID reaches the file from the settings writer, after the start.
        self.assertTrue(wait_for(lambda: self.server_pid() > 0, 10))
        pid = self.server_pid()
        self.assertTrue(d("local-start")["started"], "already running")

        d("local-stop 0")
        self.assertTrue(wait_for(lambda: ended(pid), 20), "server ends when its event is set")
        self.assertEqual(d("local-wait 1")["state"], 1)

        self.assertTrue(d("local-start")["started"])
        self.assertEqual(d("local-wait 3")["state"], 3)
        self.assertTrue(wait_for(lambda: self.server_pid() > 0, 10))
        pid = self.server_pid()
        d("local-stop 1")
        self.assertTrue(wait_for(lambda: ended(pid), 10), "forced stop ends the process")
        self.assertIsNone(self.process_id_key(), "ProcessID removed")

    def test_a_server_on_its_settings_in_a_runtime_folder_of_its_own(self):
        # Started by hand on the settings file beside the program with a
        # runtime folder of its own (VELTO_RUNTIME_DIR): VeltoAdmin shows it
        # running, starts no second one and stops it through its lock.
        d = self.driver
        own = dict(self.env, VELTO_RUNTIME_DIR=os.path.join(self.root, "its-run"))
        server = self.start_and_wait_ready(env=own)
        self.assertEqual(d("local-wait 3")["state"], 3, "running and online")
        started = d("local-start")
        self.assertTrue(started["started"], started["failure"])
        self.assertEqual(started["failure"], "")
        self.assertIsNone(server.poll(), "the server runs on")
        self.assertEqual(self.process_id_key(), str(server.pid), "no second server took the file")
        d("local-stop 0")
        self.assert_ends(server, HANG_SECONDS)
        self.assertEqual(d("local-state")["state"], 1)

    def test_logs_in_to_the_local_server_with_the_password_it_made(self):
        # The entry is read before the server ever ran: no password is
        # stored yet. The server makes one at its start; the login uses it.
        d = self.driver
        local = d("local")["node"]
        self.assertNotIn("LOCALSETUPPASSWORD", read_ini(self.settings)["GLOBAL"])
        self.assertTrue(d("local-start")["started"])
        self.assertEqual(d("local-wait 3")["state"], 3)
        self.assertTrue(wait_until(lambda: port_listening(self.setup_port)))
        self.assertIn("LOCALSETUPPASSWORD", read_ini(self.settings)["GLOBAL"])
        state = d("login %d" % local)
        self.assertTrue(state["loggedIn"], state)
        self.assertEqual(state["level"], 1, "System")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to read as another account")
    def test_the_servers_settings_file_ends_owner_only_at_each_load_and_write(self):
        # The file holds the local administrator's password: another local
        # account that read it would administer the server.
        def readable_by_nobody():
            return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "cat", self.settings], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0

        def opened():
            os.chmod(self.settings, 0o644)
            self.assertTrue(readable_by_nobody(), "the file is open to others again")

        for folder in (self.root, self.bin):
            os.chmod(folder, 0o755)
        d = self.driver
        opened()
        local = d("local")["node"]
        self.assertFalse(readable_by_nobody(), "after VeltoAdmin read the local entry")
        opened()
        d("local-password %d Weak1" % local)
        self.assertIn("LOCALSETUPPASSWORD", read_ini(self.settings)["GLOBAL"])
        self.assertFalse(readable_by_nobody(), "after VeltoAdmin wrote the local password")
        opened()
        self.assertTrue(d("local-start")["started"])
        self.assertEqual(d("local-wait 3")["state"], 3)
        self.assertTrue(wait_until(lambda: port_listening(self.setup_port)))
        self.assertFalse(readable_by_nobody(), "after the server loaded it")
        self.assertEqual(os.stat(self.settings).st_uid, os.geteuid(), "its owner stays")
        state = d("login %d" % local)
        self.assertTrue(state["loggedIn"], state)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a file of another account")
    def test_a_server_that_ends_at_start_is_told_at_once_in_its_own_words(self):
        # Root's server refuses a settings file another account owns.
        os.chown(self.settings, 65534, 65534)
        with open(self.settings, "rb") as f:
            before = f.read()
        answer = self.driver("local-start")
        self.assertFalse(answer["started"], answer)
        # Told that it stopped, in the server's words: a client that sat out
        # the 15 s it waits for a starting server would say the server does
        # not answer.
        self.assertTrue(answer["failure"].startswith(
            "The server program stopped at once: VeltoDaemon: run as root, the server takes only root's own "
            "files, and the settings file %s is not one: " % self.settings), answer["failure"])
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), before, "nothing changed in the settings")
        self.assertEqual(self.driver("local-state")["state"], 1, "not running")

    def test_install_and_remove_service_into_unit_folder(self):
        d = self.driver
        self.assertFalse(d("local-installed")["installed"])
        self.assertTrue(d("local-install")["installed"])
        unit = os.path.join(self.units, "Velto.service")
        with open(unit) as f:
            text = f.read()
        self.assertIn('ExecStart="%s"' % self.program, text.replace("'", '"'))
        self.assertIn("Description=Velto FTP Server", text)
        self.assertTrue(d("local-installed")["installed"])
        self.assertTrue(d("local-remove")["removed"])
        self.assertFalse(os.path.exists(unit))
        self.assertTrue(d("local-remove")["removed"], "not installed: nothing to do")


class AdminProtocolTest(DaemonTestCase):
    """A server with one TLS-capable domain, administrators at each level
    and the account bob."""

    def setUp(self):
        super().setUp()
        self.port = free_port()
        home = os.path.join(self.root, "drive", "bob")
        os.makedirs(home)
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(home)
        self.make_certificate()
        # dave keeps quota used and a byte ratio credit that his uploads book.
        users = [("bob", ""), ("dave", "DiskQuota=1|10485760|0\nRatios=BytesOverall|1|1|%d.000000\n" % DAVE_CREDIT)]
        users += [(name, "Maintenance=%s\n" % level) for name, level, _ in ADMINS]
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|1|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\n" % self.port)
            for i, (name, _) in enumerate(users, 1):
                f.write("User%d=%s|1|0\n" % (i, name))
            f.write("Group1=staff\n[GROUP=staff|1]\nAccess1=C:\\bob|RL\n")
            for name, extra in users:
                f.write("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\bob\n%sAccess1=C:\\bob|RLPWAMCD\n"
                        % (name, extra))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)))
        self.driver = Driver(self, self.bin)

    def test_login_reaches_the_maintenance_switch(self):
        # Runs today: greeting, USER, PASS and SITE MAINTENANCE against the
        # real server, plainly and after AUTH M.
        for host, ssl, states in (("127.0.0.1", 0, [1, 2, 4, 5, 6, 7]),
                                  ("localhost", 1, [1, 2, 1, 2, 3, 4, 5, 6, 7])):
            node = self.server(host=host, ssl=ssl)
            state = self.driver("login %d" % node)
            seen = state["states"]
            self.assertEqual(seen[:len(states)], states, (host, seen))
            self.assertIn(seen[len(states):], ([8], [16, 0]), (host, seen))
            self.assertEqual(state["tlsAtLogin"], bool(ssl), "credentials over TLS exactly when asked")

    def server(self, user="sysadmin", host="127.0.0.1", ssl=0, name=None):
        name = name or "%s-%s-%d-%d" % (user, host, ssl, time.monotonic_ns())
        return self.driver("server %s %s %d %s secret %d" % (name, host, self.port, user, ssl))["node"]

    def login(self, **kw):
        node = self.server(**kw)
        state = self.driver("login %d" % node)
        self.assertEqual(state["state"], 8, state)
        return node, state

    def settings_text(self):
        with open(self.settings, encoding="latin-1") as f:
            return f.read()

    def kinds(self, node):
        """The node's children by kind, from one listing: every children
        command asks the server again and replaces all descendants, so IDs
        from an earlier listing of the same node are gone."""
        return {t: i for _, i, t in self.driver("children %d" % node)["children"]}

    def child(self, node, name=None, kind=None):
        for n, i, t in self.driver("children %d" % node)["children"]:
            if (name is None or n == name) and (kind is None or t == kind):
                return i
        self.fail("no child %r/%r under %d" % (name, kind, node))

    def test_login_at_each_level_plainly_and_with_tls(self):
        for user, _, level in ADMINS:
            for host, ssl in (("127.0.0.1", 0), ("localhost", 1)):
                _, state = self.login(user=user, host=host, ssl=ssl)
                self.assertEqual(state["level"], level, (user, ssl))
                self.assertEqual(state["version"], 1)
                self.assertEqual(state["tls"], bool(ssl), "AUTH M after the implicit attempt")
        refused = self.server(user="bob")
        self.assertEqual(self.driver("login %d" % refused)["states"][-2], 16)

    def test_fetch_change_and_read_back_everything(self):
        d = self.driver
        server, _ = self.login()
        kinds = self.kinds(server)
        settings = kinds[4]
        self.assertIn(6, kinds, "server activity")
        domain = self.child(kinds[7], name="Test")
        self.assertEqual(d("payload %d" % domain)["code"], 200)
        subs = {t: i for _, i, t in d("children %d" % domain)["children"]}
        for node in (settings, subs[9]):
            self.assertEqual(d("payload %d" % node)["code"], 200)
        users = {n: i for n, i, _ in d("children %d" % subs[13])["children"]}
        self.assertIn("bob", users)
        for name, node in users.items():
            self.assertEqual(d("payload %d" % node)["code"], 200, name)
        groups = {n: i for n, i, _ in d("children %d" % subs[11])["children"]}
        self.assertEqual(d("payload %d" % groups["staff"])["code"], 200)

        changes = [(settings, "MaxNrUsers=77"), (subs[9], "ReplyHello=Hello from the admin test"),
                   (users["bob"], "Note=changed by the admin test"), (domain, "DynIPName=admin.test"),
                   (groups["staff"], "Note=staff changed by the admin test")]
        for node, line in changes:
            d("set %d %s" % (node, line))
            self.assertIn(d("save %d" % node)["code"], (200, 220), line)

        fresh, _ = self.login(name="fresh")
        kinds = self.kinds(fresh)
        domain = self.child(kinds[7], name="Test")
        subs = {t: i for _, i, t in d("children %d" % domain)["children"]}
        users = {n: i for n, i, _ in d("children %d" % subs[13])["children"]}
        groups = {n: i for n, i, _ in d("children %d" % subs[11])["children"]}
        read = {
            "Note=staff changed by the admin test": d("payload %d" % groups["staff"])["lines"],
            "MaxNrUsers=77": d("payload %d" % kinds[4])["lines"],
            "ReplyHello=Hello from the admin test": d("payload %d" % subs[9])["lines"],
            "Note=changed by the admin test": d("payload %d" % users["bob"])["lines"],
            "DynIPName=admin.test": d("payload %d" % domain)["lines"],
        }
        for line, lines in read.items():
            self.assertIn(line, lines)

    def test_user_and_group_life(self):
        d = self.driver
        server, _ = self.login()
        domain = self.child(self.child(server, kind=7), name="Test")
        subs = {t: i for _, i, t in d("children %d" % domain)["children"]}
        for kind, list_kind, word in ((14, 13, "User"), (12, 11, "Group")):
            parent = subs[list_kind]
            d("children %d" % parent)
            node = d("add%s %d carol" % (word.lower(), parent))["node"]
            if kind == 14:
                d("set %d Password=pw1" % node)
                d("set %d HomeDir=C:\\bob" % node)
            self.assertEqual(d("save %d" % node)["code"] // 100, 2, word)
            copy = d("copy %d carol2" % node)
            self.assertEqual(copy["code"], 200, copy)
            names = {n: i for n, i, _ in d("children %d" % parent)["children"]}
            self.assertIn("carol2", names)
            d("payload %d" % names["carol2"])
            d("rename %d carol3" % names["carol2"])
            self.assertEqual(d("save %d" % names["carol2"])["name"], "carol3")
            names = {n: i for n, i, _ in d("children %d" % parent)["children"]}
            self.assertIn("carol3", names)
            self.assertNotIn("carol2", names)
            for gone in ("carol", "carol3"):
                self.assertEqual(d("delete %d" % names[gone])["code"], 200, gone)
            names = {n for n, _, _ in d("children %d" % parent)["children"]}
            self.assertFalse({"carol", "carol3"} & names)

    def test_a_save_keeps_what_sessions_booked_since_the_read(self):
        d = self.driver
        server, _ = self.login()
        domain = self.child(self.child(server, kind=7), name="Test")
        users = {t: i for _, i, t in d("children %d" % domain)["children"]}[13]
        dave = self.child(users, name="dave")
        shown = d("payload %d" % dave)["lines"]
        self.assertIn("QuotaCurrent=0", shown)
        self.assertIn("RatiosCredit=%d" % DAVE_CREDIT, shown)

        def stored():
            """Quota used and ratio credit as the settings file holds them."""
            account = read_ini(self.settings).get("USER=DAVE|1", {})
            return account.get("DISKQUOTA", "").split("|")[2:], account.get("RATIOS", "").split("|")[3:]

        # With the page read, dave stores 600 bytes: quota used and credit
        # go up by as much.
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login("dave", "secret")
        ftp.storbinary("STOR dave.bin", io.BytesIO(b"d" * 600))
        ftp.quit()
        booked = (["600"], ["%d.000000" % (DAVE_CREDIT + 600)])
        self.assertTrue(wait_for(lambda: stored() == booked, 10), stored())

        # Saving another field from the page writes back neither figure it read.
        d("set %d Note=saved after the upload" % dave)
        self.assertEqual(d("save %d" % dave)["code"], 200)
        self.assertIn('"saved after the upload"', read_ini(self.settings)["USER=DAVE|1"].values())
        self.assertEqual(stored(), booked)
        # A figure the administrator changes is stored as set.
        d("set %d QuotaCurrent=100" % dave)
        self.assertEqual(d("save %d" % dave)["code"], 200)
        self.assertEqual(stored(), (["100"], booked[1]))

    def test_setup_wizard_on_the_local_server(self):
        d = self.driver
        local = self.child(1, kind=3)
        state = d("login %d" % local)
        self.assertEqual(state["level"], 1, state)
        answer = d("wizard %d domain=WizardDomain address=127.0.0.1 anonymousHome=C:\\bob "
                   "namedHome=C:\\bob account=wizuser password=wizpw privilege=0" % local)
        # A reply's code is its first line's: the data lines' 200, not the
        # closing line's 220.
        self.assertEqual(answer["code"], 200, answer)
        lines = answer["lines"]
        self.assertRegex(lines[0], r"^DomainID=\d+$")
        self.assertIn("User=Anonymous|1|0", lines, "no password: stored disabled")
        self.assertIn("User=wizuser|1|1", lines)
        self.assertEqual(lines[-1], "Wizard settings saved")
        self.assertTrue(wait_for(lambda: "WizardDomain" in self.settings_text(), 10))

    def test_notifications_while_a_client_works_and_a_lost_connection(self):
        d = self.driver
        server, _ = self.login()
        domain = self.child(self.child(server, kind=7), name="Test")
        subs = {t: i for _, i, t in d("children %d" % domain)["children"]}
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        ftp.login("bob", "secret")
        self.addCleanup(ftp.close)
        d("payload %d" % subs[10])
        # One row per session, the administrator's own among them; field 1
        # is the account name as the server keeps it (upper case), field 21
        # the session number that spying names.
        rows = [s.split("|") for s in d("activity %d" % subs[10])["sessions"]]
        bob = [r for r in rows if r[0].lower() == "bob"]
        self.assertEqual(len(bob), 1, rows)
        session = bob[0][20]
        d("domainlog %d" % subs[10])
        d("spy %d %s" % (subs[10], session))
        ftp.sendcmd("SITE MSG hello from bob")
        ftp.retrlines("LIST", lambda _: None)
        d("pump 5")
        types = [n["lines"][0] for n in d("notes")["notes"]]
        self.assertIn("Type=Status", types)
        activity = d("activity %d" % subs[10])
        self.assertTrue(activity["domainLog"], "domain log lines arrived")
        self.assertTrue(activity["spy"], "spy lines arrived")
        self.assertTrue(any("hello from bob" in m for m in d("messages")["messages"]))

        for proc in self.procs:
            proc.kill()
        d("pump 3")
        state = d("state %d" % server)
        self.assertEqual(state["state"], 0)
        self.assertTrue(state["loggedIn"], "the window learns that a logged-in connection was lost")


if __name__ == "__main__":
    unittest.main()
