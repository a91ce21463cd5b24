"""Times the server thread while a Domain administrator's refused requests
need the domain's reach: one SETDOMAINSETUP with a path outside the domain
right after the server's start, then one after another for a while, while
another session, logged in as a user, sends NOOP after NOOP until the
first request is answered, then one every 50 ms.

    python3 tests/reach_flood.py --port P --admin NAME --probe USER --seconds S

prints one line: first_reply_ms (from the first request to its reply),
requests, wrong (replies other than the refusal), noop_p50_ms, noop_max_ms,
noops, noops_inside_first (the NOOPs answered while the first request, the
one that may wait for the reach, was in flight), first_in_noops (how many
of the probe's median NOOP round trips that wait lasted). The end-to-end
test imports flood()."""

import argparse
import ftplib
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_admin import AdminClient  # noqa: E402
from noops_inside import noops_inside  # noqa: E402

REFUSED = ["550 SignOnFile lies where the administrator may not read"]


def flood(port, admin, admin_password, probe, probe_password, seconds):
    ftp = ftplib.FTP()
    # A stalled server thread shows as one slow NOOP, not as a timeout.
    ftp.connect("127.0.0.1", port, timeout=120)
    ftp.login(probe, probe_password)
    # The first reply may wait for the reach to be built.
    client = AdminClient(port, admin, admin_password, timeout=120)
    noops = []  # (sent, answered) of each
    stop = threading.Event()
    first_answered = threading.Event()

    def probe_loop():
        while not stop.is_set():
            sent = time.monotonic()
            ftp.voidcmd("NOOP")
            noops.append((sent, time.monotonic()))
            # While the first request waits, as many as the server answers:
            # a free server thread answers many, a held one none.
            if first_answered.is_set():
                stop.wait(0.05)

    prober = threading.Thread(target=probe_loop)
    prober.start()
    scope = ("IP=127.0.0.1", "PortNo=%d" % port)
    request = ("SETDOMAINSETUP", *scope, "SignOnFile=C:\\outside\\secret.txt")
    wrong = 0
    try:
        began = time.monotonic()
        wrong += client.request(*request) != REFUSED
        first = (began, time.monotonic())
        first_answered.set()
        requests = 1
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            wrong += client.request(*request) != REFUSED
            requests += 1
    finally:
        stop.set()
        prober.join()
        client.close()
        ftp.close()
    waits = [(answered - sent) * 1000 for sent, answered in noops]
    return {
        "first_reply_ms": round((first[1] - first[0]) * 1000, 1),
        "requests": requests,
        "wrong": wrong,
        "noop_p50_ms": round(statistics.median(waits), 2),
        "noop_max_ms": round(max(waits), 2),
        "noops": len(noops),
        "noops_inside_first": noops_inside([first], noops),
        "first_in_noops": round((first[1] - first[0]) / max(statistics.median(waits) / 1000, 1e-6), 1),
    }


def tool_arguments(seconds, group=False):
    """The command line of this tool and of save_loop.py: --port,
    --admin, --admin-password (default "secret"), --probe, --probe-password
    (default "pw-" and the probe's name), --seconds and, with group,
    --group."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--admin", required=True)
    parser.add_argument("--admin-password", default="secret")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--probe-password")
    parser.add_argument("--seconds", type=float, default=seconds)
    if group:
        parser.add_argument("--group")
    args = parser.parse_args()
    args.probe_password = args.probe_password or "pw-" + args.probe
    return args


if __name__ == "__main__":
    args = tool_arguments(15)
    result = flood(args.port, args.admin, args.admin_password, args.probe, args.probe_password, args.seconds)
    print(" ".join("%s=%s" % item for item in result.items()))
