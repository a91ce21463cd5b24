#!/usr/bin/python3
"""A stand-in for systemctl inside a test's mount namespace, for the one
unit Velto.service: start runs the unit's own command line as the unit's
account with only the capability it grants, after making the runtime
folder systemd would make; stop ends it. STANDIN_SYSTEMCTL names a folder
of the test's: the file "refuse" there makes every start fail; "pid" holds
the started server's process ID, "journal.txt" what it wrote, "calls.txt"
each call. "disable --now" stops as well."""

import os
import pwd
import shlex
import signal
import subprocess
import sys
import time

UNIT = "/etc/systemd/system/Velto.service"
LOCK = "EsyklnBlfsqIgtpo-75284488571901728336.lock"


def unit_fields():
    fields = {}
    with open(UNIT) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            fields.setdefault(key, value)
    command = [w.replace("%%", "%").replace("$$", "$") for w in shlex.split(fields["ExecStart"])]
    return command, fields.get("User")


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] != "Z"
    except (FileNotFoundError, ValueError):
        return False


def start(folder):
    if os.path.exists(os.path.join(folder, "refuse")):
        print("Job for Velto.service failed because the control process exited with error code.")
        return 1
    command, user = unit_fields()
    account = pwd.getpwnam(user)
    uid, gid = account.pw_uid, account.pw_gid
    for path in ("/run/velto", "/var/lib/velto"):
        os.makedirs(path, mode=0o700, exist_ok=True)
        os.chown(path, uid, gid)
        os.chmod(path, 0o700)
    # systemd hands a service none of its caller's environment, and the unit
    # sets no drive table: the service serves the one beside its settings.
    env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "STANDIN_SYSTEMCTL", "VELTO_DRIVES")}
    env["INVOCATION_ID"] = "0123456789abcdef0123456789abcdef"
    journal = open(os.path.join(folder, "journal.txt"), "ab")
    server = subprocess.Popen(
        ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups",
         "--bounding-set=-all,+net_bind_service", "--inh-caps=-all,+net_bind_service",
         "--ambient-caps=+net_bind_service", "--no-new-privs", *command],
        cwd="/", env=env, stdin=subprocess.DEVNULL, stdout=journal, stderr=journal, start_new_session=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(server.pid))
    # What Type=notify waits for, near enough: the server holds its lock.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if server.poll() is not None:
            print("Velto.service: the server ended with %d" % server.returncode)
            return 1
        if os.path.exists(os.path.join("/run/velto", LOCK)):
            return 0
        time.sleep(0.1)
    print("Velto.service: start timed out")
    return 1


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            pid = int(f.read())
    except (FileNotFoundError, ValueError):
        return 0
    if alive(pid):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 20
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    return 0 if not alive(pid) else 1


def main(args):
    folder = os.environ.get("STANDIN_SYSTEMCTL")
    if not folder:
        print("STANDIN_SYSTEMCTL names no folder")
        return 1
    with open(os.path.join(folder, "calls.txt"), "a") as f:
        f.write(" ".join(args) + "\n")
    verb = args[0] if args else ""
    if verb == "start":
        return start(folder)
    if verb == "stop" or (verb == "disable" and "--now" in args):
        return stop(folder)
    return 0  # daemon-reload, enable, disable


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
