"""The demo server as scripts/demo.sh lays it out: it offers explicit TLS
with the certificate it made for itself, says so in its greeting, and lftp
mirrors it over TLS into local folders that can be entered."""

import ftplib
import os
import re
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import (DaemonTestCase, free_port, port_listening, tls_context,  # noqa: E402
                       wait_for, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_FOLDER = os.path.join(HERE, "..", "scripts", "demo_folder.sh")
DEMO_ROOT = os.path.join(HERE, "..", "demo", "root")
CLIENT_SECONDS = 60


class DemoTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.demo = os.path.join(self.root, "demo")
        made = subprocess.run(["bash", DEMO_FOLDER, os.environ["VELTO_DAEMON"], self.demo],
                              capture_output=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr.decode("latin-1"))
        # The demo's own ports may be taken on this machine.
        self.port = free_port()
        settings = os.path.join(self.demo, "VeltoDaemon.ini")
        with open(settings, encoding="latin-1") as f:
            text = f.read()
        text = text.replace("127.0.0.1||2121|", "127.0.0.1||%d|" % self.port)
        text = re.sub(r"(?m)^LocalSetupPortNo=\d+$", "LocalSetupPortNo=%d" % self.setup_port, text)
        with open(settings, "w", encoding="latin-1") as f:
            f.write(text)
        self.program = os.path.join(self.demo, "VeltoDaemon")
        self.env["VELTO_DRIVES"] = "C={0}/root;D={0}/var".format(self.demo)
        self.start_and_wait_ready(settings, settings=settings)
        self.assertTrue(wait_until(lambda: port_listening(self.port)),
                        "demo domain did not start listening")

    def run_client(self, argv, cwd):
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=CLIENT_SECONDS)
        self.assertEqual(done.returncode, 0, "%s failed:\n%s%s" % (
            argv[0], done.stdout.decode("latin-1")[-2000:], done.stderr.decode("latin-1")[-2000:]))
        return done

    def demo_file(self, *parts):
        with open(os.path.join(DEMO_ROOT, *parts), "rb") as f:
            return f.read()

    def test_offers_explicit_tls_and_says_how(self):
        self.assertEqual(os.stat(os.path.join(self.demo, "VirezIrez.key")).st_mode & 0o077, 0,
                         "the key is owner-only")
        ftp = ftplib.FTP_TLS(context=tls_context())
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        welcome = ftp.getwelcome()
        self.assertRegex(welcome, r"^220 Velto demo")
        for hint in ("AUTH TLS", "--ssl-reqd", "ssl:verify-certificate no"):
            self.assertIn(hint, welcome)
        self.assertTrue(ftp.auth().startswith("234 "))
        ftp.login("demo", "demo")
        ftp.prot_p()
        self.assertIn("README.txt", ftp.nlst("pub"))
        ftp.quit()

        # What the greeting and the README suggest.
        local = os.path.join(self.root, "curl")
        os.mkdir(local)
        self.run_client(["curl", "-sS", "--ssl-reqd", "-k", "-o", "README.txt",
                         "ftp://127.0.0.1:%d/pub/README.txt" % self.port], local)
        with open(os.path.join(local, "README.txt"), "rb") as f:
            self.assertEqual(f.read(), self.demo_file("pub", "README.txt"))

    def test_lftp_mirrors_it_over_tls_into_folders_it_can_enter(self):
        local = os.path.join(self.root, "mirror")
        os.mkdir(local)
        settings = ["set cmd:fail-exit yes", "set net:max-retries 1", "set net:timeout 10",
                    "set ssl:verify-certificate no", "set ftp:ssl-force yes",
                    "set ftp:ssl-protect-data yes"]
        self.run_client(["lftp", "-c", "; ".join(settings + [
            "open -u demo,demo ftp://127.0.0.1:%d" % self.port, "mirror / copy"])], local)
        copy = os.path.join(local, "copy")
        for folder in ("pub", "upload"):
            mode = os.stat(os.path.join(copy, folder)).st_mode
            # Root enters any folder, so the bits are what must be right.
            self.assertTrue(mode & stat.S_IXUSR, "%s: %o" % (folder, mode))
        for name in ("README.txt", "hello.txt"):
            with open(os.path.join(copy, "pub", name), "rb") as f:
                self.assertEqual(f.read(), self.demo_file("pub", name))


if __name__ == "__main__":
    unittest.main(verbosity=2)
