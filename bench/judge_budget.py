"""Times the delegation judge's answers on the store of
bench/judge_budget_store.py (bench/judge_budget.sh), one request after
another, while the Domain administrator of a second domain saves one of
its accounts every second.

Rows:
- kwK-new, kwK-add, kwK-drop (K = 12, 25, 50): dadmK, with K keyword
  refusals of its own, makes a plain account in C:\\r\\users; adds a rule to
  accK (K keyword refusals of its own, in another folder); drops one;
- wildN (N = 25, 50): dadmin saves wideacc with N wildcard refusals
  (*NNN*|) and N folder rules;
- w50-new, w50-add, w50-drop, w50-sysdrop, mixed62-new: dadmw (12 mixed
  rules) makes an account of two name refusals and 50 keyword grants,
  adds one grant to bud, drops bud's last, drops one of sysbud's (made by
  a System administrator), and makes kim with its 12 rules and 50 grants;
- group-first, group-again: dadmin saves staff (MEMBERS members, each
  with 20 name refusals of its own) with one more folder rule, twice; the
  first meets the reading of the domain's accounts after the start.

With --domain-ports, first the first of those domains (judge_budget_store's
J3) saves an account with rules that spend the judge's whole budget
(many_rules) alone; then every domain of those ports does, all at once: one
row with the threads and memory of the server meanwhile, and one with a
one-rule save of the second domain sent while they are judged. Then the
same three rows for a step of one rule that spends the whole budget: a
grant added to jstep behind its 149 refusals of dates (*2000-??-*|).

Rows (with --rows) that time a one-rule save behind costly ones of its own
domain:
- behind-wildN: three sessions of dadmin each make an account of N wildcard
  refusals (*NNN*|) and N folder rules, at once; a fourth then adds one
  rule to wideacc: its wait, and the longest of the three.

Prints one Markdown table row per request: the reply's last line, its wait,
the longest and median wait of the second domain's saves that waited
meanwhile (and how many there were, failures counted apart; each save
rewrites the one settings file of both domains, which takes its time with
a large group), and the server's peak and current resident size after it
(VmHWM, VmRSS).

    python3 bench/judge_budget.py --port P --other-port P2 --pid PID [--rows ...] [--timeout S]
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velto_admin import AdminClient  # noqa: E402
from judge_budget_store import (KEYWORDS, MIXED, account_folder, account_rules, keyword_grants,  # noqa: E402
                                many_rules, step_grant, step_refusals, sys_rules, w50)

WILD = (25, 50)
STEPS = ["w50-new", "w50-add", "w50-drop", "w50-sysdrop", "mixed62-new"]
BEHIND = ("behind-wild150",)
ROWS = ([f"kw{k}-{what}" for k in KEYWORDS for what in ("new", "add", "drop")]
        + [f"wild{n}" for n in WILD] + STEPS + ["group-first", "group-again"] + list(BEHIND))


def request(row):
    """(administrator, command, pairs...) of a row."""
    if row.startswith("kw"):
        k, what = row[2:].split("-")
        k = int(k)
        admin = "dadm%d" % k
        if what == "new":
            return (admin, "SETUSERSETUP", "User=new%d" % k, "Password=secret", "HomeDir=C:\\r\\users",
                    "Access=C:\\r\\users|RL")
        rules = account_rules(k) + [account_folder(k) + "\\more|RL"]
        if what == "drop":
            rules.remove(account_folder(k) + "\\pub|RL")
        return (admin, "SETUSERSETUP", "User=acc%d" % k, *("Access=" + rule for rule in rules))
    if row in STEPS:
        if row == "w50-new":
            return ("dadmw", "SETUSERSETUP", "User=bud2", "Password=secret", "HomeDir=C:\\r\\users\\bud",
                    *("Access=" + rule for rule in w50()))
        if row == "mixed62-new":
            return ("dadmw", "SETUSERSETUP", "User=kim", "Password=secret", "HomeDir=C:\\r\\users",
                    *("Access=" + rule for rule in MIXED + keyword_grants("C:\\r\\users\\kim")))
        if row == "w50-sysdrop":
            rules = sys_rules()
            del rules[20]
            return ("dadmw", "SETUSERSETUP", "User=sysbud", *("Access=" + rule for rule in rules))
        rules = w50() + ["C:\\r\\users\\bud\\*extra*|R"] if row == "w50-add" else w50()[:-1]
        return ("dadmw", "SETUSERSETUP", "User=bud", *("Access=" + rule for rule in rules))
    if row.startswith("wild"):
        return ("dadmin", "SETUSERSETUP", "User=wideacc", *wild_rules(int(row[4:])))
    return ("dadmin", "SETGROUPSETUP", "Group=staff", "Access=C:\\data|RL", "Access=C:\\data\\%s|RL" % row)


def wild_rules(n):
    return (*("Access=*%03d*|" % i for i in range(n)), *("Access=C:\\r\\wide\\f%03d|RL" % i for i in range(n)),
            "Access=C:\\r\\wide|RL")


def timed(client, *request):
    """(the reply's last line, its wait in seconds)."""
    began = time.monotonic()
    try:
        reply = client.request(*request)[-1]
    except (OSError, EOFError) as e:
        reply = "no reply: %s" % e
    return reply, time.monotonic() - began


def memory_mib(pid):
    """(peak, current) resident size of the process, MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = round(int(rest.split()[0]) / 1024)
    return values.get("VmHWM", -1), values.get("VmRSS", -1)


class OtherDomain(threading.Thread):
    """Saves one account of the second domain every second."""

    def __init__(self, port, timeout):
        super().__init__(daemon=True)
        self.port = port
        self.timeout = timeout
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.saves = []  # (sent, answered, ok)
        self.client = AdminClient(port, "d2admin", "secret", timeout=timeout)

    def run(self):
        scope = ("IP=127.0.0.1", "PortNo=%d" % self.port)
        n = 0
        while not self.stop.is_set():
            n += 1
            sent = time.monotonic()
            try:
                reply = self.client.request("SETUSERSETUP", *scope, "User=o%d" % (n % 10),
                                            "Access=C:\\o\\u%d|RL" % (n % 10), "Access=C:\\o\\u%d\\s%d|R" % (n % 10, n))
                ok = reply[-1] == "200 User settings saved"
            except (OSError, EOFError):
                ok = False
            answered = time.monotonic()
            with self.lock:
                self.saves.append((sent, answered, ok))
            if not ok:
                return
            self.stop.wait(max(0.0, 1.0 - (answered - sent)))

    def during(self, begin, end):
        """(longest and median wait in ms, saves, failed) of the saves that waited in [begin, end]."""
        with self.lock:
            saves = [s for s in self.saves if s[1] >= begin and s[0] <= end]
        waits = [(a - s) * 1000 for s, a, _ in saves]
        if not waits:
            return -1, -1, 0, 0
        return round(max(waits), 1), round(statistics.median(waits), 1), len(saves), sum(not ok for *_, ok in saves)


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def costly_save(client, i, port):
    return timed(client, "SETUSERSETUP", "IP=127.0.0.1", "PortNo=%s" % port, "User=jacc",
                 *("Access=" + rule for rule in many_rules(i + 3)))


def costly_step(client, i, port):
    return timed(client, "SETUSERSETUP", "IP=127.0.0.1", "PortNo=%s" % port, "User=jstep",
                 *("Access=" + rule for rule in step_refusals() + [step_grant(i + 3)]))


AT_ONCE = (("a whole-budget save", "domains at once", costly_save),
           ("a whole-budget one-rule step", "domains' one-rule steps at once", costly_step))


def at_once(domain_ports, other_port, pid, timeout, what, many, send):
    """The first domain of domain_ports sends its costly request (send) alone;
    then every domain does at the same time, and the second domain adds one
    rule to o0 once they are all sent: a table row for the one alone, one
    with the replies, the longest wait, the server's threads (before, most
    seen meanwhile) and resident size (before, peak, a second after the last
    reply), and one for the one-rule save."""
    clients = [AdminClient(port, "jadm", "secret", timeout=timeout) for port in domain_ports]
    reply, wait = send(clients[0], 0, domain_ports[0])
    print("| %s alone | %s | %.1f | | | | | |" % (what, reply.replace("|", "!"), wait * 1000), flush=True)
    other = AdminClient(other_port, "d2admin", "secret", timeout=timeout)
    one = []
    replies = [None] * len(clients)
    waits = [0.0] * len(clients)
    start = threading.Barrier(len(clients) + 2)

    def save(i, port):
        start.wait()
        replies[i], waits[i] = send(clients[i], i, port)

    def one_rule():
        start.wait()
        time.sleep(0.5)  # the costly ones are sent and judged
        # A rule of its own per row, so that each row's save is a change.
        one.append(timed(other, "SETUSERSETUP", "IP=127.0.0.1", "PortNo=%d" % other_port, "User=o0",
                         "Access=C:\\o\\u0|RL", "Access=C:\\o\\u0\\one%d|R" % len(what)))

    rss_before = memory_mib(pid)[1]
    threads_before = threads(pid)
    workers = [threading.Thread(target=save, args=(i, port)) for i, port in enumerate(domain_ports)]
    workers.append(threading.Thread(target=one_rule))
    for worker in workers:
        worker.start()
    start.wait()
    most = threads_before
    while any(worker.is_alive() for worker in workers):
        most = max(most, threads(pid))
        time.sleep(0.02)
    for worker in workers:
        worker.join()
    time.sleep(1.0)
    peak, after = memory_mib(pid)
    for client in clients + [other]:
        client.close()
    answers = ", ".join("%d x %s" % (replies.count(r), r) for r in sorted(set(replies)))
    print("| %d %s | %s | %.1f (longest) | threads %d before, at most %d meanwhile | | | "
          "%d (before: %d) | %d |" % (len(domain_ports), many, answers.replace("|", "!"), max(waits) * 1000,
                                      threads_before, most, peak, rss_before, after), flush=True)
    print("| another domain's one-rule save beside them | %s | %.1f | | | | | |"
          % (one[0][0].replace("|", "!"), one[0][1] * 1000), flush=True)


def behind(port, row, timeout):
    """Three costly saves of one domain at once, then a one-rule save of the
    same domain: its row."""
    n = int(row[len("behind-wild"):])
    scope = ("IP=127.0.0.1", "PortNo=%d" % port)
    clients = [AdminClient(port, "dadmin", "secret", timeout=timeout) for _ in range(4)]
    costly = [None] * 3

    def save(i):
        costly[i] = timed(clients[i], "SETUSERSETUP", *scope, "User=wide%s%d" % (row[-3:], i), "Password=secret",
                          "HomeDir=C:\\r\\wide", *wild_rules(n))

    workers = [threading.Thread(target=save, args=(i,)) for i in range(3)]
    for worker in workers:
        worker.start()
    time.sleep(0.2)  # sent after them
    reply, wait = timed(clients[3], "SETUSERSETUP", *scope, "User=wideacc", "Access=C:\\r\\wide|RL",
                        "Access=C:\\r\\wide\\one%d|RL" % n)
    for worker in workers:
        worker.join()
    for client in clients:
        client.close()
    answers = ", ".join("%d x %s" % ([c[0] for c in costly].count(r), r) for r in sorted({c[0] for c in costly}))
    return ("| one-rule save behind 3 x wild%d of its domain | %s | %.1f | the three: %s, longest %.1f | | | | |"
            % (n, reply.replace("|", "!"), wait * 1000, answers.replace("|", "!"), max(c[1] for c in costly) * 1000))


def run(port, other_port, pid, rows, timeout):
    other = OtherDomain(other_port, timeout)
    other.start()
    admins = {}
    scope = ("IP=127.0.0.1", "PortNo=%d" % port)
    try:
        for row in rows:
            if row in BEHIND:
                print(behind(port, row, timeout), flush=True)
                continue
            admin, command, *pairs = request(row)
            if admin not in admins:
                admins[admin] = AdminClient(port, admin, "secret", timeout=timeout)
            began = time.monotonic()
            try:
                reply = admins[admin].request(command, *scope, *pairs)[-1]
            except (OSError, EOFError) as e:
                reply = "no reply: %s" % e
            ended = time.monotonic()
            # A save of the other domain that started meanwhile is waited for.
            time.sleep(1.2)
            other_max, other_median, other_saves, other_failed = other.during(began, ended)
            peak, current = memory_mib(pid)
            print("| %s | %s | %.1f | %s | %s | %d (%d failed) | %d | %d |"
                  % (row, reply.replace("|", "!"), (ended - began) * 1000, other_max, other_median, other_saves,
                     other_failed, peak, current), flush=True)
    finally:
        other.stop.set()
        other.join(timeout=timeout)
        for client in admins.values():
            client.close()
        other.client.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--other-port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--rows", nargs="*", default=ROWS, choices=ROWS)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--domain-ports", nargs="*", default=[])
    args = parser.parse_args()
    for what, many, send in AT_ONCE if args.domain_ports else ():
        at_once(args.domain_ports, args.other_port, args.pid, args.timeout, what, many, send)
    run(args.port, args.other_port, args.pid, args.rows, args.timeout)
