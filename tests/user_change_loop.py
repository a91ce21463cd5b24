"""Times the server thread while a user changes the settings file in a loop,
each change sent once the last one's reply came (a reply comes once the
change is on disk), while another session, logged in as a user, sends NOOP
every 50 ms:

- pswd: bob (password "secret", ChangePassword=1) sends SITE PSWD, from
  "secret" to "loop-1", "loop-2", ...;
- otp: a one-time-password login of "otp" (pass phrase "secret"): USER
  otp (its challenge is stored), PASS with the one-time password of the
  challenge (the spent password is stored), each on a new connection.

    python3 tests/user_change_loop.py --kind pswd --port P --probe USER --seconds S

prints one line: changes, changes_per_second, failed (replies other than
the change's), noop_p50_ms, noop_max_ms, noops. The end-to-end test
imports change_loop()."""

import argparse
import ftplib
import hashlib
import statistics
import threading
import time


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
    step, user = {"pswd": (password_step, "bob"), "otp": (otp_step, None)}[kind]
    # A stalled server thread shows as one slow NOOP, not as a timeout.
    changer, prober = ftplib.FTP(), ftplib.FTP()
    changes, failures, noops = [0], [], []
    stop = threading.Event()

    def change():
        n = 0
        try:
            while not stop.is_set():
                n += 1
                reply = step(changer, n)
                if not reply.startswith("2"):
                    failures.append(reply)
                    return
                changes[0] += 1
        except (ftplib.Error, OSError, EOFError) as e:
            failures.append(str(e))

    try:
        changer.host, changer.port = "127.0.0.1", port
        if user:
            changer.connect("127.0.0.1", port, timeout=120)
            changer.login(user, "secret")
        prober.connect("127.0.0.1", port, timeout=120)
        prober.login(probe, probe_password)
        worker = threading.Thread(target=change)
        began = time.monotonic()
        worker.start()
        # A loaded machine writes slower: the loop runs until both are met.
        try:
            while worker.is_alive() and (time.monotonic() - began < seconds or changes[0] < min_changes):
                sent = time.monotonic()
                prober.voidcmd("NOOP")
                noops.append((time.monotonic() - sent) * 1000)
                time.sleep(0.05)
        finally:
            stop.set()
            worker.join(timeout=120)
        elapsed = time.monotonic() - began
    finally:
        changer.close()
        prober.close()
    return {
        "changes": changes[0],
        "changes_per_second": round(changes[0] / elapsed, 2),
        "failed": len(failures),
        "noop_p50_ms": round(statistics.median(noops), 2) if noops else -1,
        "noop_max_ms": round(max(noops), 2) if noops else -1,
        "noops": len(noops),
        "failures": failures,
    }


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("pswd", "otp"), required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--probe-password")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    result = change_loop(args.port, args.kind, args.probe, args.probe_password or "pw-" + args.probe, args.seconds)
    print(" ".join("%s=%s" % (key, result[key])
                   for key in ("changes", "changes_per_second", "failed", "noop_p50_ms", "noop_max_ms", "noops")))
