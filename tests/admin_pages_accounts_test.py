"""VeltoAdmin's account pages against a real server: a group and a user
in it are made through the list pages' wizards, the user logs in with a
real FTP client, and each change made on the user page (password, rights,
quota, disabled) takes effect for the client's next session; deleting the
account from the user list refuses the login."""

import ftplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from admin_program_test import LocalServerPageTest  # noqa: E402
from velto_e2e import store_reply, wait_for  # noqa: E402


class AccountPagesEndToEndTest(LocalServerPageTest):

    def wait_line(self, accept, what, within=120):
        # PROBE_ECHO=1 shows what the probe printed, for looking into a failure.
        echo = os.environ.get("PROBE_ECHO")
        return super().wait_line(lambda l: (print(l, file=sys.stderr) if echo else None) or accept(l), what, within)

    def command(self, line, within=150):
        self.tell(line)
        verb, name = line.split()[:2]
        done = self.wait_line(lambda l: l.startswith(("done %s %s" % (verb, name), "error %s %s" % (verb, name))),
                              repr(line), within)
        self.assertTrue(done.startswith("done"), done)
        return done

    def settings_text(self):
        with open(self.settings, encoding="latin-1") as f:
            return f.read()

    def section(self, prefix):
        """The settings file's section whose name starts with prefix."""
        text = self.settings_text()
        start = text.lower().find("[" + prefix.lower())
        if start < 0:
            return ""
        end = text.find("\n[", start + 1)
        return text[start:] if end < 0 else text[start:end]

    def session(self, user, password):
        """A logged-in session, or None when the login is refused."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login(user, password)
        except ftplib.error_perm:
            ftp.close()
            return None
        self.addCleanup(ftp.close)
        return ftp

    def can_log_in(self, user, password):
        ftp = self.session(user, password)
        if ftp:
            ftp.quit()
        return ftp is not None

    def upload(self, name, size):
        """True when carol's new session stores size bytes as name."""
        return self.upload_reply(name, size).startswith("226")

    def upload_reply(self, name, size):
        """The reply that ends carol's new session's upload of size bytes as
        name ("" when the login is refused)."""
        ftp = self.session("carol", self.password)
        if ftp is None:
            return ""
        try:
            return store_reply(ftp, name, size)
        finally:
            ftp.close()

    def test_accounts_made_and_changed_through_the_pages(self):
        self.serve_bob({}, start=False)
        self.start_bob_server()
        self.wait_state("Server is running")
        self.tell("expand")
        for name in ("Users", "Groups", "bob"):
            self.wait_line(lambda line, name=name: line == "node " + name, "tree item %r" % name, 30)
        home = os.path.join(self.root, "drive", "carol")
        os.makedirs(home)

        self.command("group-new Staff")
        self.assertTrue(wait_for(lambda: "Group1=Staff" in self.settings_text(), 10), self.settings_text())
        # Paths as the administrator spells them; the folder matches whatever the case.
        self.command("user-new carol pw1 C:\\Carol")
        self.password = "pw1"
        self.assertTrue(wait_for(lambda: self.can_log_in("carol", "pw1"), 15), "the new account logs in")
        self.command("user-set carol groups Staff")
        self.assertTrue(wait_for(lambda: "Group=Staff" in self.section("USER=carol|"), 10), self.settings_text())
        self.command("user-set carol loginfile C:\\Carol\\Welcome.TXT")
        self.assertTrue(wait_for(lambda: "LoginMesFile=" in self.section("USER=carol|"), 10), self.settings_text())
        carol = self.section("USER=carol|")
        self.assertIn("HomeDir=C:\\Carol\n", carol)
        self.assertIn("LoginMesFile=C:\\Carol\\Welcome.TXT\n", carol)

        # The wizard's rule: read, list and inherit on the home folder.
        ftp = self.session("carol", "pw1")
        self.assertEqual(ftp.pwd(), "/", "locked in the home folder")
        ftp.close()
        self.assertFalse(self.upload("a.bin", 10), "no write right yet")
        self.command("user-set carol rights RWLP")
        self.assertTrue(wait_for(lambda: self.upload("a.bin", 10), 15), "the write right takes effect")

        self.command("user-set carol pass pw2")
        self.assertTrue(wait_for(lambda: self.can_log_in("carol", "pw2"), 15), "the new password")
        self.assertFalse(self.can_log_in("carol", "pw1"))
        self.password = "pw2"

        self.assertTrue(self.upload("b.bin", 2 * 1024 * 1024), "no quota yet")
        self.command("user-set carol quota 1")
        # A new name each try: replacing a file takes a right carol lacks,
        # and that refusal is not the quota's.
        tries = iter(range(1000))
        replies = []
        self.assertTrue(wait_for(lambda: replies.append(self.upload_reply("c%d.bin" % next(tries), 2 * 1024 * 1024))
                                 or replies[-1].startswith("452"), 60), "1 MB quota refuses 2 MB: %r" % replies)
        self.assertIn("insufficient disk quota", replies[-1])
        # The refused upload's part stays and counts: it filled the quota to
        # within one read of the network (512 KiB at most), so half the
        # quota no longer fits; left uncounted, it would.
        self.assertTrue(self.upload_reply("d.bin", 512 * 1024).startswith("452"), "the kept part holds the quota")

        self.command("user-set carol disable 1")
        self.assertTrue(wait_for(lambda: not self.can_log_in("carol", "pw2"), 15), "a disabled account is refused")
        self.command("user-set carol disable 0")
        self.assertTrue(wait_for(lambda: self.can_log_in("carol", "pw2"), 15), "enabled again")

        self.command("user-delete carol")
        self.assertTrue(wait_for(lambda: not self.can_log_in("carol", "pw2"), 15), "a deleted account is refused")
        # Logins follow the change at once; the file follows from the writer thread.
        self.assertTrue(wait_for(lambda: self.section("USER=carol|") == "", 15),
                        "the deletion reaches the settings file")
        self.assertTrue(self.can_log_in("bob", "secret"), "the other account is untouched")
        self.probe.stdin.close()
        self.probe.wait(timeout=10)

    test_stop_and_start_from_the_page = None


if __name__ == "__main__":
    unittest.main()
