"""A hook library named in the settings file, loaded by the real server and
driven by a real client: it sees the session's events with passwords masked,
replaces and rewrites commands and replies, and holds a command that runs
when the library posts its answer."""

import collections
import ftplib
import os
import select
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, drain, wait_for  # noqa: E402
from session_login_test import RawClient, free_port  # noqa: E402

Call = collections.namedtuple("Call", "event session sub duration size user text2 text")


class EventHooksTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        library = os.environ.get("VELTO_HOOK_LIBRARY")
        if not library:
            self.skipTest("VELTO_HOOK_LIBRARY names no hook library")
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        self.home = os.path.join(drive, "bob")
        os.makedirs(self.home)
        self.table = os.path.join(self.root, "hooks.txt")
        self.env["VELTO_DRIVES"] = "C=" + drive
        self.env["VELTO_HOOK_TABLE"] = self.table
        self.library = library
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[EXTERNAL]\nEventHookDLL1=%s\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nUser1=bob|1|0\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nAccess1=C:\\bob|RWAMLCDP\n"
                    % (library, self.port))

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
        """Every call the library got, in order."""
        try:
            with open(self.table + ".calls", encoding="latin-1") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        calls = []
        for line in lines:
            event, session, sub, duration, size, user, text2, text = line.split("|", 7)
            calls.append(Call(int(event), int(session), int(sub), int(duration), int(size), user, text2, text))
        return calls

    def full_session_calls(self, first_command):
        """The calls of the session that sent first_command; the probes that
        waited for the listener are sessions of their own."""
        calls = self.calls()
        sessions = [c.session for c in calls if c.event == 110 and c.text == first_command]
        return [c for c in calls if sessions and c.session == sessions[0]]

    def session_calls(self, first_command):
        """(event, user, text) of the session that sent first_command."""
        return [(c.event, c.user, c.text) for c in self.full_session_calls(first_command)]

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
        self.assertFalse(any("secret" in c.text for c in self.calls()), self.calls())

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

    def test_transfers_report_progress_and_their_end(self):
        self.start_with_table()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "secret")
        ftp.voidcmd("TYPE I")

        def seen(event):
            return wait_for(lambda: any(c.event == event for c in self.full_session_calls("USER bob")), 10)

        def held(name, size):
            line = "    Receiving file %s (%d Bytes)" % (name, size)
            return wait_for(lambda: line in ftp.sendcmd("STAT").splitlines(), 10, step=0.02)

        # An upload slow enough to report its progress.
        data = bytes(range(256)) * 800
        conn = ftp.transfercmd("STOR up.bin")
        conn.sendall(data[:100000])
        self.assertTrue(seen(20), self.calls())
        conn.sendall(data[100000:])
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        # A download that stalls, reports its progress and is aborted.
        with open(os.path.join(self.home, "big.bin"), "wb") as f:
            f.write(bytes(8 * 1024 * 1024))
        conn = ftp.transfercmd("RETR big.bin")
        conn.recv(1000)
        self.assertTrue(seen(21), self.calls())
        # The data connection stays open until both replies are in: closed
        # beside the ABOR, the server may see its reset first and rightly
        # book the end as a lost connection rather than an abort.
        ftp.putcmd("ABOR")
        self.assertTrue(ftp.getline().startswith("426 "))
        self.assertEqual(ftp.getline(), "226 ABOR command successful.")
        conn.close()
        # An upload whose data connection is reset.
        conn = ftp.transfercmd("STOR reset.bin")
        conn.sendall(data[:5000])
        self.assertTrue(held("reset.bin", 5000))
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.assertTrue(ftp.getline().startswith("426 "))
        # A whole download in type A (retrbinary would switch to type I).
        ftp.voidcmd("TYPE A")
        got = drain(ftp.transfercmd("RETR up.bin"))
        self.assertTrue(ftp.voidresp().startswith("226"))
        self.assertEqual(got, data)
        ftp.quit()
        self.assertTrue(seen(3), self.calls())

        calls = {}
        for c in self.full_session_calls("USER bob"):
            calls.setdefault(c.event, []).append(c)
        for event, name, text2 in ((20, "up.bin", "BINARY"), (21, "big.bin", "BINARY")):
            with self.subTest(progress=event):
                first = calls[event][0]
                self.assertEqual(first.text.lower(), "c:\\bob\\" + name)
                self.assertEqual(first.text2, text2)
                self.assertGreater(first.size, 0)
                self.assertGreater(first.duration, 0)
                self.assertEqual(first.sub, 0)
        # Event, its SubEvent, bytes, file and type of each transfer's end.
        ends = [(10, 0, len(data), "up.bin", "BINARY"), (14, 5, None, "big.bin", "BINARY"),
                (13, 7, 5000, "reset.bin", "BINARY"), (12, 0, len(data), "up.bin", "ASCII")]
        for event, sub, size, name, text2 in ends:
            with self.subTest(end=event):
                self.assertEqual(len(calls[event]), 1, calls[event])
                end = calls[event][0]
                self.assertEqual((end.sub, end.text.lower(), end.text2), (sub, "c:\\bob\\" + name, text2))
                if size is not None:
                    self.assertEqual(end.size, size)
                else:
                    self.assertTrue(0 < end.size <= 8 * 1024 * 1024, end)
                self.assertGreaterEqual(end.duration, 5)
        self.assertGreater(calls[10][0].duration, calls[20][0].duration)
        self.assertGreater(calls[14][0].duration, calls[21][0].duration)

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


    def test_a_held_command_acts_on_what_it_judged_or_on_nothing(self):
        """RETR, DELE and RMD held by the library act, once answered, on the
        thing they judged at the name: another put there meanwhile (removed
        and made again, which on most disks gives it the old inode number)
        is neither sent nor removed."""
        self.start_with_table("100|c:\\bob\\held|hold|", "105|c:\\bob\\held|hold|",
                              "106|c:\\bob\\held|hold|")
        client = self.client()
        self.login(client)
        held = os.path.join(self.home, "held")
        release = self.table + ".release"

        def make(folder, text):
            if folder:
                os.mkdir(held)
            else:
                with open(held, "w") as f:
                    f.write(text)

        def remake(folder):
            if folder:
                os.rmdir(held)
            else:
                os.remove(held)
            make(folder, "other")

        rows = [  # command, held event, a folder, changed meanwhile, reply
            ("RETR", 100, False, False, "150"), ("RETR", 100, False, True, "550"),
            ("DELE", 105, False, False, "250"), ("DELE", 105, False, True, "550"),
            ("RMD", 106, True, False, "250"), ("RMD", 106, True, True, "550"),
        ]
        for command, event, folder, changed, code in rows:
            with self.subTest(command=command, changed=changed):
                if os.path.exists(release):
                    os.remove(release)
                make(folder, "judged")
                before = len([c for c in self.calls() if c.event == event])
                data = None
                if command == "RETR":
                    reply = client.ask("PASV")[-1]
                    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
                    data = socket.create_connection(("127.0.0.1", int(numbers[4]) * 256 + int(numbers[5])),
                                                    timeout=10)
                client.send(command + " held")
                self.assertTrue(wait_for(lambda: len([c for c in self.calls() if c.event == event]) > before, 10),
                                "the library never held " + command)
                readable, _, _ = select.select([client.sock], [], [], 0.2)
                self.assertEqual(readable, [], command + " must be held")
                if changed:
                    remake(folder)
                open(release, "w").close()
                answer = client.reply()
                self.assertEqual(answer[-1][:3], code, answer)
                if data is not None:
                    got = drain(data) if code == "150" else b""
                    if code == "150":
                        self.assertEqual(client.reply()[-1][:3], "226")
                    else:
                        data.close()
                    self.assertEqual(got, b"judged" if code == "150" else b"")
                if changed:
                    # What was made meanwhile stays as it is.
                    self.assertEqual(os.path.isdir(held), folder)
                    if not folder:
                        with open(held) as f:
                            self.assertEqual(f.read(), "other")
                else:
                    self.assertEqual(os.path.exists(held), command == "RETR")
                if os.path.isdir(held):
                    os.rmdir(held)
                elif os.path.exists(held):
                    os.remove(held)

if __name__ == "__main__":
    unittest.main()
