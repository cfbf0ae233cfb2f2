"""Runs the program as the unprivileged user "nobody", whom file permissions stop.

The build folder may lie where nobody cannot go: a checkout in root's home (mode 0700), or in a
folder that `mktemp -d` made. So nobody never runs the programs where they were built: each is
copied once into a folder of nobody's own, and the runs start there. Under Wine nobody also gets
a Wine prefix of its own (Wine refuses a prefix that another user owns), with a server that stays
up until `close`, so that no run meets a server that is just going away.

Standard library only.
"""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile

import harness


class Nobody:
    """The user "nobody". `reason` says why runs cannot be made as it (None when they can)."""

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
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups"]

    def command(self, arguments, executable=None):
        """The command that runs a program of the build (the backup program unless told) as
        nobody, from nobody's copy of it."""
        program = self._copy_of(executable or harness.EXECUTABLE)
        return self.setpriv() + harness.command_for(arguments, program)

    def environment(self, environment, home):
        """`environment` for a run as nobody, whose home is `home` (a folder it owns)."""
        environment = dict(environment)
        environment["HOME"] = home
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

    def _own_folder(self):
        if self._home is None:
            self._home = tempfile.mkdtemp(prefix="tessaleaf-e2e-nobody-")
            os.chmod(self._home, 0o755)
            self.hand_over(self._home)
        return self._home

    def _copy_of(self, executable):
        if executable not in self._copies:
            programs = os.path.join(self._own_folder(), "programs")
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

    def _wine_prefix(self):
        prefix = os.path.join(self._own_folder(), "prefix")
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
