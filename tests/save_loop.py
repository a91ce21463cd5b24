"""Times the server thread while a Domain administrator saves accounts in a
loop: SETUSERSETUP with a new password for user000001, user000002, ...
(round the first thousand), each sent once the last one's reply came (a
reply comes once the change is on disk), while another session, logged in
as a user, sends NOOP every 50 ms. It saves for at least the given seconds
and saves, stopping at the first reply that is not the save's. With
--group NAME every other save is of the group NAME, which every account is
in (bench/large_store_file.py --group): its rule turns between C:\\data|RL
and C:\\data|R, so that each save changes what 100,000 members walk, and
is tested for all of them before it is stored.

    python3 tests/save_loop.py --port P --admin NAME --probe USER --seconds S [--group NAME]

prints one line: saves, saves_per_second, failed (replies other than the
save's), noop_p50_ms, noop_max_ms, noops, noops_inside (the NOOPs
answered while a save was in flight). Save n stores the password
"loop-<n>" for user<n mod 1000, six digits>. The end-to-end test imports
save_loop()."""

import ftplib
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_admin import AdminClient  # noqa: E402
from reach_flood import tool_arguments  # noqa: E402
from noops_inside import noops_inside  # noqa: E402

SAVED = "200 User settings saved"
GROUP_SAVED = "220 Group settings saved"


def timed_loop(port, probe, probe_password, seconds, min_steps, step):
    """Runs step(n) for n = 1, 2, ... on a thread of its own, each once the
    last returned, while a session logged in as probe sends NOOP every
    50 ms, for at least seconds and min_steps steps (a loaded machine
    writes slower), or until a step fails: returns an error text or raises.
    The steps done, their rate, the failures and the NOOP figures, with
    noops_inside: the NOOPs answered while a step was in flight."""
    # A stalled server thread shows as one slow NOOP, not as a timeout.
    ftp = ftplib.FTP()
    steps, failures, noops = [0], [], []
    spans = {"steps": [], "noops": []}  # (sent, answered) of each
    stop = threading.Event()

    def run():
        n = 0
        try:
            while not stop.is_set():
                n += 1
                sent = time.monotonic()
                failure = step(n)
                spans["steps"].append((sent, time.monotonic()))
                if failure:
                    failures.append(failure)
                    return
                steps[0] += 1
        except (ftplib.Error, OSError, EOFError) as e:
            failures.append(str(e))

    try:
        ftp.connect("127.0.0.1", port, timeout=120)
        ftp.login(probe, probe_password)
        worker = threading.Thread(target=run)
        began = time.monotonic()
        worker.start()
        try:
            while worker.is_alive() and (time.monotonic() - began < seconds or steps[0] < min_steps):
                sent = time.monotonic()
                ftp.voidcmd("NOOP")
                answered = time.monotonic()
                noops.append((answered - sent) * 1000)
                spans["noops"].append((sent, answered))
                time.sleep(0.05)
        finally:
            stop.set()
            worker.join(timeout=120)
        elapsed = time.monotonic() - began
    finally:
        ftp.close()
    return {
        "steps": steps[0],
        "per_second": round(steps[0] / elapsed, 2),
        "failed": len(failures),
        "noop_p50_ms": round(statistics.median(noops), 2) if noops else -1,
        "noop_max_ms": round(max(noops), 2) if noops else -1,
        "noops": len(noops),
        "noops_inside": noops_inside(spans["steps"], spans["noops"]),
        "failures": failures,
    }


def save_loop(port, admin, admin_password, probe, probe_password, seconds, min_saves=0, group=None):
    """The figures above, and failures: the first reply that was not the
    save's (empty when none was), level: the administrator's. With group,
    every even save is of that group."""
    client = AdminClient(port, admin, admin_password, timeout=120)
    scope = ("IP=127.0.0.1", "PortNo=%d" % port)

    def save(n):
        if group and n % 2 == 0:
            rule = "C:\\data|RL" if n % 4 == 0 else "C:\\data|R"
            reply = client.request("SETGROUPSETUP", *scope, "Group=" + group, "Access=" + rule)
            return None if reply[-1] == GROUP_SAVED else reply
        reply = client.request("SETUSERSETUP", *scope, "User=user%06d" % (n % 1000), "Password=loop-%d" % n)
        return None if reply[-1] == SAVED else reply

    try:
        result = timed_loop(port, probe, probe_password, seconds, min_saves, save)
    finally:
        client.close()
    result["saves"] = result.pop("steps")
    result["saves_per_second"] = result.pop("per_second")
    result["level"] = client.level
    return result


if __name__ == "__main__":
    args = tool_arguments(20, group=True)
    result = save_loop(args.port, args.admin, args.admin_password, args.probe, args.probe_password, args.seconds,
                       group=args.group)
    print(" ".join("%s=%s" % (key, result[key])
                   for key in ("saves", "saves_per_second", "failed", "noop_p50_ms", "noop_max_ms", "noops",
                               "noops_inside")))
