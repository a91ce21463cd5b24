"""A hook library named in the settings file, loaded by the real server and
driven by a real client: it sees the session's events with passwords masked,
replaces and rewrites commands and replies, and holds a command that runs
when the library posts its answer."""

import os
import select
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, wait_for  # noqa: E402
from session_login_test import RawClient, free_port  # noqa: E402


class EventHooksTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        library = os.environ.get("VELTO_HOOK_LIBRARY")
        if not library:
            self.skipTest("VELTO_HOOK_LIBRARY names no hook library")
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "bob"))
        self.table = os.path.join(self.root, "hooks.txt")
        self.env["VELTO_DRIVES"] = "C=" + drive
        self.env["VELTO_HOOK_TABLE"] = self.table
        self.library = library
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[EXTERNAL]\nEventHookDLL1=%s\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\n" % (library, self.port))

    def start_with_table(self, *lines):
        with open(self.table, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        self.start_and_wait_ready()
        self.assertTrue(wait_for(self._listening, 10, step=0.1), "domain did not start listening")

    def _listening(self):
        try:
            RawClient(self.port).close()
            return True
        except OSError:
            return False

    def client(self):
        client = RawClient(self.port)
        self.addCleanup(client.close)
        self.assertEqual(client.reply()[-1][:4], "220 ")
        return client

    def login(self, client):
        self.assertEqual(client.ask("USER bob"), ["331 User name okay, need password."])
        self.assertEqual(client.ask("PASS secret"), ["230 User logged in, proceed."])

    def calls(self):
        """(event, session, user, text) of every call the library got, in order."""
        try:
            with open(self.table + ".calls", encoding="latin-1") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        calls = []
        for line in lines:
            event, session, user, text = line.split("|", 3)
            calls.append((int(event), int(session), user, text))
        return calls

    def session_calls(self, first_command):
        """(event, user, text) of the session that sent first_command; the
        probes that waited for the listener are sessions of their own."""
        calls = self.calls()
        sessions = [c[1] for c in calls if c[0] == 110 and c[3] == first_command]
        if not sessions:
            return []
        return [(e, u, t) for e, s, u, t in calls if s == sessions[0]]

    def test_library_sees_the_session_with_passwords_masked(self):
        self.start_with_table()
        with open(self.startup_log, encoding="latin-1") as f:
            self.assertIn("Loaded external DLL " + self.library, f.read())
        client = self.client()
        self.login(client)
        self.assertEqual(client.ask("NOOP"), ["200 Command okay."])
        self.assertEqual(client.ask("QUIT"), ["221 Goodbye!"])
        ended = wait_for(lambda: any(c[0] == 3 for c in self.session_calls("USER bob")), 10)
        self.assertTrue(ended, self.calls())
        calls = self.session_calls("USER bob")
        self.assertEqual(calls[0], (2, "", "5.2.0.0"))
        self.assertEqual(calls[-1][0], 3)
        texts = [(e, t) for e, _u, t in calls]
        for expected in [(110, "USER bob"), (111, "331 User name okay, need password."),
                         (110, "PASS xxxxx"), (111, "230 User logged in, proceed."),
                         (110, "NOOP"), (111, "221 Goodbye!")]:
            self.assertIn(expected, texts)
        self.assertIn((8, "BOB", ""), [(e, u.upper(), t) for e, u, t in calls])
        self.assertFalse(any("secret" in c[3] for c in self.calls()), self.calls())

    def test_library_replaces_and_rewrites_commands_and_replies(self):
        self.start_with_table("110|SYST|reply|299 Not telling.\\n299 Ask later.",
                              "110|NOOP|rewrite|SYST",
                              "111|221 |rewrite|221 See you.")
        client = self.client()
        self.login(client)
        # Replaced: the command does not run, the library's lines go out.
        self.assertEqual(client.ask("SYST"), ["299 Not telling."])
        self.assertEqual(client.reply(), ["299 Ask later."])
        # Rewritten before dispatch: NOOP runs as SYST, which no rule replaces.
        self.assertEqual(client.ask("NOOP"), ["215 UNIX Type: L8"])
        self.assertEqual(client.ask("QUIT"), ["221 See you."])

    def test_held_command_runs_when_the_library_answers(self):
        self.start_with_table("110|NOOP|hold|")
        client = self.client()
        self.login(client)
        client.send("NOOP")
        client.send("SYST")
        readable, _, _ = select.select([client.sock], [], [], 0.7)
        self.assertEqual(readable, [], "a held command must not be answered")
        open(self.table + ".release", "w").close()
        # The held command runs first, then the line that waited behind it.
        self.assertEqual(client.reply(), ["200 Command okay."])
        self.assertEqual(client.reply(), ["215 UNIX Type: L8"])
        noops = [c for c in self.session_calls("USER bob") if c[0] == 110 and c[2] == "NOOP"]
        self.assertEqual(len(noops), 2, "raised, then asked again after the answer")


if __name__ == "__main__":
    unittest.main()
