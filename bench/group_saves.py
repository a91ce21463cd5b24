"""Times the server thread while administrators save a group of every
account, or accounts, in a loop (bench/group_saves.sh), on a store written
by bench/group_saves_store.py: another session, logged in as a user, sends
NOOP every 50 ms meanwhile.

Modes:
- system: a System administrator saves staff with a new rule each time
  (C:\\data\\r<n>|RL);
- domain: a Domain administrator does the same;
- users: a Domain administrator saves user<n mod 1000> with a rule on a
  new folder (C:\\data\\new<n>|RL);
- sessions: SESSIONS sessions of one Domain administrator each save staff
  in a loop, each with rules of its own;
- wide: a Domain administrator saves one account with 300 name refusals
  (u<n>|) and 300 rules on folders it holds, once;
- start: as domain, but from the moment the server answers: no save goes
  first, and the NOOPs meet whatever the server does after its start.

In wide and start the NOOPs go on at least until the first save's reply
came.

Except in start, one save is sent alone first and its wait printed
(first_ms; in wide a user save): it meets whatever the server does after
its start. Then each session sends its next save once the last one's reply
came. Prints one line: first_ms, saves, failed (replies other than the
save's, and lost connections),
overtaken (a save answered more than 20 ms before one sent more than 20 ms
before it on another session: replies out of arrival order), wait_max_ms
(the longest wait of a save's reply), noop_p50_ms, noop_max_ms, noops,
noops_inside (the NOOPs answered while a save was in flight).

    python3 bench/group_saves.py --port P --mode MODE --seconds S [--sessions N] [--timeout S]

A save not answered within --timeout seconds (default 120) counts as failed:
a request the server dropped.
"""

import argparse
import ftplib
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from velto_admin import AdminClient  # noqa: E402
from noops_inside import noops_inside  # noqa: E402

SAVED = {"SETUSERSETUP": "200 User settings saved", "SETGROUPSETUP": "220 Group settings saved"}
ADMINS = {"system": "sadmin", "domain": "dadmin", "users": "dadmin", "sessions": "dadmin", "wide": "dadmin",
          "start": "dadmin"}
# The wide account's rules of each kind.
WIDE_RULES = 300
# Replies this far apart are told apart from the clocks of two sessions.
MARGIN_S = 0.02


def request(mode, session, n):
    """The command and pairs of save n of a session."""
    if mode == "users":
        return "SETUSERSETUP", "User=user%06d" % (n % 1000), "Access=C:\\data\\new%d|RL" % n
    if mode == "wide":
        return ("SETUSERSETUP", "User=user000001", *("Access=u%03d|" % i for i in range(WIDE_RULES)),
                *("Access=C:\\data\\f%03d|RL" % i for i in range(WIDE_RULES)))
    return "SETGROUPSETUP", "Group=staff", "Access=C:\\data\\r%d-%d|RL" % (session, n)


def run(port, mode, seconds, sessions, probe, timeout=120, min_saves=0):
    scope = ("IP=127.0.0.1", "PortNo=%d" % port)
    stop = threading.Event()
    lock = threading.Lock()
    timings = []  # (sent, answered) of every save
    failures = []

    def saver(session):
        try:
            client = AdminClient(port, ADMINS[mode], "secret", timeout=timeout)
        except Exception as e:  # noqa: BLE001 - counted as a failure
            with lock:
                failures.append("login: %s" % e)
            return
        n = 0
        try:
            while not stop.is_set() and not (mode == "wide" and n == 1):
                n += 1
                command, *pairs = request(mode, session, n)
                sent = time.monotonic()
                reply = client.request(command, *scope, *pairs)
                answered = time.monotonic()
                with lock:
                    if reply[-1] != SAVED[command]:
                        failures.append(" / ".join(reply))
                    timings.append((sent, answered))
        except (OSError, EOFError) as e:
            with lock:
                failures.append("connection: %s" % e)
        finally:
            client.close()

    first_ms = -1
    if mode != "start":
        with AdminClient(port, ADMINS[mode], "secret", timeout=max(timeout, 300)) as client:
            command, *pairs = request("users" if mode == "wide" else mode, sessions, 0)
            sent = time.monotonic()
            reply = client.request(command, *scope, *pairs)
            first_ms = round((time.monotonic() - sent) * 1000, 1)
            if reply[-1] != SAVED[command]:
                failures.append(" / ".join(reply))
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=300)
    ftp.login(probe, "pw-" + probe)
    workers = [threading.Thread(target=saver, args=(s,)) for s in range(sessions)]
    noops = []
    noop_spans = []  # (sent, answered)
    began = time.monotonic()
    for worker in workers:
        worker.start()
    try:
        # In wide and start the first reply is waited for, within the
        # timeout; min_saves are waited for, each within it (a loaded
        # machine saves slower).
        while (time.monotonic() - began < seconds
               or (mode in ("wide", "start") and not timings and time.monotonic() - began < timeout)
               or (len(timings) < min_saves and not failures
                   and time.monotonic() - began < timeout * min_saves)):
            sent = time.monotonic()
            ftp.voidcmd("NOOP")
            answered = time.monotonic()
            noops.append((answered - sent) * 1000)
            noop_spans.append((sent, answered))
            time.sleep(0.05)
    finally:
        stop.set()
        for worker in workers:
            worker.join(timeout=600)
        ftp.close()
    timings.sort()
    overtaken = 0
    latest = -1.0  # the latest answer of the saves sent more than MARGIN_S earlier
    j = 0
    for sent, answered in timings:
        while j < len(timings) and timings[j][0] < sent - MARGIN_S:
            latest = max(latest, timings[j][1])
            j += 1
        if answered < latest - MARGIN_S:
            overtaken += 1
    return {
        "first_ms": first_ms,
        "saves": len(timings),
        "failed": len(failures) + sum(worker.is_alive() for worker in workers),
        "overtaken": overtaken,
        "wait_max_ms": round(max((a - s) * 1000 for s, a in timings), 1) if timings else -1,
        "noop_p50_ms": round(statistics.median(noops), 2) if noops else -1,
        "noop_max_ms": round(max(noops), 2) if noops else -1,
        "noops": len(noops),
        "noops_inside": noops_inside(timings, noop_spans),
        "first_failure": failures[0] if failures else "",
    }


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=sorted(ADMINS), required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--sessions", type=int, default=48)
    parser.add_argument("--probe", default="user050000")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    result = run(args.port, args.mode, args.seconds, args.sessions if args.mode == "sessions" else 1, args.probe,
                 args.timeout)
    failure = result.pop("first_failure")
    print(" ".join("%s=%s" % item for item in result.items()))
    if failure:
        print("first failure: " + failure, file=sys.stderr)
