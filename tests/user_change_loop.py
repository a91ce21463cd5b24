"""Times the server thread while a user changes the settings file in a loop,
each change sent once the last one's reply came (a reply comes once the
change is on disk), while another session, logged in as a user, sends NOOP
every 50 ms:

- pswd: bob (password "secret", ChangePassword=1) sends SITE PSWD, from
  "secret" to "loop-1", "loop-2", ...;
- otp: a one-time-password login of "otp" (pass phrase "secret"): USER
  otp (its challenge is stored), PASS with the one-time password of the
  challenge (the spent password is stored), each on a new connection;
- pswd-refused: bob's SITE PSWD while the settings file cannot be written,
  each refused ("530 Cannot change password.", the old password stays).

    python3 tests/user_change_loop.py --kind pswd --port P --probe USER --seconds S

prints one line: changes, changes_per_second, failed (replies other than
the change's, or than the refusal's for pswd-refused), noop_p50_ms,
noop_max_ms, noops. The end-to-end test imports change_loop()."""

import argparse
import ftplib
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from save_loop import timed_loop  # noqa: E402


def otp_md5(seed, secret, steps):
    """The one-time password of a sequence number, as hexadecimal."""
    def fold(digest):
        return bytes(a ^ b for a, b in zip(digest[:8], digest[8:]))
    value = fold(hashlib.md5((seed.lower() + secret).encode()).digest())
    for _ in range(steps):
        value = fold(hashlib.md5(value).digest())
    return value.hex().upper()


def otp_login(ftp, name="otp", secret="secret"):
    """Logs in with the one-time password of the challenge; the reply to
    PASS, or the first reply that was not a challenge."""
    words = ftp.sendcmd("USER " + name).split()
    if words[:4] != ["331", "Response", "to", "otp-md5"]:
        return " ".join(words)
    return ftp.sendcmd("PASS " + otp_md5(words[5], secret, int(words[4])))


def password_step(ftp, n):
    old = "secret" if n == 1 else "loop-%d" % (n - 1)
    return ftp.sendcmd('SITE PSWD "%s" "loop-%d"' % (old, n))


REFUSED = "530 Cannot change password."


def refused_password_step(ftp, n):
    """None once refused as it should be; else what came instead."""
    try:
        return "accepted: " + ftp.sendcmd('SITE PSWD "secret" "loop-%d"' % n)
    except ftplib.error_perm as e:
        return None if str(e) == REFUSED else str(e)


def otp_step(ftp, n):
    # A new connection per login: a connection counts its commands before
    # a login against a limit.
    if n > 1:
        ftp.close()
    ftp.connect(ftp.host, ftp.port, timeout=120)
    return otp_login(ftp)


def change_loop(port, kind, probe, probe_password, seconds, min_changes=0):
    """The figures above, and failures: the first reply that was not the
    change's (empty when none was)."""
    step, user = {"pswd": (password_step, "bob"), "otp": (otp_step, None),
                  "pswd-refused": (refused_password_step, "bob")}[kind]
    changer = ftplib.FTP()
    changer.host, changer.port = "127.0.0.1", port
    try:
        if user:
            changer.connect("127.0.0.1", port, timeout=120)
            changer.login(user, "secret")

        def change(n):
            reply = step(changer, n)
            return None if reply is None or reply.startswith("2") else reply

        result = timed_loop(port, probe, probe_password, seconds, min_changes, change)
    finally:
        changer.close()
    result["changes"] = result.pop("steps")
    result["changes_per_second"] = result.pop("per_second")
    return result


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("pswd", "otp", "pswd-refused"), required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--probe-password")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    result = change_loop(args.port, args.kind, args.probe, args.probe_password or "pw-" + args.probe, args.seconds)
    print(" ".join("%s=%s" % (key, result[key])
                   for key in ("changes", "changes_per_second", "failed", "noop_p50_ms", "noop_max_ms", "noops")))
