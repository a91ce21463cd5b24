"""Shared pieces of the VeltoAdmin page tests: a served test domain and
the probe's output read line by line with a deadline."""

import os
import queue
import time

from velto_e2e import port_listening, wait_until


def serve_test_domain(test, port, users, files=None):
    """One domain "Test" on 127.0.0.1:port and the server started on it.
    C: maps into the test's "drive" folder; users maps each user name
    (password secret, at home in C:\\<name> with full rights) to its more
    access lines ("C:\\shared|RLP"); files maps a path in the drive to its
    text, its folders made with it."""
    drive = os.path.join(test.root, "drive")
    for user in users:
        os.makedirs(os.path.join(drive, user))
    for path, text in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(drive, path)), exist_ok=True)
        with open(os.path.join(drive, path), "w") as f:
            f.write(text)
    test.env["VELTO_DRIVES"] = "C=" + drive
    listed = "".join("User%d=%s|1|0\n" % (i, user) for i, user in enumerate(users, 1))
    accounts = "".join(
        "[USER=%s|1]\nPassword=secret\nHomeDir=C:\\%s\nAccess1=C:\\%s|RWAMLCDP\n" % (user, user, user)
        + "".join("Access%d=%s\n" % (i, line) for i, line in enumerate(more, 2))
        for user, more in users.items())
    with open(test.settings, "w") as f:
        f.write("[GLOBAL]\nVersion=5.2.0.0\n"
                "[DOMAINS]\nDomain1=127.0.0.1||%d|Test|1|0|0\n"
                "[Domain1]\nEncryptPasswords=FALSE\n" % port + listed + accounts)
    test.start_and_wait_ready()
    test.assertTrue(wait_until(lambda: port_listening(port)), "domain did not listen")


def next_line(test, lines, seen, accept, what, within, shown=40):
    """Takes lines from the queue (None ends them) into seen until
    accept(line) holds; returns that line, or fails the test with the last
    lines seen when the deadline passes or the output ends."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.01, deadline - time.monotonic()))
        except queue.Empty:
            break
        if line is None:
            break
        seen.append(line)
        if accept(line):
            return line
    test.fail("probe never showed %s (saw %r)" % (what, seen[-shown:]))
