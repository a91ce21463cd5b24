"""Files on a test server's drive C: (the folder self.drive), and the host
links a local account plants there."""

import os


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
