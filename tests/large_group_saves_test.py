"""End-to-end at 100,000 accounts in the settings file, all in one group: a
Domain administrator who saves accounts and that group in a loop keeps no
other session waiting, though each save of the group is tested for every
member before it is stored, and changes what every member walks; nor does a
System administrator who saves the group with a new rule in a loop when
every member has a rule on its own folder, so that no two walk the same
rules; nor either administrator when those folders lie inside the group's
folder and every member is in two groups."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_e2e import DaemonTestCase, free_port, port_listening, read_ini, wait_until  # noqa: E402
from save_loop import save_loop  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from large_store_file import write  # noqa: E402
from group_saves import run as group_saves  # noqa: E402
import group_saves_store  # noqa: E402

ACCOUNTS = 100000


class LargeGroupSavesTest(DaemonTestCase):

    def serve(self, writer=None, **layout):
        self.port = free_port()
        os.makedirs(os.path.join(self.root, "drive", "data"))
        self.env["VELTO_DRIVES"] = "C=" + os.path.join(self.root, "drive")
        if writer:
            writer(self.settings, ACCOUNTS, self.port, self.setup_port, **layout)
        else:
            write(self.settings, ACCOUNTS, self.port, self.setup_port, domain_admin="dadmin", group="staff", **layout)
        self.start()
        self.assertTrue(wait_until(lambda: port_listening(self.port)), "the domain did not start")

    def test_saving_accounts_and_a_group_of_every_account_keeps_other_sessions_answered(self):
        self.serve()
        # At least 15 s and 6 saves, half of them of the group.
        result = save_loop(self.port, "dadmin", "secret", "user050000", "pw-user050000", 15, min_saves=6,
                           group="staff")
        print(result, file=sys.stderr)
        self.assertEqual(result["failures"], [])
        saves = result["saves"]
        self.assertGreaterEqual(saves, 6, "the administrator kept saving")
        # A server thread that tested or wrote the saves itself would answer
        # at most two NOOPs while a save was in flight.
        self.assertGreater(result["noops_inside"], 2 * saves, "NOOPs answered during the saves: %r" % result)

        # The group's last save is the one stored.
        last = saves - saves % 2
        rule = "C:\\data|RL" if last % 4 == 0 else "C:\\data|R"
        self.assertEqual(read_ini(self.settings)["GROUP=STAFF|1"]["ACCESS1"], rule)


    def test_saving_a_group_whose_members_walk_their_own_rules_keeps_other_sessions_answered(self):
        self.serve(own_folders=True, system_admin="sadmin")
        self.assert_group_saves_keep_answered("system", min_saves=6)

    def assert_group_saves_keep_answered(self, mode, min_saves):
        """An administrator of mode saves staff for at least 15 s and
        min_saves saves; other sessions stay answered and the last save is
        the one stored."""
        result = group_saves(self.port, mode, 15, 1, "user050000", min_saves=min_saves)
        print(mode, result, file=sys.stderr)
        self.assertEqual(result["failed"], 0, result["first_failure"])
        self.assertGreaterEqual(result["saves"], min_saves, "the administrator kept saving")
        self.assertGreater(result["noops_inside"], 2 * result["saves"], "NOOPs answered during the saves")
        rule = read_ini(self.settings)["GROUP=STAFF|1"]["ACCESS1"]
        self.assertEqual(rule, "C:\\data\\r0-%d|RL" % result["saves"], "the last save is the one stored")

    def test_saving_a_group_of_members_with_own_folders_inside_its_folder_keeps_other_sessions_answered(self):
        # The usual layout: each own folder below the groups' folder, every
        # account in two groups.
        self.serve(group_saves_store.write, layout="inside", groups=2)
        for mode in ("system", "domain"):
            with self.subTest(mode):
                self.assert_group_saves_keep_answered(mode, min_saves=3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
