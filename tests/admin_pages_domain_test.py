"""The domain settings page of the real VeltoAdmin against a real server
beside it: an IP rule added on the page refuses a real client, a virtual
path mapped through the page's wizard lists in a real FTP client, and a
changed greeting shows at the next connection."""

import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import free_port, wait_for  # noqa: E402
import admin_program_test  # noqa: E402
from admin_pages import serve_test_domain  # noqa: E402
from admin_domains_test import APPLIED_WITHIN, greeting  # noqa: E402


class DomainSettingsPageTest(admin_program_test.LocalServerPageTest):

    def serve(self):
        """One domain "Test" on a free loopback port; bob (password secret)
        at home in C:\\bob with read access to C:\\shared, which holds one
        file. C: maps into this test's folder. The local server's page shows
        first: VeltoAdmin has read the server's entry before its settings
        name the administration port the server starts on."""
        self.wait_state("Server is stopped")
        self.port = free_port()
        serve_test_domain(self, self.port, {"bob": ["C:\\shared|RLP"]},
                          {os.path.join("shared", "notes.txt"): "mapped\n"})

    def change(self, command):
        self.tell(command)
        line = self.wait_line(lambda line: line.startswith("domain applied") or line.startswith("domain refused"),
                              "the page's Apply", 120)
        self.assertEqual(line, "domain applied")

    def listing(self, path):
        """The names a LIST of path shows bob."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        try:
            ftp.login("bob", "secret")
            lines = []
            ftp.retrlines(("LIST " + path).strip(), lines.append)
            return [line.split()[-1] for line in lines if line.strip()]
        finally:
            ftp.close()

    def test_rule_mapping_and_greeting_reach_the_server(self):
        self.serve()
        self.wait_state("Server is running")
        self.tell("domain-open Test")
        self.wait_line(lambda line: line == "domain page", "the domain settings page", 120)

        self.change("domain-greeting Welcome from the settings page")
        self.assertTrue(wait_for(lambda: greeting(self.port) == "220 Welcome from the settings page",
                                 APPLIED_WITHIN, step=0.2), greeting(self.port))

        self.assertNotIn("shared", self.listing(""))
        self.change("domain-map C:\\shared|C:\\bob|shared")
        self.assertTrue(wait_for(lambda: "shared" in self.listing(""),
                                 APPLIED_WITHIN, step=0.2), self.listing(""))
        self.assertIn("notes.txt", self.listing("shared"))

        self.change("domain-rule D 127.0.0.1")
        self.assertTrue(wait_for(lambda: greeting(self.port) is None, APPLIED_WITHIN, step=0.2),
                        "the rule did not refuse the connection")
        self.probe.stdin.close()
        self.probe.wait(timeout=10)

    test_stop_and_start_from_the_page = None


class ServiceDriveTableTest(DomainSettingsPageTest):
    """The local server installed as the service serves the drive table file
    beside its settings in the state folder; VeltoAdmin's own environment
    has none, and the unit sets none. Host folders typed in the new user
    wizard and in the virtual path and link wizards are stored in the drive
    form of that file's table."""

    def before_probe(self):
        self.drive = os.path.join(self.root, "drive")
        units = os.path.join(self.root, "units")
        os.makedirs(units, exist_ok=True)
        with open(os.path.join(units, "Velto.service"), "w") as f:
            f.write("[Service]\nExecStart=%s\n" % os.path.join(self.bin, "VeltoDaemon"))
        with open(os.path.join(self.bin, "VeltoDrives.txt"), "w") as f:
            f.write("C=%s\n" % self.drive)
        self.env["VELTO_UNIT_DIR"] = units
        # The service's files are the program folder's here.
        self.env["VELTO_STATE_DIR"] = self.bin
        self.env.pop("VELTO_DRIVES", None)

    def settings_text(self):
        with open(self.settings, encoding="latin-1") as f:
            return f.read()

    def test_host_folders_take_the_drive_form_of_the_services_drive_table_file(self):
        self.serve()
        carol = os.path.join(self.drive, "carol")
        os.makedirs(carol)
        with open(os.path.join(carol, "mine.txt"), "w") as f:
            f.write("carol's\n")
        self.tell("expand")
        self.wait_line(lambda line: line == "node Users", "the users node", 120)
        self.tell("user-new carol pw1 " + carol)
        done = self.wait_line(lambda line: line.startswith(("done user-new", "error user-new")), "the new user", 120)
        self.assertTrue(done.startswith("done"), done)
        self.assertTrue(wait_for(lambda: "HomeDir=C:\\carol\n" in self.settings_text(), 10), self.settings_text())
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        ftp.login("carol", "pw1")
        self.assertIn("mine.txt", ftp.nlst(), "the home is the folder meant")
        ftp.close()

        self.tell("domain-open Test")
        self.wait_line(lambda line: line == "domain page", "the domain settings page", 120)
        shared, bob = os.path.join(self.drive, "shared"), os.path.join(self.drive, "bob")
        self.change("domain-map %s|%s|shared" % (shared, bob))
        self.assertTrue(wait_for(lambda: "shared" in self.listing(""), APPLIED_WITHIN, step=0.2), self.listing(""))
        self.assertIn("notes.txt", self.listing("shared"))
        self.change("domain-link %s/|tolink|%s" % (bob, shared))
        self.assertTrue(wait_for(lambda: "C:\\shared|C:\\bob|shared" in self.settings_text()
                                 and "C:\\bob|tolink|C:\\shared" in self.settings_text(), 10),
                        self.settings_text())
        self.assertNotIn(self.drive, self.settings_text(), "no host path is stored")
        self.probe.stdin.close()
        self.probe.wait(timeout=10)

    test_rule_mapping_and_greeting_reach_the_server = None


if __name__ == "__main__":
    unittest.main()
