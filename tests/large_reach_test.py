"""End-to-end: a Domain administrator's refused requests on a domain of
100,000 accounts in the settings file never hold the server thread. Right
after the start one SETDOMAINSETUP with a path outside the domain, then
15 s of them, while another session's NOOP answers within 250 ms; each is
refused, the first once the domain's reach is known."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, wait_for  # noqa: E402
from reach_flood import flood  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from large_store_file import write  # noqa: E402

ACCOUNTS = 100000
NOOP_BOUND_MS = 250


class LargeReachTest(DaemonTestCase):

    def test_refused_requests_after_a_start_keep_other_sessions_answered(self):
        port = free_port()
        drive = os.path.join(self.root, "drive")
        os.makedirs(os.path.join(drive, "data"))
        self.env["VELTO_DRIVES"] = "C=" + drive
        write(self.settings, ACCOUNTS, port, self.setup_port, domain_admin="dadmin")
        self.start()
        self.assertTrue(wait_for(lambda: port_listening(port), 60, step=0.05), "the domain did not start")
        result = flood(port, "dadmin", "secret", "user050000", "pw-user050000", 15)
        print(result, file=sys.stderr)
        self.assertEqual(result["wrong"], 0, result)
        self.assertGreater(result["requests"], 1, result)
        self.assertLessEqual(result["noop_max_ms"], NOOP_BOUND_MS, result)


if __name__ == "__main__":
    unittest.main()
