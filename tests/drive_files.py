"""Files on a test server's drive C: (the folder self.drive), and the host
links a local account plants there."""

import ctypes
import ftplib
import os
import signal

RENAME_EXCHANGE = 2
AT_FDCWD = -100


def swap_forever(first, second):
    """The local account's loop: exchanges the two names until killed."""
    libc = ctypes.CDLL(None, use_errno=True)
    exchange = libc.renameat2
    a, b = os.fsencode(first), os.fsencode(second)
    while True:
        exchange(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)


class DriveFiles:

    def write_link_settings(self, logfile, accounts):
        """One domain on self.port that logs to logfile; each listing is
        made anew, since links change under it."""
        with open(self.settings, "w") as f:
            f.write("[GLOBAL]\nVersion=5.2.0.0\nDirCacheEnable=0\n"
                    "[DOMAINS]\nDomain1=127.0.0.1||%d|Dom|1|0|0\n"
                    "[Domain1]\nEncryptPasswords=FALSE\nLogging=1\nLogfile=%s\n" % (self.port, logfile)
                    + accounts)

    def path(self, name):
        return os.path.join(self.drive, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def read(self, name):
        try:
            with open(self.path(name), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def link(self, name, target):
        """A local account's work: name, moved aside, becomes a host link."""
        if os.path.lexists(self.path(name)):
            os.rename(self.path(name), self.path(name + ".was"))
        os.symlink(target, self.path(name))

    def unlink(self, name):
        """Puts back what link moved aside."""
        os.remove(self.path(name))
        if os.path.lexists(self.path(name + ".was")):
            os.rename(self.path(name + ".was"), self.path(name))

    def exchange_in_background(self, first, second):
        """Another program exchanges the two host paths as fast as it can
        until the test ends, or until the function returned is called (to
        look at both names while nothing moves them)."""
        pid = os.fork()
        if pid == 0:
            try:
                swap_forever(first, second)
            finally:
                os._exit(0)

        stopped = []

        def stop():
            if stopped:
                return
            stopped.append(True)
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        self.addCleanup(stop)
        return stop

    def account_session(self, account):
        """A session of account (password "secret", or an address for
        anonymous) on self.port, in binary mode, closed when the test ends."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(account, "a@b.c" if account == "anonymous" else "secret")
        ftp.voidcmd("TYPE I")
        return ftp
