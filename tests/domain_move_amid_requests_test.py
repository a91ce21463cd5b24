"""A domain's storage move while other administration sessions have requests
waiting: eight System administrators each send a user save and, without
waiting for its reply, a new domain; a ninth moves a small domain between
the settings file and the registry store, in a settings file of 20,000
accounts (each rewrite takes a while). The move waits for the disk; no
other session's request may run inside that wait. Every request gets its
own reply, the server lives on, and the settings hold what was answered.
Run against the sanitizer build too, where a request run inside the wait
shows as a use of freed memory."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, read_ini, wait_until  # noqa: E402
from velto_admin import AdminClient  # noqa: E402

ACCOUNTS = 20000
SAVERS = 8
ROUNDS = 3
MOVED_USERS = ("ann", "ben", "cy")
# Kind numbers of SETDOMAIN's Domain value, and the words GETDOMAIN answers.
INI_FILE, REGISTRY = 1, 2
STORE_WORDS = {INI_FILE: "StoreIni", REGISTRY: "StoreRegistry"}
SAVED = "200 User settings saved"
STORED = "220 Domain settings saved"


class DomainMoveAmidRequestsTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.moved_port = free_port()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "data"))
        self.env["VELTO_DRIVES"] = "C=" + drive
        admins = ["sys%d" % n for n in range(1, SAVERS + 2)]
        names = admins + ["user%06d" % i for i in range(ACCOUNTS)]
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n[DOMAINS]\n"
                    "Domain1=127.0.0.1||%d|Large|1|1|0\nDomain2=127.0.0.1||%d|Moved|2|1|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\n" % (self.port, self.moved_port))
            f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(names))
            f.write("[Domain2]\nEncryptPasswords=FALSE\n")
            f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(MOVED_USERS))
            for name in admins:
                f.write("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=System\n"
                        "Access1=C:\\data|RL\n" % name)
            for name in names[len(admins):]:
                f.write("[USER=%s|1]\nPassword=pw\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n" % name)
            for name in MOVED_USERS:
                f.write("[USER=%s|2]\nPassword=pw-%s\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n" % (name, name))
        os.chmod(self.settings, 0o600)
        self.proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)),
                        "the domain did not start listening")

    def server_output(self):
        """What the server wrote, from a sanitizer's report on if there is one."""
        with open(os.path.join(self.root, "stdout-0.txt"), encoding="latin-1") as f:
            text = f.read()
        report = max(text.find("==ERROR"), text.find("runtime error"))
        return text[report:report + 6000] if report >= 0 else text[-6000:]

    def alive(self):
        if self.proc.poll() is not None:
            self.fail("the server ended (status %s):\n%s" % (self.proc.returncode, self.server_output()))

    def test_a_move_runs_no_other_request_inside_its_wait(self):
        clients = [AdminClient(self.port, "sys%d" % n, "secret", timeout=300) for n in range(1, SAVERS + 2)]
        for client in clients:
            self.addCleanup(client.close)
            self.assertEqual(client.level, 1)
        savers, mover = clients[:SAVERS], clients[SAVERS]
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        moved_scope = ("IP=127.0.0.1", "PortNo=%d" % self.moved_port)
        new_ports = []
        kind = INI_FILE
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                kind = REGISTRY if kind == INI_FILE else INI_FILE
                ports = [free_port() for _ in savers]
                new_ports += ports
                # Every request is sent before any reply is read: each saver's
                # new domain waits behind its save, whose reply waits for the
                # disk while the move runs.
                for n, (client, port) in enumerate(zip(savers, ports)):
                    client.send_request("SETUSERSETUP", *scope, "User=user%06d" % n, "Password=round-%d" % round_)
                    client.send_request("SETDOMAIN", "Domain=New%d-%d|127.0.0.1|%d|-1|1|0" % (round_, n, port))
                mover.send_request("SETDOMAIN", "Domain=Moved|127.0.0.1|%d|2|%d|0" % (self.moved_port, kind))
                try:
                    self.assertEqual(mover.reply(), [STORED])
                    for client in savers:
                        saved = client.reply()
                        self.assertEqual(saved[-1], SAVED, saved)
                        made = client.reply()
                        self.assertEqual(made[-1], STORED, made)
                        self.assertTrue(made[0].startswith("200-DomainID="), made)
                except ConnectionError:
                    self.alive()
                    raise
                self.alive()
                record = dict(AdminClient.values(mover.request("GETDOMAIN", *moved_scope)))
                self.assertEqual(record.get("Store"), STORE_WORDS[kind], record)
                ini = read_ini(self.settings)
                for n in range(SAVERS):
                    self.assertEqual(ini["USER=USER%06d|1" % n]["PASSWORD"], "round-%d" % round_)
                for name in MOVED_USERS:
                    self.assertEqual(("USER=%s|2" % name.upper()) in ini, kind == INI_FILE, name)

        # The domains made meanwhile are served, and so is the moved one.
        for port in new_ports:
            self.assertTrue(wait_until(lambda: port_listening(port)), port)
        self.assertTrue(port_listening(self.moved_port))
        self.alive()


if __name__ == "__main__":
    unittest.main(verbosity=2)
