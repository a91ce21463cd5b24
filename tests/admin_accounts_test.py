"""Accounts administered over the administration protocol while FTP clients
log in: a new account logs in at once, a changed password counts from the
next login, a disabled or deleted account is refused, every field comes
back as it was sent, and a Domain administrator's refused request changes
nothing. The administrators are accounts of the domain they administer."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, free_port, port_listening, read_ini, store_reply,  # noqa: E402
                       wait_for, wait_until)

import velto_admin  # noqa: E402
from velto_admin import AdminClient  # noqa: E402


class AdminAccountsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.drive = os.path.join(self.root, "drive")
        for folder in ("admin", "bob", "ann"):
            os.makedirs(os.path.join(self.drive, folder))
        self.env["VELTO_DRIVES"] = "C=" + self.drive
        self.log_path = os.path.join(self.root, "ftp.log")
        accounts, listed = "", ""
        for n, (name, level) in enumerate((("admin", "System"), ("dom", "Domain"), ("ro", "ReadOnly")), 1):
            listed += "User%d=%s|1|0\n" % (n, name)
            accounts += ("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\admin\nMaintenance=%s\n"
                         "Access1=C:\\admin|RLP\nAccess2=C:\\bob|RLP\n" % (name, level))
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Accounts|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=TRUE\nLogfile=%s\n%s%s"
                    % (self.port, self.log_path, listed, accounts))
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)),
                        "the domain did not start listening")
        self.scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        self.admin = self.connect("admin")

    def connect(self, user):
        return velto_admin.connect(self, self.port, user)

    # ---- helpers

    def set_user(self, name, *pairs, admin=None):
        return (admin or self.admin).request("SETUSERSETUP", *self.scope, "User=" + name, *pairs)

    def get_user(self, name, admin=None):
        return (admin or self.admin).request("GETUSERSETUP", *self.scope, "User=" + name)

    def greeting(self):
        ftp = ftplib.FTP()
        try:
            return ftp.connect("127.0.0.1", self.port, timeout=10)
        finally:
            ftp.close()

    def add_bob(self, password="first"):
        reply = self.set_user("bob", "Password=" + password, "HomeDir=C:\\bob", "Access=C:\\bob|RLP")
        self.assertEqual(reply, ["200-User=bob", "200 User settings saved"])

    def listed(self):
        """GETUSERLIST as "name|enabled" values."""
        return [line[9:] for line in self.admin.request("GETUSERLIST", *self.scope)]

    def set_encrypt(self, on):
        """The domain's EncryptPasswords, saved as the administration
        program saves its settings page; False when the domain commands
        are not built on this branch."""
        current = AdminClient.values(self.admin.request("GETDOMAINSETUP", *self.scope))
        if not current:
            return False
        pairs = ["%s=%s" % (k, v) for k, v in current if k != "EncryptPasswords"]
        reply = self.admin.request("SETDOMAINSETUP", *self.scope, *pairs, "EncryptPasswords=%d" % on)
        self.assertEqual(reply, ["220 Domain settings saved"])
        return True

    def can_log_in(self, name, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login(name, password)
            ftp.quit()
            return True
        except ftplib.error_perm:
            return False
        finally:
            ftp.close()

    # ---- scenarios

    def test_new_account_logs_in_at_once(self):
        self.add_bob()
        self.assertTrue(self.can_log_in("bob", "first"))
        self.assertFalse(self.can_log_in("bob", "wrong"))
        self.assertIn("bob|1", self.listed())

    def test_changed_password_counts_from_the_next_login(self):
        self.add_bob()
        self.assertTrue(self.can_log_in("bob", "first"))
        # The administration program resends what it read, with the new
        # password in place of the shown one.
        pairs = [(k, v) for k, v in AdminClient.values(self.get_user("bob"))
                 if k not in ("GroupAccess", "GroupIPAccess", "EncryptPasswords")]
        pairs = [(k, "second" if k == "Password" else v) for k, v in pairs]
        self.assertEqual(self.set_user("bob", *("%s=%s" % p for p in pairs))[-1], "200 User settings saved")
        self.assertFalse(self.can_log_in("bob", "first"))
        self.assertTrue(self.can_log_in("bob", "second"))

    def test_disabled_and_deleted_accounts_are_refused(self):
        self.add_bob()
        self.assertTrue(self.can_log_in("bob", "first"))
        self.assertEqual(self.set_user("bob", "Password=first", "HomeDir=C:\\bob", "Access=C:\\bob|RLP",
                                       "Disable=1")[-1], "200 User settings saved")
        self.assertIn("bob|0", self.listed())
        self.assertFalse(self.can_log_in("bob", "first"))
        self.assertEqual(self.set_user("bob", "Password=first", "HomeDir=C:\\bob", "Access=C:\\bob|RLP",
                                       "Disable=0")[-1], "200 User settings saved")
        self.assertTrue(self.can_log_in("bob", "first"))
        self.assertEqual(self.admin.request("DELETEUSER", *self.scope, "User=BOB"), ["200 User deleted"])
        self.assertFalse(self.can_log_in("bob", "first"))
        self.assertEqual(self.admin.request("DELETEUSER", *self.scope, "User=bob"), ["505 User not found"])

    def test_every_field_comes_back_and_an_encrypted_password_logs_in(self):
        sent = ["Password=pw1", "HomeDir=C:\\ann", "LoginMesFile=", "Disable=0", "NeedSecure=0",
                "RelPaths=1", "HideHidden=1", "AlwaysAllowLogin=1", "ChangePassword=1", "QuotaEnable=1",
                "MaxUsersLoginPerIP=3", "SpeedLimitUp=1000", "SpeedLimitDown=2000", "MaxNrUsers=5",
                "IdleTimeOut=300", "SessionTimeOut=3600", "RatioUp=2", "RatioDown=7", "QuotaCurrent=12345",
                "QuotaMaximum=5000000000", "Expire=0", "RatiosCredit=2.500000", "Maintenance=None",
                "PasswordType=Regular", "Ratios=BytesOverall", "IPAccess=A|127.0.0.*", "Access=C:\\ann|RWLP",
                "Group=staff", "Note=a note = with | bar"]
        self.assertEqual(self.admin.request("SETGROUPSETUP", *self.scope, "Group=staff", "Access=C:\\pub|RL"),
                         ["200-Group=staff", "220 Group settings saved"])
        self.assertEqual(self.set_user("ann", *sent)[-1], "200 User settings saved")
        # The settings-file store keeps folders in lower case.
        def folded(lines):
            return [line.lower() if "=c:\\" in line.lower() else line for line in lines]
        self.assertEqual(folded(self.get_user("ann")),
                         folded(["200-" + line for line in sent] +
                                ["200-GroupAccess=C:\\pub|RL|staff", "200 EncryptPasswords=0"]))
        self.assertEqual(self.get_user("ann", admin=self.connect("ro"))[0], "200-Password=<<Encrypted>>",
                         "a plain password goes to System administrators only")
        self.assertTrue(self.can_log_in("ann", "pw1"))

        # In a domain that encrypts, the password is stored as a digest
        # that still logs in, and the program's unchanged save keeps it.
        domain = self.set_encrypt(True)
        self.assertEqual(self.set_user("ann", *sent)[-1], "200 User settings saved")
        stored = read_ini(self.settings).get("USER=ANN|1", {}).get("PASSWORD", "")
        if domain:
            self.assertNotEqual(stored, "pw1")
            self.assertEqual(len(stored), 34)
            self.assertEqual(self.get_user("ann")[0], "200-Password=<<Encrypted>>")
            resend = [line[4:] for line in self.get_user("ann")
                      if not line[4:].startswith(("GroupAccess=", "EncryptPasswords="))]
            self.assertEqual(self.set_user("ann", *resend)[-1], "200 User settings saved")
        self.assertTrue(self.can_log_in("ann", "pw1"))

    def test_rename_copy_and_case_only_rename(self):
        self.add_bob()
        self.assertEqual(self.admin.request("COPYUSER", *self.scope, "User=bob", "NewUser=BOB"),
                         ["200-User=BOB 1", "200 Created user"])
        self.assertTrue(self.can_log_in("BOB 1", "first"), "a copy logs in with its source's password")
        self.assertEqual(self.set_user("Bob", "OldUser=bob", "Password=first", "HomeDir=C:\\bob",
                                       "Access=C:\\bob|RLP")[0], "200-User=Bob")
        self.assertEqual(self.set_user("carl", "OldUser=BOB 1", "Password=first", "HomeDir=C:\\bob",
                                       "Access=C:\\bob|RLP")[0], "200-User=carl")
        names = self.listed()
        self.assertIn("Bob|1", names)
        self.assertIn("carl|1", names)
        self.assertNotIn("BOB 1|1", names)
        self.assertTrue(self.can_log_in("carl", "first"))
        self.assertFalse(self.can_log_in("BOB 1", "first"))
        self.assertTrue(self.set_user("a|b")[0].startswith("501 Bad user name: "))

    def new_session_stores(self, name, password, file_name, size):
        """The reply that ends a new session's upload of size bytes."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=30)
        try:
            ftp.login(name, password)
            return store_reply(ftp, file_name, size)
        finally:
            ftp.close()

    def test_a_saved_quota_holds_the_next_session_and_is_in_the_file(self):
        # Once the save is answered, the file holds it and the next login
        # works under it: no session after the reply sees the old account.
        account = ("Password=first", "HomeDir=C:\\bob", "Access=C:\\bob|RWLP")
        self.assertEqual(self.set_user("bob", *account)[-1], "200 User settings saved")
        first = self.new_session_stores("bob", "first", "before.bin", 2 << 20)
        self.assertTrue(first.startswith("226"), "no quota yet: %s" % first)
        # A session logged in across the saves keeps the account cached.
        held = ftplib.FTP()
        held.connect("127.0.0.1", self.port, timeout=30)
        self.addCleanup(held.close)
        held.login("bob", "first")
        rounds = [(1 << 20, "452"), (8 << 20, "226"), (1 << 20, "452")]
        for n, (maximum, expected) in enumerate(rounds):
            with self.subTest(round=n, maximum=maximum):
                reply = self.set_user("bob", *account, "QuotaEnable=1", "QuotaMaximum=%d" % maximum,
                                      "QuotaCurrent=0")
                self.assertEqual(reply[-1], "200 User settings saved")
                # On, and the maximum; the figure used is the sessions' to book.
                stored = read_ini(self.settings).get("USER=BOB|1", {}).get("DISKQUOTA", "")
                self.assertEqual(stored.split("|")[:2], ["1", str(maximum)],
                                 "the file holds the save once it is answered")
                ended = self.new_session_stores("bob", "first", "r%d.bin" % n, 2 << 20)
                self.assertTrue(ended.startswith(expected), ended)
                if expected == "452":
                    self.assertIn("insufficient disk quota", ended)
        self.assertTrue(held.voidcmd("NOOP").startswith("200"))

    def test_domain_administrator_refusals_change_nothing(self):
        self.add_bob()
        dom = self.connect("dom")
        self.assertEqual(dom.level, 3)
        self.assertEqual(self.set_user("admin", "Password=taken", admin=dom), ["550 Access denied"])
        self.assertTrue(self.can_log_in("admin", "secret"))
        self.assertEqual(self.set_user("bob", "Password=first", "Maintenance=System", admin=dom),
                         ["550 Access denied"])
        self.assertEqual(dom.request("DELETEUSER", *self.scope, "User=admin"), ["550 Access denied"])
        self.assertEqual(dom.request("COPYUSER", *self.scope, "User=admin", "NewUser=mine"), ["550 Access denied"])
        self.assertEqual(self.get_user("admin", admin=dom)[0], "200-Password=<<Encrypted>>")
        ro = self.connect("ro")
        self.assertEqual(ro.request("DELETEUSER", *self.scope, "User=bob"), ["550 Access denied"])
        self.assertTrue(self.can_log_in("bob", "first"))
        self.assertTrue(self.can_log_in("admin", "secret"))

    def test_a_locked_domain_administrator_shows_no_host_file_outside_the_domain(self):
        # A decoy beside the domain's folders, which no account may read.
        os.makedirs(os.path.join(self.drive, "private"))
        with open(os.path.join(self.drive, "private", "secret.txt"), "w") as f:
            f.write("DECOY-SECRET-LINE\n")
        with open(os.path.join(self.drive, "admin", "welcome.txt"), "w") as f:
            f.write("WELCOME-LINE\n")
        self.assertEqual(self.set_user("keeper", "Password=secret", "HomeDir=C:\\admin", "RelPaths=1",
                                       "Maintenance=Domain", "Access=C:\\admin|RLP")[-1],
                         "200 User settings saved")
        keeper = self.connect("keeper")
        self.assertEqual(keeper.level, 3)
        with open(self.settings, "rb") as f:
            before = f.read()
        # The rule is screened down to nothing the keeper holds; it must not
        # make its folder one of the domain's for the message file after it.
        rule = self.set_user("carl", "Password=x", "Access=C:\\private|RLP", admin=keeper)
        sign_on = keeper.request("SETDOMAINSETUP", *self.scope, "SignOnFile=C:\\private\\secret.txt")
        with open(self.settings, "rb") as f:
            stored_private = b"C:\\private" in f.read()
        # A change the keeper may make, applied with whatever the store
        # then holds: once its greeting shows, so would the decoy.
        self.assertEqual(keeper.request("SETDOMAINSETUP", *self.scope, "ReplyHello=Marked greeting"),
                         ["220 Domain settings saved"])

        self.assertTrue(wait_for(lambda: "Marked greeting" in self.greeting(), 5, step=0.2), self.greeting())
        self.assertNotIn("DECOY-SECRET-LINE", self.greeting())
        # Screened to nothing, the rule is dropped: carl is saved without it,
        # and the reply names it.
        self.assertEqual(rule, ["200-User=carl", "200-DroppedAccess=C:\\private|RLP", "200 User settings saved"])
        self.assertEqual(sign_on, ["550 SignOnFile lies where the administrator may not read"])
        self.assertFalse(stored_private, "the settings file names the private folder")
        # Inside the keeper's reach a message file is taken and shown.
        self.assertEqual(keeper.request("SETDOMAINSETUP", *self.scope, "SignOnFile=C:\\admin\\welcome.txt"),
                         ["220 Domain settings saved"])
        self.assertTrue(wait_for(lambda: "WELCOME-LINE" in self.greeting(), 5, step=0.2), self.greeting())

    def test_a_rule_that_refuses_below_a_grant_keeps_its_folder_out_of_the_reach(self):
        # The domain's accounts may list C:\d1\share and read what lies in
        # it, but nothing in hidden: a refusing rule decides there.
        hidden = os.path.join(self.drive, "d1", "share", "hidden")
        os.makedirs(hidden)
        with open(os.path.join(hidden, "secret.txt"), "w") as f:
            f.write("DECOY-SECRET-LINE\n")
        with open(os.path.join(self.drive, "d1", "share", "welcome.txt"), "w") as f:
            f.write("WELCOME-LINE\n")
        self.assertEqual(self.set_user("reader", "Password=x", "Access=C:\\d1\\share|RL",
                                       "Access=C:\\d1\\share\\hidden|")[-1], "200 User settings saved")
        # The Domain administrator holds what reader holds.
        self.assertEqual(self.set_user("dom", "Password=secret", "Maintenance=Domain", "HomeDir=C:\\admin",
                                       "Access=C:\\d1\\share\\hidden|", "Access=C:\\d1\\share|RL")[-1],
                         "200 User settings saved")
        dom = self.connect("dom")
        with open(self.settings, "rb") as f:
            before = f.read()
        self.assertEqual(dom.request("SETDOMAINSETUP", *self.scope, "SignOnFile=C:\\d1\\share\\hidden\\secret.txt"),
                         ["550 SignOnFile lies where the administrator may not read"])
        self.assertEqual(dom.request("SETDOMAINSETUP", *self.scope, "Link=C:\\d1\\share|x|hidden\\secret.txt"),
                         ["550 Link lies where the administrator may not list"])
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), before, "the refused requests changed the settings file")
        self.assertEqual(dom.request("SETDOMAINSETUP", *self.scope, "SignOnFile=C:\\d1\\share\\welcome.txt"),
                         ["220 Domain settings saved"])

        self.assertTrue(wait_for(lambda: "WELCOME-LINE" in self.greeting(), 5, step=0.2), self.greeting())
        self.assertNotIn("DECOY-SECRET-LINE", self.greeting())

    def test_a_groups_first_member_gets_a_home_in_the_groups_folder_and_no_wider(self):
        # keeper reads all below C:\r, where the System administrator made
        # the folder of the group team; out, beside it, leads to a share that
        # no account of the domain reaches, and the group wide reaches the
        # whole drive. Nobody is in the groups yet.
        for folder in ("r/team/new", "share/new", "outside"):
            os.makedirs(os.path.join(self.drive, folder))
        os.symlink("../share", os.path.join(self.drive, "r", "out"))
        for folder in ("r/team/new", "share/new"):
            with open(os.path.join(self.drive, folder, "mark.txt"), "w") as f:
                f.write("MARK\n")
        self.assertEqual(self.set_user("keeper", "Password=secret", "HomeDir=C:\\r", "Maintenance=Domain",
                                       "Access=C:\\r|RLP")[-1], "200 User settings saved")
        for group, rule in (("team", "C:\\r\\team|RLP"), ("out", "C:\\r\\out|RLP"), ("wide", "C:\\|RLP")):
            reply = self.admin.request("SETGROUPSETUP", *self.scope, "Group=" + group, "Access=" + rule)
            self.assertEqual(reply[-1][:1], "2", reply)
        keeper = self.connect("keeper")
        with open(self.settings, "rb") as f:
            before = f.read()
        for group, home, answer in (("wide", "C:\\outside", "550 HomeDir lies where the administrator may not list"),
                                    ("wide", "C:\\r", "550 The change gives pivot ")):
            reply = self.set_user("pivot", "Password=x", "Group=" + group, "HomeDir=" + home, admin=keeper)
            self.assertEqual(len(reply), 1, reply)
            self.assertTrue(reply[0].startswith(answer), (group, reply))
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), before, "the refused requests changed the settings file")
        # The rules of out name a folder keeper holds, as written; the link
        # there leads its members nowhere, since no rule of theirs grants
        # the share it leads to.
        self.assertEqual(self.set_user("pivot", "Password=x", "Group=out", "HomeDir=C:\\r", admin=keeper)[-1],
                         "200 User settings saved")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login("pivot", "x")
            with self.assertRaises(ftplib.error_perm):
                ftp.retrbinary("RETR /C:/r/out/new/mark.txt", lambda _: None)
            ftp.quit()
        finally:
            ftp.close()

        self.assertEqual(self.set_user("first", "Password=x", "Group=team", "HomeDir=C:\\r\\team\\new",
                                       admin=keeper)[-1], "200 User settings saved")
        stored = dict(AdminClient.values(self.get_user("first")))
        self.assertEqual(stored["HomeDir"], "C:\\r\\team\\new")
        self.assertEqual(stored["Group"], "team")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login("first", "x")
            self.assertIn("mark.txt", ftp.nlst())
            ftp.quit()
        finally:
            ftp.close()

    def test_passwords_are_masked_in_the_log(self):
        self.add_bob(password="Unl1kelyWord")
        self.get_user("bob")
        if os.path.exists(self.log_path):
            with open(self.log_path, encoding="latin-1") as f:
                self.assertNotIn("Unl1kelyWord", f.read())


if __name__ == "__main__":
    unittest.main()
