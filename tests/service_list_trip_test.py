"""Round trips over numbered lists: an account's rules and the domain's
accounts, changed on root's side and the service's between two gives,
given again by the I switch on root's terminal and by VeltoAdmin's tick.

Each account's rules are a list a server writes again from 1 after every
change, and the domain's accounts another: each side's additions and
removals are taken by what the entries hold, never by their numbers, so
that after each trip a client finds every change of either side in force
(a revoked grant refused, a new account logging in, a deleted one not),
or the question named the entry with both values. The private root and
the stand-in systemctl are service_account_test.py's."""

import ftplib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import free_port, port_listening, wait_until  # noqa: E402
import service_account_test  # noqa: E402

# A grant, a refusal and an account's home, each as a rule's text.
def grant(path):
    return "C:\\%s|RWLP" % path


def listing(path):
    return "C:\\%s|L" % path


def refusal(path):
    return "C:\\%s|" % path


# What each account holds at the first give; the folders a client reads.
ACCOUNTS = {
    # Each side revokes another grant, apart in the list.
    "alice": [grant("alice\\a"), listing("alice"), grant("alice\\b")],
    # Two rules for one folder: root's side drops the refusal, the
    # service's the grant after it (asked: the two changes meet).
    "carol": [refusal("carol\\b"), grant("carol\\b"), listing("carol")],
    # Root's side drops the last grant, the service's puts a refusal first.
    "erin": [grant("erin\\a"), listing("erin"), grant("erin\\b")],
    # Root's side deletes gina and bob and makes kim and lou, the service's
    # deletes frank and makes dave under lou's number.
    "bob": [listing("bob")], "frank": [listing("frank")], "gina": [listing("gina")],
    # Both sides change one of henry's rules; root's side renames ivan
    # while the service's changes him.
    "henry": [grant("henry\\a"), listing("henry")], "ivan": [grant("ivan"), listing("ivan")],
}
FOLDERS = ("alice\\a", "alice\\b", "carol\\b", "carol\\b\\s", "erin\\a", "erin\\a\\s", "erin\\b", "henry\\a", "ivan",
           "dave", "kim", "lou", "svcuser1", "rootuser2", "robert")


def section_of(name):
    return "USER=%s|1" % name


def account_text(name, rules, home=None):
    return "[%s]\nPassword=pw-%s\nHomeDir=C:\\%s\n%s" % (
        section_of(name), name, home or name, "".join("Access%d=%s\n" % (i + 1, r) for i, r in enumerate(rules)))


def sections(text):
    """The settings text as [(header, [lines])], the lines before any
    header under None."""
    out = [(None, [])]
    for line in text.splitlines():
        if line.startswith("[") and line.rstrip().endswith("]"):
            out.append((line.strip()[1:-1], []))
        else:
            out[-1][1].append(line)
    return out


def joined(parts):
    text = ""
    for header, lines in parts:
        if header is not None:
            text += "[%s]\n" % header
        text += "".join(line + "\n" for line in lines if line.strip())
    return text


def set_list(text, section, stem, entries):
    """The list stem1..N of section as a server writes it: from 1, every
    other key of the section kept."""
    parts = sections(text)
    numbered = re.compile(r"%s\d+\s*=" % re.escape(stem), re.IGNORECASE)
    for header, lines in parts:
        if header is not None and header.lower() == section.lower():
            lines[:] = [l for l in lines if not numbered.match(l)]
            lines.extend("%s%d=%s" % (stem, i + 1, e) for i, e in enumerate(entries))
            return joined(parts)
    raise AssertionError("no [%s] in\n%s" % (section, text))


def list_of(text, section, stem):
    """The list as a reader takes it: from 1 to the first missing number;
    and how many keys of the list the section holds."""
    for header, lines in sections(text):
        if header is None or header.lower() != section.lower():
            continue
        keys = {}
        for line in lines:
            m = re.match(r"%s(\d+)\s*=(.*)$" % re.escape(stem), line, re.IGNORECASE)
            if m:
                keys.setdefault(int(m.group(1)), m.group(2).strip())
        entries = []
        while len(entries) + 1 in keys:
            entries.append(keys[len(entries) + 1])
        return entries, len(keys)
    return [], 0


def drop_section(text, section):
    return joined([p for p in sections(text) if p[0] is None or p[0].lower() != section.lower()])


def add_key(text, section, line):
    parts = sections(text)
    for header, lines in parts:
        if header is not None and header.lower() == section.lower():
            lines.append(line)
            return joined(parts)
    raise AssertionError("no [%s]" % section)


def users_of(text):
    return [e.split("|")[0] for e in list_of(text, "Domain1", "User")[0]]


def with_users(text, add=(), drop=(), rename=None):
    """Accounts made (name, rules), deleted, or one renamed (old, new), as
    VeltoAdmin's save writes them: the list again from 1, the section."""
    names = users_of(text)
    for name in drop:
        names.remove(name)
        text = drop_section(text, section_of(name))
    if rename:
        old, new = rename
        names[names.index(old)] = new
        rules = list_of(text, section_of(old), "Access")[0]
        text = drop_section(text, section_of(old)) + account_text(new, rules, home=old)
    for name, rules in add:
        names.append(name)
        text += account_text(name, rules)
    return set_list(text, "Domain1", "User", ["%s|1|0" % n for n in names])


class ListTripTest(service_account_test.ServiceTickTest):
    """Four trips, each from a given where both sides last met."""

    def first_settings(self):
        """Root's settings of the first give, with root's server stopped;
        each folder a rule names holds f.txt."""
        self.driver("local-stop")
        self.assertTrue(wait_until(lambda: not self.daemons_running()), "root's server stopped")
        for folder in FOLDERS:
            path = os.path.join(self.drive, *folder.split("\\"))
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "f.txt"), "w") as f:
                f.write(folder + "\n")
        text = ("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%d\n[DOMAINS]\nDomain1=127.0.0.1||%d|Low|1|0|0\n"
                "[Domain1]\nEncryptPasswords=FALSE\n" % (self.setup_port, self.port))
        text += "".join("User%d=%s|1|0\n" % (i + 1, n) for i, n in enumerate(ACCOUNTS))
        text += "".join(account_text(name, rules) for name, rules in ACCOUNTS.items())
        with open(self.settings_beside, "w") as f:
            f.write(text)
        os.chmod(self.settings_beside, 0o600)

    def edit(self, path, change):
        if change is None:
            return
        with open(path) as f:
            text = change(f.read())
        with open(path, "w") as f:
            f.write(text)

    def fetch(self, user, path, port=None):
        """What a client of user gets for RETR path (on the domain of port,
        else the first): "ok", the reply's code ("530" for a login refused),
        or "refused" where nothing listens."""
        try:
            with ftplib.FTP() as ftp:
                try:
                    ftp.connect("127.0.0.1", port or self.port, timeout=20)
                except ConnectionRefusedError:
                    return "refused"
                ftp.login(user, "pw-" + user)
                ftp.retrbinary("RETR " + path, lambda block: None)
                return "ok"
        except ftplib.error_perm as e:
            return str(e)[:3]

    # (what, the service's change, root's change, what the question holds
    #  (each line) and the answer as VeltoAdmin and the terminal give it,
    #  what a client gets: (user, path, "ok" or a code), lists: entries)
    TRIPS = (
        ("rules and accounts each side changed apart",
         lambda t: with_users(
             set_list(set_list(t, section_of("alice"), "Access", ACCOUNTS["alice"][1:]),
                      section_of("erin"), "Access", [refusal("erin\\a\\s")] + ACCOUNTS["erin"]),
             add=[("dave", [grant("dave")])], drop=["frank"]),
         lambda t: with_users(
             set_list(set_list(t, section_of("alice"), "Access", ACCOUNTS["alice"][:2]),
                      section_of("erin"), "Access", ACCOUNTS["erin"][:2]),
             add=[("kim", [grant("kim")]), ("lou", [grant("lou")])], drop=["gina", "bob"]),
         None,
         (("alice", "a/f.txt", "550"), ("alice", "b/f.txt", "550"), ("carol", "b/f.txt", "550"),
          ("erin", "a/f.txt", "ok"), ("erin", "a/s/f.txt", "550"), ("erin", "b/f.txt", "550"),
          ("dave", "f.txt", "ok"), ("kim", "f.txt", "ok"), ("lou", "f.txt", "ok"),
          ("bob", "f.txt", "530"), ("frank", "f.txt", "530"), ("gina", "f.txt", "530")),
         {section_of("alice"): [listing("alice")],
          section_of("erin"): [refusal("erin\\a\\s"), grant("erin\\a"), listing("erin")]}),
        ("an account the service's side added",
         lambda t: with_users(t, add=[("svcuser1", [grant("svcuser1")])]), None, None,
         (("svcuser1", "f.txt", "ok"), ("dave", "f.txt", "ok")), {}),
        ("an account root's side added, its file behind the service's",
         None, lambda t: with_users(t, add=[("rootuser2", [grant("rootuser2")])]), None,
         (("rootuser2", "f.txt", "ok"), ("svcuser1", "f.txt", "ok"), ("dave", "f.txt", "ok"),
          ("alice", "a/f.txt", "550"), ("gina", "f.txt", "530")), {}),
        ("one rule both changed differently, two rules for one folder each side dropped one of, and an account "
         "renamed on root's side while the service's changed it",
         lambda t: add_key(set_list(set_list(t, section_of("henry"), "Access", ["C:\\henry\\a|L", listing("henry")]),
                                    section_of("carol"), "Access", [refusal("carol\\b"), listing("carol")]),
                           section_of("ivan"), "MaxUsers=3"),
         lambda t: with_users(set_list(set_list(t, section_of("henry"), "Access", ["C:\\henry\\a|RL", listing("henry")]),
                                       section_of("carol"), "Access", [grant("carol\\b"), listing("carol")]),
                              rename=("ivan", "robert")),
         ('[USER=henry|1] Access list is "C:\\henry\\a|RL" in root\'s, "C:\\henry\\a|L" in the service\'s',
          '[USER=carol|1] Access list is "C:\\carol\\b|RWLP" in root\'s, "C:\\carol\\b|" in the service\'s',
          '[Domain1] User list is "robert|1|0" in root\'s, "ivan|1|0" in the service\'s'),
         None, {}),
    )
    # The last trip's answers: the service's keeps ivan, henry's rule that
    # lists only and carol's refusal; root's, robert, the rule that reads
    # and carol's grant.
    ANSWERED = {
        "service": (("henry", "a/f.txt", "550"), ("ivan", "f.txt", "ok"), ("robert", "f.txt", "530"),
                    ("carol", "b/f.txt", "550")),
        "roots": (("henry", "a/f.txt", "ok"), ("ivan", "f.txt", "530"), ("robert", "f.txt", "ok"),
                  ("carol", "b/f.txt", "ok")),
    }

    def check_served(self, what, fetched, lists):
        self.assertTrue(wait_until(lambda: port_listening(self.port)), what + ": the domain listens")
        with open(self.settings) as f:
            text = f.read()
        for user, path, expected in fetched:
            self.assertEqual(self.fetch(user, path), expected, "%s: %s RETR %s in\n%s" % (what, user, path, text))
        for section, entries in lists.items():
            self.assertEqual(list_of(text, section, "Access"), (entries, len(entries)),
                             "%s: [%s] from Access1 without a gap" % (what, section))
        users, count = list_of(text, "Domain1", "User")
        self.assertEqual(count, len(users), what + ": the accounts from User1 without a gap")
        for header, _ in sections(text):
            if header and header.upper().startswith("USER="):
                self.assertIn(header[5:].split("|")[0], [u.split("|")[0] for u in users],
                              what + ": no section of an account the list lacks")

    def assert_report(self, what, report, both_changed):
        if both_changed:
            self.assertNotRegex(report, r"VeltoDaemon\.ini: only (it|root's) changed", what)
        self.assertNotIn("pw-", report, what + ": no password shown")

    def take_back_with(self, what, service, roots):
        """The service stopped and its settings changed by service, taken
        back by hand; root's server stopped and root's settings changed by
        roots."""
        stopped = self.shell("systemctl stop Velto")
        self.assertEqual(stopped.returncode, 0, stopped.stdout)
        self.edit(self.settings, service)
        self.take_back_by_hand(what + ": root's server")
        self.stop_roots_server_by_hand()
        self.edit(self.settings_beside, roots)

    def test_trips_by_the_i_switch_on_roots_terminal(self):
        self.first_settings()
        done = self.install_by_hand()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.start_service_by_hand("the service")
        self.assertEqual(self.fetch("alice", "a/f.txt"), "ok")
        for what, service, roots, asked, fetched, lists in self.TRIPS:
            with self.subTest(what):
                self.take_back_with(what, service, roots)
                answer = None
                if asked:
                    # Without a terminal the refusal names each entry and
                    # nothing moves.
                    files = sorted(os.listdir(self.bin)), sorted(os.listdir(self.state))
                    refused = self.install_by_hand()
                    told = refused.stdout + refused.stderr
                    self.assertEqual(refused.returncode, 1, told)
                    for line in asked + ("Nothing was moved or set aside",):
                        self.assertIn(line, told)
                    self.assertEqual((sorted(os.listdir(self.bin)), sorted(os.listdir(self.state))), files)
                    answer, fetched = "y", self.ANSWERED["service"]
                given = self.install_by_hand(answer)
                told = given.stdout + given.stderr
                self.assertEqual(given.returncode, 0, told)
                for line in asked or ():
                    self.assertIn(line, told)
                self.assert_report(what, told, service is not None and roots is not None)
                self.start_service_by_hand(what)
                self.check_served(what, fetched, lists)

    def test_trips_by_veltoadmins_tick(self):
        self.first_settings()
        started = self.driver("local-start")
        self.assertTrue(started["started"], started)
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the service serves")
        self.assertEqual(self.fetch("alice", "a/f.txt"), "ok")
        for what, service, roots, asked, fetched, lists in self.TRIPS:
            with self.subTest(what):
                self.take_back_between(service and (lambda: self.edit(self.settings, service)),
                                       roots and (lambda: self.edit(self.settings_beside, roots)))
                note = self.driver("local-clash-note")["note"]
                if asked:
                    for line in asked:
                        self.assertIn(line, note)
                    for earlier in ("svcuser1", "dave", "alice"):
                        self.assertNotIn(earlier, note, "only what a side changed since the last trip is told")
                    self.driver("local-choose roots")
                    fetched = self.ANSWERED["roots"]
                else:
                    self.assertEqual(note, "", what + ": nothing asked")
                done = self.driver("local-install")
                self.assertTrue(done["installed"], done)
                self.assert_report(what, done["report"], service is not None and roots is not None)
                if not self.daemons_running():
                    started = self.driver("local-start")
                    self.assertTrue(started["started"], started)
                self.check_served(what, fetched, lists)


def with_domain(text, ident, name, port, account):
    """A domain made as VeltoAdmin's save writes it: its entry last in the
    domain list (from 1), its section with one account, the account's."""
    entries = list_of(text, "DOMAINS", "Domain")[0] + ["127.0.0.1||%d|%s|%d|0|0" % (port, name, ident)]
    text = set_list(text, "DOMAINS", "Domain", entries)
    text += "[Domain%d]\nEncryptPasswords=FALSE\nUser1=%s|1|0\n" % (ident, account)
    return text + "[USER=%s|%d]\nPassword=pw-%s\nHomeDir=C:\\%s\nAccess1=C:\\%s|RL\n" % (
        account, ident, account, account, account)


def without_domain(text, ident):
    """A domain deleted as the server deletes one: the domain list written
    again from 1, its section and its accounts' gone."""
    entries = [e for e in list_of(text, "DOMAINS", "Domain")[0] if e.split("|")[4] != str(ident)]
    text = set_list(text, "DOMAINS", "Domain", entries)
    for header, _ in sections(text):
        if header and (header.lower() == "domain%d" % ident or
                       (header.upper().startswith(("USER=", "GROUP=")) and header.endswith("|%d" % ident))):
            text = drop_section(text, header)
    return text


class DomainTripTest(ListTripTest):
    """Domains over round trips, by the I switch and by VeltoAdmin's tick:
    each an entry by its ID, its section and accounts with it."""

    def domain_settings(self):
        """Root's settings with a second domain, Beta Site (tom); the
        trips, each (what, the service's change, root's change, what a
        client gets: (user, port or None for the first domain, "ok", a
        code or "refused"))."""
        beta, gamma, delta, epsilon = (free_port(service_account_test.LOW_PORTS) for _ in range(4))
        self.first_settings()
        for folder in ("tom", "gina", "dan", "eve"):
            path = os.path.join(self.drive, folder)
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "f.txt"), "w") as f:
                f.write(folder + "\n")
        self.edit(self.settings_beside, lambda t: with_domain(t, 2, "Beta Site", beta, "tom"))
        self.beta = beta
        return (
            ("root's side deletes Beta Site while the service's makes Gamma Site",
             lambda t: with_domain(t, 3, "Gamma Site", gamma, "gina"), lambda t: without_domain(t, 2),
             (("gina", gamma, "ok"), ("tom", beta, "refused"), ("alice", None, "ok"))),
            ("both sides make a domain under one ID",
             lambda t: with_domain(t, 4, "Delta", delta, "dan"), lambda t: with_domain(t, 4, "Epsilon", epsilon, "eve"),
             (("dan", delta, "ok"), ("eve", epsilon, "ok"), ("eve", delta, "530"), ("dan", epsilon, "530"),
              ("gina", gamma, "ok"))),
        )

    def check_domains(self, what, fetched):
        with open(self.settings) as f:
            text = f.read()
        domains, keys = list_of(text, "DOMAINS", "Domain")
        self.assertEqual(keys, len(domains), what + ": the domains from Domain1 without a gap")
        for user, port, expected in fetched:
            if port:
                self.assertTrue(expected == "refused" or wait_until(lambda: port_listening(port)), what)
            self.assertEqual(self.fetch(user, "f.txt" if port else "a/f.txt", port), expected,
                             "%s: %s on %s in\n%s" % (what, user, port, text))

    def test_trips_by_the_i_switch_on_roots_terminal(self):
        trips = self.domain_settings()
        done = self.install_by_hand()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.start_service_by_hand("the service")
        self.assertEqual(self.fetch("tom", "f.txt", self.beta), "ok")
        for what, service, roots, fetched in trips:
            with self.subTest(what):
                self.take_back_with(what, service, roots)
                given = self.install_by_hand()
                told = given.stdout + given.stderr
                self.assertEqual(given.returncode, 0, told)
                self.assert_report(what, told, True)
                self.start_service_by_hand(what)
                self.check_domains(what, fetched)

    def test_trips_by_veltoadmins_tick(self):
        trips = self.domain_settings()
        started = self.driver("local-start")
        self.assertTrue(started["started"], started)
        done = self.driver("local-install")
        self.assertTrue(done["installed"], done)
        self.assertTrue(wait_until(lambda: port_listening(self.beta)), "the service serves Beta Site")
        for what, service, roots, fetched in trips:
            with self.subTest(what):
                self.take_back_between(lambda: self.edit(self.settings, service),
                                       lambda: self.edit(self.settings_beside, roots))
                self.assertEqual(self.driver("local-clash-note")["note"], "", what + ": nothing asked")
                done = self.driver("local-install")
                self.assertTrue(done["installed"], done)
                self.assert_report(what, done["report"], True)
                if not self.daemons_running():
                    started = self.driver("local-start")
                    self.assertTrue(started["started"], started)
                self.assertTrue(wait_until(lambda: port_listening(self.port)), what + ": the first domain listens")
                self.check_domains(what, fetched)


# The private root's own cases run in service_account_test.py.
for _name in dir(service_account_test.ServiceTickTest):
    if _name.startswith("test_"):
        setattr(ListTripTest, _name, None)

if __name__ == "__main__":
    unittest.main()
