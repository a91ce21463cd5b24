"""Writes the settings file of bench/judge_budget.sh: two domains.

Domain 1 (Judged):
- dadmK for K in 12, 25, 50: Domain administrators with K keyword refusals
  of their own in the shared folder (C:\\shared\\*wNN*|), C:\\shared|RL and
  C:\\r|RWLP;
- accK: an account in C:\\r\\other\\accK with K keyword refusals of other
  words (*vNN*| and C:\\r\\other\\*vNN*| by turns) and two rules on its
  folder;
- dadmin: a Domain administrator with C:\\r|RWLP and C:\\data|RLP, no
  keywords; wideacc, an account in C:\\r\\wide it saves with many rules;
- dadmw: a Domain administrator with 12 mixed rules (MIXED); bud, an
  account with two name refusals and 50 keyword grants in its folder;
  sysbud, 50 keyword grants in C:\\r\\sys\\bud and C:\\r\\sys|RL;
- MEMBERS accounts user000000, ... in the group staff (C:\\data|RL), each
  with a rule on its own folder C:\\data\\hNNNNN and 20 name refusals no
  other account has (*NNNNNkKK*|).
Domain 2 (Other): d2admin, a Domain administrator with C:\\o|RWLP, and the
accounts o0 to o9 in C:\\o.
Domains 3 and on (one per DOMAIN_PORT, J3, J4, ...): jadm, a Domain
administrator with C:\\jK|RWLP, and jacc, which it saves with many_rules(K)
(a request that spends the judge's whole budget); jstep, an account with
STEP_REFUSALS refusals of dates (a '?' between two stars), to which it adds
one grant (a step of one rule that spends the whole budget too).

Every password is "secret", except the members' (pw-<name>). The file is
made owner-only.

    python3 bench/judge_budget_store.py PATH MEMBERS PORT1 PORT2 SETUP_PORT [DOMAIN_PORT...]
"""

import argparse
import os

KEYWORDS = (12, 25, 50)
NAME_RULES = 20

# dadmw's 12 mixed rules, and the words of 50 keyword grants.
MIXED = ["*.bak|", "*.key|", "C:\\r\\arch\\*.zip|R", "C:\\r\\users\\*\\private|", "C:\\r\\users|RWLP",
         "C:\\r\\shared\\*.txt|R", "C:\\r\\shared|RL", "C:\\r\\tmp|RWAMLP", "*.tmp|", "C:\\r\\pub|RL",
         "C:\\r\\logs|L", "C:\\r\\users\\*.cfg|R"]
WORDS = ["invoice", "report", "draft", "receipt", "contract", "payroll", "budget", "salary", "tax", "audit",
         "offer", "order", "quote", "memo", "minutes", "plan", "brief", "notice", "ledger", "summary", "review"]


def keyword_grants(folder, n=50):
    return [folder + "\\*%s%s*|R" % (WORDS[i % len(WORDS)], "" if i < len(WORDS) else i) for i in range(n)]


def w50():
    """bud's rules: two name refusals, then 50 keyword grants in its folder."""
    return ["*.bak|", "*.key|"] + keyword_grants("C:\\r\\users\\bud")


def sys_rules():
    """sysbud's rules, as a System administrator made them."""
    return keyword_grants("C:\\r\\sys\\bud") + ["C:\\r\\sys|RL"]


def admin_keywords(k):
    return ["C:\\shared\\*w%02d*|" % i for i in range(k)]


def account_keywords(k):
    return ["*v%02d*|" % i if i % 2 == 0 else "C:\\r\\other\\*v%02d*|" % i for i in range(k)]


def account_folder(k):
    return "C:\\r\\other\\acc%d" % k


def account_rules(k):
    return account_keywords(k) + [account_folder(k) + "|RWL", account_folder(k) + "\\pub|RL"]


def section(name, home, rules, extra="", domain=1):
    lines = ["[USER=%s|%d]" % (name, domain), "Password=secret", "HomeDir=" + home]
    lines += ["Access%d=%s" % (i + 1, rule) for i, rule in enumerate(rules)]
    return "\n".join(lines) + "\n" + extra


def many_rules(k):
    """The costly save of domain k's jadm: 12 date grants (a '?' between stars, which spend the
    judge's whole budget) and 50 folder rules in its folder."""
    folder = "C:\\j%d" % k
    return (["%s\\*%d-??-*|R" % (folder, 2000 + i) for i in range(12)]
            + ["%s\\f%03d|RL" % (folder, i) for i in range(50)] + [folder + "|RL"])


STEP_REFUSALS = 149


def step_refusals():
    """jstep's rules: refusals of names holding a date, each a '?' between two stars."""
    return ["*%d-??-*|" % (2000 + i) for i in range(STEP_REFUSALS)]


def step_grant(k):
    """The grant jadm adds behind them."""
    return "C:\\j%d\\pub|RL" % k


def write(path, members, port1, port2, setup_port, domain_ports=()):
    names = ["user%06d" % i for i in range(members)]
    small = {}
    for k in KEYWORDS:
        admin_rules = admin_keywords(k) + ["C:\\shared|RL", "C:\\r|RWLP"]
        small["dadm%d" % k] = section("dadm%d" % k, "C:\\r", admin_rules, "Maintenance=Domain\n")
        small["acc%d" % k] = section("acc%d" % k, account_folder(k), account_rules(k))
    small["dadmin"] = section("dadmin", "C:\\r", ["C:\\r|RWLP", "C:\\data|RLP"], "Maintenance=Domain\n")
    small["dadmw"] = section("dadmw", "C:\\r\\users", MIXED, "Maintenance=Domain\n")
    small["bud"] = section("bud", "C:\\r\\users\\bud", w50())
    small["sysbud"] = section("sysbud", "C:\\r\\sys\\bud", sys_rules())
    small["wideacc"] = section("wideacc", "C:\\r\\wide", ["C:\\r\\wide|RL"])
    other = {"d2admin": section("d2admin", "C:\\o", ["C:\\o|RWLP"], "Maintenance=Domain\n", 2)}
    for i in range(10):
        other["o%d" % i] = section("o%d" % i, "C:\\o\\u%d" % i, ["C:\\o\\u%d|RL" % i], "", 2)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%s\n[DOMAINS]\n"
                "Domain1=127.0.0.1||%s|Judged|1|1|0\nDomain2=127.0.0.1||%s|Other|2|1|0\n"
                % (setup_port, port1, port2))
        f.writelines("Domain%d=127.0.0.1||%s|J%d|%d|1|0\n" % (k, port, k, k)
                     for k, port in enumerate(domain_ports, start=3))
        f.write("[Domain1]\nEncryptPasswords=FALSE\nLogging=FALSE\n")
        f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(names + sorted(small)))
        f.write("Group1=staff\n[GROUP=staff|1]\nAccess1=C:\\data|RL\n")
        for i, name in enumerate(names):
            own = ["*%05dk%02d*|" % (i, j) for j in range(NAME_RULES)]
            rules = "".join("Access%d=%s\n" % (j + 1, rule) for j, rule in enumerate(own))
            f.write("[USER=%s|1]\nPassword=pw-%s\nHomeDir=C:\\data\\h%05d\n%sAccess%d=C:\\data\\h%05d|RL\n"
                    "Group=staff\n" % (name, name, i, rules, NAME_RULES + 1, i))
        f.writelines(small[name] for name in sorted(small))
        f.write("[Domain2]\nEncryptPasswords=FALSE\nLogging=FALSE\n")
        f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(sorted(other)))
        f.writelines(other[name] for name in sorted(other))
        for k, _ in enumerate(domain_ports, start=3):
            f.write("[Domain%d]\nEncryptPasswords=FALSE\nLogging=FALSE\nUser1=jacc|1|0\nUser2=jadm|1|0\n"
                    "User3=jstep|1|0\n" % k)
            f.write(section("jacc", "C:\\j%d" % k, ["C:\\j%d|RL" % k], "", k))
            f.write(section("jstep", "C:\\j%d" % k, step_refusals(), "", k))
            f.write(section("jadm", "C:\\j%d" % k, ["C:\\j%d|RWLP" % k], "Maintenance=Domain\n", k))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("members", type=int)
    parser.add_argument("port1")
    parser.add_argument("port2")
    parser.add_argument("setup_port")
    parser.add_argument("domain_ports", nargs="*", help="a port per domain of the at-once row")
    args = parser.parse_args()
    write(args.path, args.members, args.port1, args.port2, args.setup_port, args.domain_ports)
