"""A mount table of the script's own, for scripts that mount small tmpfs
file systems: nothing they mount stays mounted should they die."""

import ctypes
import os
import subprocess

CLONE_NEWNS = 0x00020000


def private_mount_table():
    """Gives this process, and the servers it starts, a private mount
    table; None, or why not."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "no mount namespace: %s" % os.strerror(ctypes.get_errno())
    made = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if made.returncode != 0:
        return "mount --make-rprivate: " + made.stderr.strip()
    return None


def mount(*args):
    """mount with args: whether it mounted, and mount's complaint."""
    done = subprocess.run(["mount", *args], capture_output=True, text=True)
    return done.returncode == 0, done.stderr.strip()
