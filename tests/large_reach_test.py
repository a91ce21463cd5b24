"""End-to-end: a Domain administrator's refused requests on a domain of
100,000 accounts in the settings file never hold the server thread. Right
after the start one SETDOMAINSETUP with a path outside the domain, then
15 s of them, while another session sends NOOP after NOOP; each is refused,
the first once the domain's reach is known, and no NOOP waits for a reach
built on the server thread. And while that reach is being built, no
greeting shows a file through a link made after the start."""

import ftplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_until  # noqa: E402
from reach_flood import flood  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from large_store_file import write  # noqa: E402

ACCOUNTS = 100000


class LargeReachTest(DaemonTestCase):

    def test_refused_requests_after_a_start_keep_other_sessions_answered(self):
        port = free_port()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "data"))
        self.env["VELTO_DRIVES"] = "C=" + drive
        write(self.settings, ACCOUNTS, port, self.setup_port, domain_admin="dadmin")
        proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(port), ends=proc), "the domain did not start")
        result = flood(port, "dadmin", "secret", "user050000", "pw-user050000", 15)
        print(result, file=sys.stderr)
        self.assertEqual(result["wrong"], 0, result)
        self.assertGreater(result["requests"], 1, result)
        # While the first request waits (for a reach still being built, or
        # not at all), the other session goes on at its own pace, NOOP after
        # NOOP: a tenth of it is plenty. Held for a reach built on the
        # server thread (every account's rules read, some 10 s on a quiet
        # machine), it gets none answered but the one or two crossing the
        # request's start and end, in a wait of hundreds of its round trips.
        self.assertGreaterEqual(result["noops_inside_first"], result["first_in_noops"] / 10 - 2, result)

    def test_while_the_reach_is_built_a_message_never_follows_a_later_link(self):
        # The accounts' rule C:\data|RL reaches C:\data\msgs only by
        # listing; the sign-on file there is the domain's message all the
        # same, and a local account replaces msgs by a link to an outside
        # folder right after the start.
        port = free_port()
        drive = os.path.join(self.root, "drive")
        for folder in ("data/msgs", "outside"):
            os.makedirs(os.path.join(drive, folder))
        for folder, text in (("data/msgs", "INSIDE"), ("outside", "OUTSIDE")):
            with open(os.path.join(drive, folder, "motd.txt"), "w") as f:
                f.write(text + " motd\n")
        self.env["VELTO_DRIVES"] = "C=" + drive
        write(self.settings, ACCOUNTS, port, self.setup_port, domain_admin="dadmin",
              domain_keys="SignOn=C:\\data\\msgs\\motd.txt\n")
        proc = self.start()
        self.assertTrue(wait_until(lambda: port_listening(port), ends=proc), "the domain did not start")
        msgs = os.path.join(drive, "data", "msgs")
        os.rename(msgs, msgs + ".was")
        os.symlink(os.path.join(drive, "outside"), msgs)
        greetings, began = 0, time.monotonic()
        while time.monotonic() - began < 20:
            greeting = ftplib.FTP().connect("127.0.0.1", port, timeout=10)
            greetings += 1
            self.assertNotIn("OUTSIDE", greeting)
            self.assertTrue(greeting.startswith("220"), greeting)
        self.assertGreater(greetings, 1)


if __name__ == "__main__":
    unittest.main()
