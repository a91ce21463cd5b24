"""Writes a settings file of one domain with many accounts, fast: users
user000000, user000001, ... with the password pw-<name>, the home C:\\data
and the rule C:\\data|RL.

    python3 bench/large_store_file.py PATH COUNT PORT SETUP_PORT [--domain-admin NAME]

--domain-admin adds one more account, NAME with the password "secret", a
Domain administrator whose rule is C:\\data|RLP. --group NAME makes every
user a member of the group NAME, whose rule is C:\\data|RL as well (the
group of many members that tests/save_loop.py saves). --own-changes adds "bob"
(password "secret", allowed to change it) and "otp" (one-time passwords,
pass phrase "secret"), as tests/user_change_loop.py uses them.
--own-folders gives every user the home C:\\home\\<name> and the rule
C:\\home\\<name>|RWLP instead, so that no two accounts walk the same rules
(bench/group_saves.sh). --system-admin adds NAME, password "secret", a
System administrator whose rule is C:\\data|RLP (its level, not its
rules, lets it change anything). The file is made owner-only.
"""

import argparse
import os


OWN_CHANGES = {"bob": "ChangePassword=1\n", "otp": "PasswordType=OTP S/KEY MD5\n"}


def write(path, count, port, setup_port, domain_admin=None, domain_keys="", own_changes=False, group=None,
          own_folders=False, system_admin=None):
    names = ["user%06d" % i for i in range(count)]
    listed = (names + ([domain_admin] if domain_admin else []) + (list(OWN_CHANGES) if own_changes else [])
              + ([system_admin] if system_admin else []))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%s\n[DOMAINS]\n"
                "Domain1=127.0.0.1||%s|Large|1|1|0\n[Domain1]\nEncryptPasswords=FALSE\nLogging=FALSE\n%s"
                % (setup_port, port, domain_keys))
        f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(listed))
        member = ""
        if group:
            f.write("Group1=%s\n[GROUP=%s|1]\nAccess1=C:\\data|RL\n" % (group, group))
            member = "Group=%s\n" % group
        if own_folders:
            f.writelines("[USER=%s|1]\nPassword=pw-%s\nHomeDir=C:\\home\\%s\nAccess1=C:\\home\\%s|RWLP\n%s"
                         % (name, name, name, name, member) for name in names)
        else:
            f.writelines("[USER=%s|1]\nPassword=pw-%s\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n%s"
                         % (name, name, member) for name in names)
        if system_admin:
            f.write("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=System\n"
                    "Access1=C:\\data|RLP\n" % system_admin)
        if domain_admin:
            f.write("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=Domain\n"
                    "Access1=C:\\data|RLP\n" % domain_admin)
        if own_changes:
            for name, keys in OWN_CHANGES.items():
                f.write("[USER=%s|1]\nPassword=secret\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n%s" % (name, keys))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("count", type=int)
    parser.add_argument("port")
    parser.add_argument("setup_port")
    parser.add_argument("--domain-admin")
    parser.add_argument("--own-changes", action="store_true")
    parser.add_argument("--group")
    parser.add_argument("--own-folders", action="store_true")
    parser.add_argument("--system-admin")
    args = parser.parse_args()
    write(args.path, args.count, args.port, args.setup_port, args.domain_admin, own_changes=args.own_changes,
          group=args.group, own_folders=args.own_folders, system_admin=args.system_admin)
