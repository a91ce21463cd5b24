"""Writes the settings file of bench/group_saves.sh: one domain of many
users, user000000, user000001, ... (password pw-<name>), each with a rule on
its own folder, and in one group (staff) or two (staff and team), each
group's rule C:\\data|RL. Own folders lie inside the group's folder
(C:\\data\\hNNNNN|RL, the usual layout) or outside it (C:\\home\\hNNNNN|RL);
the home is the own folder. Beside them a System administrator sadmin and a
Domain administrator dadmin (C:\\data|RLP), password "secret". The file is
made owner-only.

    python3 bench/group_saves_store.py PATH COUNT PORT SETUP_PORT --own inside|outside --groups 1|2
"""

import argparse
import os

GROUPS = ("staff", "team")
OWN_PARENT = {"inside": "C:\\data", "outside": "C:\\home"}


def own_folder(layout, i):
    return "%s\\h%05d" % (OWN_PARENT[layout], i)


def write(path, count, port, setup_port, layout="inside", groups=1):
    names = ["user%06d" % i for i in range(count)]
    listed = names + ["sadmin", "dadmin"]
    member = "Group=%s\n" % "|".join(GROUPS[:groups])
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%s\n[DOMAINS]\n"
                "Domain1=127.0.0.1||%s|Large|1|1|0\n[Domain1]\nEncryptPasswords=FALSE\nLogging=FALSE\n"
                % (setup_port, port))
        f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(listed))
        f.writelines("Group%d=%s\n" % (i + 1, group) for i, group in enumerate(GROUPS[:groups]))
        f.writelines("[GROUP=%s|1]\nAccess1=C:\\data|RL\n" % group for group in GROUPS[:groups])
        for i, name in enumerate(names):
            folder = own_folder(layout, i)
            f.write("[USER=%s|1]\nPassword=pw-%s\nHomeDir=%s\nAccess1=%s|RL\n%s" % (name, name, folder, folder, member))
        f.write("[USER=sadmin|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=System\nAccess1=C:\\data|RLP\n"
                "[USER=dadmin|1]\nPassword=secret\nHomeDir=C:\\data\nMaintenance=Domain\nAccess1=C:\\data|RLP\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("count", type=int)
    parser.add_argument("port")
    parser.add_argument("setup_port")
    parser.add_argument("--own", choices=sorted(OWN_PARENT), default="inside")
    parser.add_argument("--groups", type=int, choices=(1, 2), default=1)
    args = parser.parse_args()
    write(args.path, args.count, args.port, args.setup_port, args.own, args.groups)
