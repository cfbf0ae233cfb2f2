"""Runs the program as a user whom file permissions stop, so that unreadable and unwritable
files and folders can be made: the one way the end-to-end tests do that.

As root the runs are made as the user "nobody" (a Nobody); the build folder may lie where
nobody cannot go (a checkout in root's home, mode 0700, or in a folder that `mktemp -d` made),
so nobody never runs the programs where they were built: each is copied once into a folder of
nobody's own, and the runs start there. Under Wine nobody also gets a Wine prefix of its own
(Wine refuses a prefix that another user owns), with a server that stays up until `close`, so
that no run meets a server that is just going away. One Nobody serves a whole script (its Wine
prefix takes long to make) and is closed when the script ends.

Standard library only.
"""

import atexit
import grp
import os
import pwd
import shutil
import subprocess
import tempfile

import harness


class Nobody:
    """The user "nobody". `reason` says why runs cannot be made as it (None when they can).
    A run as it is made by passing it as `user` to harness.run_program or start_program."""

    def __init__(self):
        self.reason = None
        self.uid = self.gid = None
        self.name = "nobody"
        self._home = None  # nobody's own folder: copies of the programs, the Wine prefix
        self._copies = {}  # executable built -> nobody's copy of it
        if os.geteuid() != 0:
            self.reason = "needs root to hand folders to the user nobody and run as it"
            return
        if shutil.which("setpriv") is None:
            self.reason = "setpriv is missing to run as the user nobody"
            return
        try:
            self.uid = pwd.getpwnam("nobody").pw_uid
        except KeyError:
            self.reason = "there is no user nobody"
            return
        try:
            self.gid = grp.getgrnam("nogroup").gr_gid
        except KeyError:
            self.gid = pwd.getpwnam("nobody").pw_gid

    def hand_over(self, folder):
        """Gives `folder` and everything below it to nobody (modes are left to the caller)."""
        os.lchown(folder, self.uid, self.gid)
        for current, folders, files in os.walk(folder):
            for name in folders + files:
                os.lchown(os.path.join(current, name), self.uid, self.gid)

    def setpriv(self):
        """What goes before a command to run it as nobody."""
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups"]

    def home(self):
        """Nobody's own folder: its home and the working folder of its runs."""
        if self._home is None:
            self._home = tempfile.mkdtemp(prefix="tessaleaf-e2e-nobody-")
            os.chmod(self._home, 0o755)
            self.hand_over(self._home)
        return self._home

    def copy_of(self, executable):
        """Nobody's copy of a program of the build, made on first use."""
        if executable not in self._copies:
            programs = os.path.join(self.home(), "programs")
            os.makedirs(programs, exist_ok=True)
            os.chmod(programs, 0o755)
            # One folder per program built, in case two builds name their programs alike.
            folder = tempfile.mkdtemp(dir=programs)
            os.chmod(folder, 0o755)
            copy = os.path.join(folder, os.path.basename(executable))
            shutil.copy2(executable, copy)
            os.chmod(copy, 0o755)
            self._copies[executable] = copy
        return self._copies[executable]

    def environment(self, environment):
        """`environment` for a run as nobody."""
        environment = dict(environment)
        environment["HOME"] = self.home()
        environment["USER"] = environment["LOGNAME"] = self.name
        environment.pop("XDG_RUNTIME_DIR", None)
        if harness.EMULATOR:
            environment["WINEPREFIX"] = self._wine_prefix()
        return environment

    def close(self):
        """Stops nobody's Wine server and removes nobody's folder."""
        if self._home is None:
            return
        prefix = os.path.join(self._home, "prefix")
        if harness.EMULATOR and os.path.isdir(prefix) and os.path.exists(_wine_server()):
            subprocess.run(self.setpriv() + [_wine_server(), "-k"],
                           env=dict(os.environ, WINEPREFIX=prefix, HOME=self._home),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self._home, ignore_errors=True)
        self._home = None
        self._copies = {}

    def _wine_prefix(self):
        prefix = os.path.join(self.home(), "prefix")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            self._make_wine_prefix(prefix)
        return prefix

    def _make_wine_prefix(self, prefix):
        environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", HOME=self._home,
                           USER=self.name, LOGNAME=self.name)
        environment.pop("XDG_RUNTIME_DIR", None)
        environment.pop("DISPLAY", None)
        quiet = dict(env=environment, cwd=self._home, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        made = subprocess.run(self.setpriv() + [harness.EMULATOR, "wineboot", "-i"], **quiet)
        # wineboot returns before the services it started have finished writing the prefix;
        # its server ends once they have. Then a server that never ends on its own takes over:
        # one that ended between two runs could take the next run down with it.
        server = _wine_server()
        if os.path.exists(server):
            subprocess.run(self.setpriv() + [server, "-w"], **quiet)
        if made.returncode != 0 or not os.path.exists(os.path.join(prefix, "system.reg")):
            raise harness.WineDidNotStart(
                "could not make a Wine prefix for nobody in %s (wineboot status %d)"
                % (prefix, made.returncode))
        if os.path.exists(server):
            subprocess.run(self.setpriv() + [server, "-p"], **quiet)
            # Wine's services live as long as the server; started by a run, they would hold
            # its output pipes open. They start here, with no output to hold.
            subprocess.run(self.setpriv() + [harness.EMULATOR, "wineboot", "-i"], **quiet)


def _wine_server():
    return os.path.join(os.path.dirname(harness.EMULATOR), "wineserver")


_shared = None


def nobody():
    """The one Nobody of this script, closed when the script ends."""
    global _shared
    if _shared is None:
        _shared = Nobody()
        atexit.register(_shared.close)
    return _shared


class Unprivileged:
    """A mixin put before a BackupTestCase (or a FaultTestCase): every backup of the test is
    made as a user whom file permissions stop, `self.user`; the test makes entries unreadable
    or unwritable with `lock_out`.

    As root that user is nobody: each run first hands the source, the destination and the
    runs' temporary folder over to it, then gives the entries in `self.root_owned` back to
    root (entries nobody must not be able to change). A suite that runs as another user than
    root is stopped by permissions itself: the runs are its own (`self.user` is None), unless
    ONLY_AS_NOBODY says that the test needs nobody, and so root."""

    ONLY_AS_NOBODY = False
    OWN_TEMPORARY_FOLDER = True  # a BackupTestCase's runs keep their temporary logs in it

    def setUp(self):
        super().setUp()
        self.user = None
        if os.geteuid() == 0 or self.ONLY_AS_NOBODY:
            self.user = nobody()
            if self.user.reason:
                self.skipTest(self.user.reason if self.ONLY_AS_NOBODY else
                              "running as root, and " + self.user.reason)
        os.chmod(self.folder, 0o755)  # so that the user can reach what it is given below
        self.root_owned = []
        self.addCleanup(self.open_up)

    def backup(self, *options, **how):
        if self.user is not None:
            # A BackupTestCase's runs keep their temporary logs in self.temporary; a
            # FaultTestCase's in its Backups' folder, open to every user (mode 1777).
            own_temporary = [self.temporary] if hasattr(self, "temporary") else []
            for folder in [self.source, self.destination] + own_temporary:
                self.user.hand_over(folder)
            for path in self.root_owned:
                os.chown(path, 0, 0)
        return super().backup(*options, user=self.user, **how)

    def lock_out(self, path, mode=0):
        """Takes every permission on the entry `path` (by default) or sets `mode`; the test's
        folder is opened up again at its end."""
        os.chmod(path, mode)

    def open_up(self):
        """Opens everything up again, so that the test's folder can be removed."""
        for folder, folders, files in os.walk(self.folder):
            for name in folders:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in files:
                if not os.path.islink(os.path.join(folder, name)):
                    os.chmod(os.path.join(folder, name), 0o644)
