"""VeltoAdmin's server-level setup pages against a real server, driven
through the probe (the real main window on the client library, its
dialogs and wizard steps answered from the test): a server setting changed
on the settings page takes effect in the server; a domain made with the
new-domain wizard listens and greets an FTP client, and its page says it
is online without a refresh; its identity page moves it to another port
and takes it offline; a certificate subject typed for a server without a
certificate is not applied, and the page says why; and the first-run wizard,
on a fresh VeltoAdmin.ini with the local server stopped, starts the server,
makes a domain and an account (its home picked as a folder of this
computer), says it can log in once a test login was let in, and that
account logs in; with a server program other accounts could replace, the
wizard says so at once and stays due; with the default administration port
held by another program, it shows the server's own words and moves the
server to another port."""

import ftplib
import os
import queue
import re
import signal
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (HANG_SECONDS, DaemonTestCase, free_port, port_listening, read_ini,  # noqa: E402
                       wait_for, wait_until)
from admin_pages import next_line  # noqa: E402

LOCAL = "<< Local Server >>"


class ServerPagesTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        for name in ("VELTO_ADMIN", "VELTO_ADMIN_PROBE"):
            if not os.environ.get(name):
                self.skipTest(name + " names no program")
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "xdg")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.seen = []
        self.lines = queue.Queue()
        # A server the probe started is no child of this test: stop it by
        # its recorded process ID whatever happens.
        self.addCleanup(self.stop_started_server)

    def stop_started_server(self):
        pid = self.process_id_key()
        if pid and pid.isdigit():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass

    def start_probe(self, first_run=False, commands=()):
        """The probe on this test's program folder; commands are written
        before it reads anything, so a wizard's answers are there before
        its first question."""
        if not first_run:
            with open(os.path.join(self.bin, "VeltoAdmin.ini"), "w") as f:
                f.write("[GLOBAL]\nFirstTime=0\n")
        self.probe = subprocess.Popen([os.environ["VELTO_ADMIN_PROBE"], self.bin], cwd=self.root, env=self.env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        self.procs.append(self.probe)
        self.reader = threading.Thread(target=self.read_probe, daemon=True)
        self.reader.start()
        for command in commands:
            self.tell(command)

    def read_probe(self):
        for line in self.probe.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def tell(self, command):
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()

    def wait_line(self, accept, what, within=30):
        return next_line(self, self.lines, self.seen, accept, what, within)

    def wait_for_line(self, text, within=30):
        return self.wait_line(lambda line: line == text, repr(text), within)

    def show(self, *path, form):
        self.tell("select " + "|".join(path))
        self.wait_for_line("page " + form)

    def greeting(self, port):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=10)
        try:
            return ftp.getwelcome()
        finally:
            ftp.close()

    def finish(self):
        self.run_switch("/S")
        self.end_probe()

    def end_probe(self):
        self.probe.stdin.close()
        self.probe.wait(timeout=15)
        self.reader.join(5)
        self.probe.stdout.close()

    def assert_first_time(self, value, why):
        """The probe ended, VeltoAdmin.ini's FirstTime is value."""
        self.end_probe()
        with open(os.path.join(self.bin, "VeltoAdmin.ini")) as f:
            self.assertRegex(f.read(), re.compile(r"^FirstTime=%d$" % value, re.M), why)

    def test_settings_page_and_domain_pages_change_the_running_server(self):
        self.serve_bob({"a.txt": b"x"}, start=False)
        server = self.start_bob_server()
        self.start_probe()
        self.wait_for_line("state Server is running")

        # The passive range set on the settings page is the one PASV uses.
        low = free_port()
        low = min(low, 65000)
        self.show(LOCAL, "Settings", form="TServerSetupForm")
        self.tell("settings PasvLowEdt=%d|PasvHighEdt=%d" % (low, low + 4))
        self.wait_for_line("applied 1")

        def pasv_port():
            ftp = self.open_ftp("bob", "secret")
            port = ftp.makepasv()[1]
            ftp.close()
            return port
        self.assertTrue(wait_for(lambda: low <= pasv_port() <= low + 4, 15, step=0.5),
                        "PASV never used the range set on the page")

        # A domain made with the wizard listens and greets a client.
        port = free_port()
        self.show(LOCAL, "Domains", form="TDomainsForm")
        self.tell("wizard 300.1.1.1|127.0.0.1|Test|Shop|%d|Store in .INI file" % port)
        self.tell("new-domain")
        self.wait_for_line("wizard done")
        self.wait_for_line("message Please specify a valid IP address.")
        self.wait_for_line("message Please specify a unique domain name.")
        self.assertTrue(wait_until(lambda: port_listening(port)), "the new domain does not listen")
        self.assertTrue(self.greeting(port).startswith("220"))
        # Its page opens at once and follows the server: online once it
        # listens, without a refresh.
        self.wait_for_line("page TDomainSelectForm")
        self.wait_for_line("domain-state Domain is online", within=15)

        # Its identity page, still shown, moves it to another port, then
        # takes it offline.
        moved = free_port()
        self.tell("domain PortEdit=%d" % moved)
        self.wait_for_line("applied 1")
        self.assertTrue(wait_until(lambda: port_listening(moved)), "the domain did not move")
        self.assertTrue(wait_for(lambda: not port_listening(port), 15, step=0.2), "the old port still listens")
        self.assertTrue(self.greeting(moved).startswith("220"))

        self.tell("domain-offline")

        def refused():
            try:
                return not self.greeting(moved).startswith("220")
            except (OSError, EOFError, ftplib.Error):
                return True
        self.assertTrue(wait_for(refused, 15, step=0.3), "an offline domain still greets")
        self.tell("domain-online")
        self.assertTrue(wait_for(lambda: not refused(), 15, step=0.3), "the domain did not come back online")
        self.finish()
        self.assert_ends(server, 15)

    def test_subject_for_a_server_without_certificate_says_it_was_not_applied(self):
        self.serve_bob({"a.txt": b"x"}, start=False)
        server = self.start_bob_server()
        self.assertFalse(os.path.exists(os.path.join(self.bin, "VirezIrez.crt")))
        self.start_probe()
        self.wait_for_line("state Server is running")
        self.show(LOCAL, "Settings", form="TServerSetupForm")
        subject = {"SSLCommonEdt": "ftp.example.com", "SSLEMailEdt": "admin@example.com", "SSLOrgEdt": "Example",
                   "SSLUnitEdt": "FTP", "SSLCityEdt": "Utrecht", "SSLStateEdt": "Utrecht", "SSLCountryEdt": "NL"}
        self.tell("settings MaxUsersEdit=9|" + "|".join("%s=%s" % pair for pair in subject.items()))
        self.wait_for_line("applied 1")
        self.wait_line(lambda line: line.startswith("message The certificate's subject was not applied: the server "
                                                    "reports no certificate, and it makes no first certificate"),
                       "the page saying the subject was not applied")

        # The other setting reached the server; the certificate did not.
        self.assertTrue(wait_for(lambda: read_ini(self.settings).get("GLOBAL", {}).get("MAXNRUSERS") == "9", 15,
                                 step=0.2), "the other setting was not applied")
        self.assertFalse(os.path.exists(os.path.join(self.bin, "VirezIrez.crt")))
        ftp = self.open_ftp("bob", "secret")
        with self.assertRaises(ftplib.error_perm):
            ftp.sendcmd("AUTH TLS")
        ftp.close()
        self.finish()
        self.assert_ends(server, 15)

    def test_first_run_wizard_makes_an_account_that_logs_in(self):
        # The wizard's domain listens on port 21 of the address it is given.
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", 21))
            except OSError:
                self.skipTest("127.0.0.1 port 21 is taken here")
        home = os.path.join(self.root, "drive", "carol")
        os.makedirs(home)
        with open(os.path.join(home, "hello.txt"), "w") as f:
            f.write("hi")
        self.env["VELTO_DRIVES"] = "C=" + os.path.dirname(home)
        # The named account's home typed as a folder of this computer: the
        # wizard stores it in the local server's drive form, C:\carol.
        self.give_setup_port(self.settings)
        os.makedirs(os.path.join(self.root, "drive", "pub"))
        answers = [
            "<keep>", "0", "<keep>",                       # introduction, menu images, start the server
            "127.0.0.1", "Wizard Domain", "0",             # address, domain, no system service
            "1", "C:\\pub", "1",                           # anonymous access, its home, locked
            "1", "Anonymous", "carol", "pw123",            # a named account (the reserved name refused)
            home, "1", "No Privilege", "<keep>",           # home, locked, privilege, Finish
        ]
        self.start_probe(first_run=True, commands=["wizard " + "|".join(answers)])
        self.wait_for_line("step Setup Wizard")
        self.wait_for_line("step Start local server")
        self.wait_for_line("step Your IP address", within=60)
        self.wait_for_line("step Done!")
        self.wait_for_line("message The account names \"Anonymous\" and \"FTP\" cannot be used for named accounts. "
                           "They are reserved for anonymous access.")
        # The server makes the account without a password disabled, and
        # the program says so.
        self.wait_for_line("message The server stored the setup wizard's domain. / "
                           "Account \"Anonymous\" is stored disabled, as the wizard stores every account it makes "
                           "without a password. Anonymous users need no password: to open anonymous access, clear "
                           "\"Disable account\" on the account's user page and apply. / "
                           "Account \"carol\" is stored and can log in (a test login on 127.0.0.1:21 was "
                           "accepted).", within=60)
        self.assertTrue(wait_until(lambda: port_listening(21)), "the wizard's domain does not listen")

        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", 21, timeout=10)
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("carol", "pw123").startswith("230"))
        self.assertIn("hello.txt", ftp.nlst())
        self.assertEqual(ftp.pwd(), "/", "the account is locked in its home")
        ftp.quit()
        with open(os.path.join(self.bin, "VeltoAdmin.ini")) as f:
            self.assertRegex(f.read(), re.compile(r"^FirstTime=0$", re.M), "the first run is over")
        self.finish()


    def test_first_run_moves_the_server_off_an_administration_port_another_program_holds(self):
        # Another program holds the default port on loopback. Other tests'
        # first runs take it for a while, so the test waits until it holds
        # the port itself; a program that holds it all along does as well.
        def hold():
            holder = socket.socket()
            # An earlier connection's local end in TIME_WAIT on that port (it
            # lies in the ephemeral range) would refuse the bind for a minute;
            # a listener still refuses the server's bind all the same.
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                holder.bind(("127.0.0.1", 43958))
                holder.listen()
            except OSError:
                holder.close()
                return None
            self.addCleanup(holder.close)
            return holder
        self.assertTrue(wait_for(lambda: hold() is not None, HANG_SECONDS, step=0.5) or port_listening(43958),
                        "nothing holds the default administration port")
        drive = os.path.join(self.root, "drive")
        os.mkdir(drive)
        self.env["VELTO_DRIVES"] = "C=" + drive
        # No settings yet: the server makes them, with the default port.
        self.start_probe(first_run=True, commands=["wizard <keep>|0|<keep>|<cancel>"])
        self.wait_for_line("step Start local server")
        said = self.wait_line(lambda line: line.startswith(("timed ", "message ")), "the server's reason", within=60)
        self.assertEqual(said, "timed The server runs, but not on its administration port 43958: SERVER IS NOT "
                               "LISTENING ON IP 127.0.0.1: Port number 43958 already in use! / VeltoAdmin moves the "
                               "server to another administration port.")
        # Connected on the new port, the wizard asks its second stage.
        self.wait_for_line("step Your IP address", within=180)
        port = int(read_ini(self.settings)["GLOBAL"]["LOCALSETUPPORTNO"])
        self.assertNotEqual(port, 43958)
        self.assertTrue(port_listening(port), "the server answers on the port it was moved to")
        self.assertFalse(os.path.exists(os.path.join(self.runtime, "VeltoAdminPort.state")),
                         "the word that the old port was held does not outlive the move")
        self.assert_first_time(0, "cancelled by the user: not asked again")

    def test_first_run_says_at_once_why_the_server_was_not_started(self):
        self.first_run_refused(lambda: os.chmod(self.bin, 0o777), "may be written by other accounts")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a file of another account")
    def test_first_run_shows_at_once_why_the_server_ended_at_start(self):
        # Root's server refuses a settings file of another account and ends.
        self.first_run_refused(lambda: os.chown(self.settings, 65534, 65534),
                               "The server program stopped at once: VeltoDaemon: run as root, the server takes only "
                               "root's own files, and the settings file %s is not one" % self.settings)

    def first_run_refused(self, spoil, said):
        """The first run on a server program that is not started (a folder
        others may write) or ends at its start: the reason at once, no
        other port tried."""
        self.give_setup_port(self.settings)
        spoil()
        with open(self.settings) as f:
            before = f.read()
        self.start_probe(first_run=True, commands=["wizard <keep>|0|<keep>"])
        self.wait_for_line("step Start local server")
        line = self.wait_line(lambda l: l.startswith("message "), "the reason", within=20)
        self.assertIn(said, line)
        self.assertNotIn("Network down", line)
        with open(self.settings) as f:
            self.assertEqual(f.read(), before, "no other port was tried")
        self.assert_first_time(1, "nothing was set up: the wizard stays due")


if __name__ == "__main__":
    unittest.main()
