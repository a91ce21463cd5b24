"""A save the server refuses, made through the real VeltoAdmin by a Domain
administrator logged in to a real server: the server's reply shows in a
box, the page then shows what the server holds (the refused rule gone,
nothing left to apply), and the server's settings file is unchanged. A
rule the server leaves out of a stored save is named in a box."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import free_port, port_listening, wait_for, wait_until  # noqa: E402
import admin_program_test  # noqa: E402


class RefusedSaveTest(admin_program_test.LocalServerPageTest):

    def before_probe(self):
        # Not a first run: no setup wizard takes the probe's answers.
        with open(os.path.join(self.bin, "VeltoAdmin.ini"), "w") as f:
            f.write("[GLOBAL]\nFirstTime=0\n")

    def serve(self):
        """Domain "Test" with the Domain administrator dom, who holds
        C:\\admin and C:\\bob; bob, in the group Staff, and Staff hold C:\\bob."""
        self.port = free_port()
        drive = os.path.join(self.root, "drive")
        for folder in ("admin", "bob", "private"):
            os.makedirs(os.path.join(drive, folder))
        self.env["VELTO_DRIVES"] = "C=" + drive
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\n"
                    "User1=dom|1|0\nUser2=bob|1|0\nGroup1=Staff\n"
                    "[USER=dom|1]\nPassword=secret\nHomeDir=C:\\admin\nMaintenance=Domain\n"
                    "Access1=C:\\admin|RWAMLCDP\nAccess2=C:\\bob|RWAMLCDP\n"
                    "[USER=bob|1]\nPassword=secret\nHomeDir=C:\\bob\nGroup=Staff\nAccess1=C:\\bob|RLP\n"
                    "[GROUP=Staff|1]\nAccess1=C:\\bob|RLP\n" % self.port)
        self.start_and_wait_ready()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "domain did not listen")

    def settings_bytes(self):
        with open(self.settings, "rb") as f:
            return f.read()

    def shown(self, box=""):
        """(Apply enabled, the box's text or the page's rule paths)."""
        self.tell(("shown " + box).strip())
        line = self.wait_line(lambda line: line.startswith("shown "), "what the page shows")
        return line[6] == "1", line[8:]

    def test_refused_saves_are_told_and_the_page_shows_what_the_server_holds(self):
        self.serve()
        # The Domain administrator's entry, made with the add-server wizard.
        self.tell("wizard 127.0.0.1|%d|Remote|dom|secret" % self.port)
        self.tell("new-server")
        self.wait_line(lambda line: line == "wizard done", "the add-server wizard")
        cases = [
            # what, tree path, page, change, reply, box, what the page shows before and after
            ("a user's login message file", "Users|bob", "TUserSetupForm",
             "fields LoginFileEdt=C:\\private\\hello.txt", "550 Access denied to LoginMesFile",
             "LoginFileEdt", (False, "")),
            ("a domain message file", "Settings", "TDomainSetupForm", "domain SignOnEdit=C:\\private\\hello.txt",
             "550 SignOnFile lies where the administrator may not read", "SignOnEdit", (False, "")),
        ]
        for what, path, form, change, reply, box, after in cases:
            with self.subTest(what):
                self.tell("select Remote|Domains|Test|" + path)
                self.wait_line(lambda line: line == "page " + form, "the page of " + path, 40)
                self.assertTrue(wait_for(lambda: self.shown(box) == after, 20), self.shown(box))
                before = self.settings_bytes()
                self.tell(change)
                self.wait_line(lambda line: line.startswith("applied"), "the page's Apply")
                message = self.wait_line(lambda line: line.startswith("message "), "the refusal's box")
                self.assertIn(reply, message)
                # The page comes back with what the server holds, nothing to apply.
                self.assertTrue(wait_for(lambda: self.shown(box) == after, 20), self.shown(box))
                time.sleep(1)  # a stored change would reach the file by now
                self.assertEqual(self.settings_bytes(), before)
        self.probe.stdin.close()
        self.probe.wait(timeout=10)

    def test_a_rule_the_server_leaves_out_is_told(self):
        """The server stores the save without a rule where the Domain
        administrator holds no right and answers 200; VeltoAdmin reads the
        account back and names the rule left out."""
        self.serve()
        self.tell("wizard 127.0.0.1|%d|Remote|dom|secret" % self.port)
        self.tell("new-server")
        self.wait_line(lambda line: line == "wizard done", "the add-server wizard")
        self.tell("select Remote|Domains|Test|Users|bob")
        self.wait_line(lambda line: line == "page TUserSetupForm", "bob's page", 40)
        self.assertTrue(wait_for(lambda: self.shown() == (False, "C:\\bob"), 20), self.shown())
        self.tell("add-rule C:\\private")
        self.wait_line(lambda line: line.startswith("applied"), "the page's Apply")
        message = self.wait_line(lambda line: line.startswith("message "), "the box naming the rule")
        self.assertIn('The server stored the save of user "bob" without some of its access rules', message)
        self.assertIn("C:\\private|", message)
        self.assertIn(": left out, no right there", message)
        self.assertNotIn("C:\\bob|", message)
        # The page shows what the server holds.
        self.assertTrue(wait_for(lambda: self.shown() == (False, "C:\\bob"), 20), self.shown())
        self.assertNotIn("C:\\private", self.settings_bytes().decode("latin-1"))
        self.probe.stdin.close()
        self.probe.wait(timeout=10)

    test_stop_and_start_from_the_page = None


if __name__ == "__main__":
    unittest.main()
