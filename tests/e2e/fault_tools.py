"""Running the program while something goes wrong on purpose: killed at a chosen system call,
held still between its scan and its copies, run as a user that permissions stop, with a store
on a file system that fills up. Every run has a time limit, so a hang fails its test.

Linux only (strace, setpriv, tmpfs); the test scripts skip themselves elsewhere. Standard
library only; used by the fault_*_test.py scripts beside it.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import manifest
import other_user

MIRROR_STATES_FILE = "mirror-states.json"  # in a Backups root: the mirror after each good run

# A run of the small trees of these tests takes well under a second; one that has not ended
# after this long is taken as hung.
RUN_TIMEOUT_SECONDS = 120

# The system calls through which the program changes anything on disk. Killing the program
# just before each call of each of them reaches every state a killed run can leave behind. The
# "?" lets strace skip a name this architecture lacks.
CHANGING_SYSCALLS = (
    "openat", "open", "creat", "write", "pwrite64", "writev", "copy_file_range", "sendfile",
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink",
    "unlinkat", "rmdir", "mkdir", "mkdirat", "fchmod", "fchmodat", "chmod", "utimensat",
    "futimesat", "ftruncate", "truncate", "fallocate", "fchown", "fchownat", "flock")


def linux_only_reason():
    """Why these tests cannot run here, or None."""
    if harness.is_windows_build():
        return "fault injection needs the Linux build: strace, setpriv and tmpfs are Linux tools"
    if not sys.platform.startswith("linux"):
        return "fault injection uses Linux tools (strace, setpriv, tmpfs)"
    return None


def skip_unless_linux(test_class):
    reason = linux_only_reason()
    return unittest.skip(reason)(test_class) if reason else test_class


def tool_missing_reason(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    return "missing tools: %s" % ", ".join(missing) if missing else None


class Hang(AssertionError):
    pass


def finish_process(process, arguments, timeout):
    """Waits for `process` (started in its own session) and returns its harness.Run; kills its
    whole process group and fails when it has not ended after `timeout` seconds."""
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        raise Hang("the run %r did not end within %d s; output so far:\n%s" % (
            arguments, timeout, stdout.decode(harness.console_encoding(), errors="replace")))
    harness.check_wine_started(process.returncode, stderr)
    return harness.Run(list(arguments), process.returncode, stdout, stderr)


# --- Users ---------------------------------------------------------------------------------------

# The unprivileged user "nobody", whom file permissions stop; a run as it is made with
# Backups.start(user=...).
Nobody = other_user.Nobody


# --- strace --------------------------------------------------------------------------------------

def strace_prefix(trace_file, *options):
    return ["strace", "-f", "-qq", "-o", trace_file] + list(options)


def kill_prefix(syscall, count):
    """Kills the program on entering its `count`-th call of `syscall` (counted per thread),
    before the call does anything."""
    return strace_prefix("/dev/null", "-e", "trace=" + syscall,
                         "-e", "inject=%s:signal=KILL:when=%d" % (syscall, count))


# Calls that load the program's libraries, before the program itself runs.
LOADER_CALL = re.compile(r'"(/etc/ld\.so[^"]*|[^"]*\.so(\.\d+)*)"')


def count_syscalls(trace_file):
    """{syscall: (first, last)} from a trace written by `strace -f -o`: the calls of each
    system call that the program itself makes, numbered as strace counts them for injection
    (per thread; `last` is the most calls one thread made, `first` the first call that is not
    the loader's)."""
    per_thread = {}
    loader = {}
    with open(trace_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = re.match(r"(\d+) +(\w+)\(", line)
            if not match:
                continue
            key = (match.group(1), match.group(2))
            per_thread[key] = per_thread.get(key, 0) + 1
            if LOADER_CALL.search(line) and per_thread[key] == loader.get(key, 0) + 1:
                loader[key] = per_thread[key]
    points = {}
    for (thread, syscall), count in per_thread.items():
        first = loader.get((thread, syscall), 0) + 1
        if count >= first:
            known = points.get(syscall, (first, count))
            points[syscall] = (min(known[0], first), max(known[1], count))
    return points


def counting_prefix(trace_file):
    """Records every call of CHANGING_SYSCALLS, to learn how many kill points a run has."""
    return strace_prefix(trace_file, "-e",
                         "trace=" + ",".join("?" + name for name in CHANGING_SYSCALLS))


def pause_prefix(trace_file, name):
    """Stops the program (SIGSTOP) right after its first status query of an entry called `name`
    (in any folder): in the source scan, when the source is scanned first."""
    return strace_prefix(trace_file, "-P", name,
                         "-e", "trace=?newfstatat,?fstatat64,?statx,?lstat,?stat",
                         "-e", "inject=?newfstatat,?fstatat64,?statx,?lstat,?stat"
                         ":signal=STOP:when=1")


def wait_for_text(path, text, process, timeout):
    """Waits until the file `path` holds `text`; fails when `process` ends first or after
    `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as file:
                if text in file.read():
                    return
        except FileNotFoundError:
            pass
        if process.poll() is not None:
            raise AssertionError("the run ended before %r appeared in %s" % (text, path))
        time.sleep(0.01)
    raise Hang("%r never appeared in %s" % (text, path))


def thread_ids(pid):
    try:
        return [int(name) for name in os.listdir("/proc/%d/task" % pid)]
    except FileNotFoundError:
        return []


# --- tmpfs ---------------------------------------------------------------------------------------

def mount_tmpfs(folder, size):
    """Mounts a tmpfs of `size` (e.g. "2m") on `folder`; returns why it could not, or None."""
    if os.geteuid() != 0:
        return "mounting a small file system needs root"
    if shutil.which("mount") is None:
        return "mount is missing"
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs",
                           folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        return "mounting a tmpfs was refused: %s" % done.stdout.decode(errors="replace").strip()
    return None


def resize_tmpfs(folder, size):
    subprocess.run(["mount", "-o", "remount,size=%s" % size, folder], check=True)


def unmount(folder):
    subprocess.run(["umount", "-l", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_bytes(folder):
    status = os.statvfs(folder)
    return status.f_bavail * status.f_frsize


def fill(folder, leave=0, name="filler"):
    """Writes a file into `folder` until at most `leave` bytes remain free."""
    path = os.path.join(folder, name)
    with open(path, "ab") as file:
        block = b"\0" * 4096
        try:
            while free_bytes(folder) > leave:
                file.write(block)
                file.flush()
        except OSError:
            pass
    return path


# --- Folders and runs ----------------------------------------------------------------------------

OUTSIDE = {"keep.txt": "outside the backup", "deep/note.txt": "also outside"}


def mirror_state(mirror):
    """The mirror folder's files and folders as a restore of its run must give them back
    (folders are restored without their times)."""
    return {path: list(entry) for path, entry in manifest.copyable(manifest.manifest(mirror)).items()}


def restore_problems(store, states):
    """(e) After the faulty run and a clean run: every run the store lists is restored exactly
    as its mirror stood when it ended (`states`: {run name: mirror_state}), or refused with its
    reason; `--verify` as of each restorable run finds nothing wrong."""
    listing = harness.run_restore(harness.program_path(store))
    if listing.status != 0:
        return ["the runs could not be listed\n" + listing.describe()]
    problems = []
    for line in listing.lines:
        found = re.fullmatch(r"(\S+) : .*, (can be restored|cannot be restored : .+)", line)
        if not found or found.group(2) != "can be restored":
            continue
        name = found.group(1)
        target = tempfile.mkdtemp(prefix="tessaleaf-e2e-restore-")
        try:
            restored = harness.run_restore("--to", harness.program_path(target), "--as-of", name,
                                           harness.program_path(store))
            if restored.status != 0:
                problems.append("the restore as of %s failed\n%s" % (name, restored.describe()))
            elif name in states:
                actual = mirror_state(target)
                if actual != states[name]:
                    problems.append("the restore as of %s differs from its mirror:\n%s" % (
                        name, manifest.describe_difference(states[name], actual)))
        finally:
            shutil.rmtree(target, ignore_errors=True)
        verified = harness.run_restore("--verify", "--as-of", name, harness.program_path(store))
        if verified.status != 0:
            problems.append("--verify as of %s failed\n%s" % (name, verified.describe()))
    return problems


class Backups:
    """One set of folders below `root`: a source `src`, a destination `dst`, a folder
    `outside` that no run may touch, a temporary folder `tmp` for the program's temporary log and
    `traces` for strace's output. Every run goes through `start` and `finish` (or `backup`),
    which record the mirror's versions after it ends.

    With `existing` the folders are already there (a copy of another root)."""

    def __init__(self, root, existing=False):
        self.root = root
        self.source = os.path.join(root, "src")
        self.destination = os.path.join(root, "dst")
        self.outside = os.path.join(root, "outside")
        self.temporary = os.path.join(root, "tmp")
        self.traces = os.path.join(root, "traces")
        if not existing:
            for folder in (self.source, self.destination, self.temporary, self.traces):
                os.makedirs(folder)
            os.chmod(self.temporary, 0o1777)  # also for a run as another user
            harness.make_tree(self.outside, OUTSIDE)
            with open(os.path.join(root, MIRROR_STATES_FILE), "w") as file:
                json.dump({}, file)
        self.store = manifest.Store(self.destination)
        self.ledger = manifest.VersionLedger(self.store, self.source)
        self.ledger.record()
        self.watch = None
        self.processes = []

    def trace_file(self, name):
        return os.path.join(self.traces, name)

    def start_watch(self, *more_folders):
        """Begins watching `outside`, `more_folders` and the names in the root folder."""
        self.watch = manifest.Watch([self.outside] + list(more_folders), parent=self.root)

    def environment(self, extra=None):
        environment = dict(os.environ)
        environment["TMPDIR"] = self.temporary
        if extra:
            environment.update(extra)
        return environment

    def start(self, *options, prefix=(), user=None, source=None, destination=None, env=None):
        """Starts a run in a session of its own and returns the process; `prefix` goes before
        the command, and the run is made as `user` (a Nobody) when given."""
        arguments = list(options) + [harness.program_path(source or self.source),
                                     harness.program_path(destination or self.destination)]
        command = user.command(arguments) if user else harness.command_for(arguments)
        process = subprocess.Popen(list(prefix) + command,
                                   env=self.environment(env), cwd=self.root,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        process.arguments = arguments
        self.processes.append(process)
        return process

    def finish(self, process, timeout=RUN_TIMEOUT_SECONDS):
        run = finish_process(process, process.arguments, timeout)
        self.ledger.record()
        if run.status == 0:
            self.record_mirror_state()
        return run

    def mirror_states(self):
        """{run name: mirror_state} of the runs that ended well, kept in the root so that a
        copy of the root keeps them."""
        try:
            with open(os.path.join(self.root, MIRROR_STATES_FILE)) as file:
                return json.load(file)
        except FileNotFoundError:
            return {}

    def record_mirror_state(self):
        mirror = self.store.mirror_path()
        if mirror is None:
            return
        states = self.mirror_states()
        states[os.path.basename(mirror)[len("latest_"):]] = mirror_state(mirror)
        with open(os.path.join(self.root, MIRROR_STATES_FILE), "w") as file:
            json.dump(states, file)

    def restore_problems(self):
        """(e) for this store."""
        return restore_problems(self.destination, self.mirror_states())

    def backup(self, *options, timeout=RUN_TIMEOUT_SECONDS, **how):
        """One run to its end (or its death)."""
        return self.finish(self.start(*options, **how), timeout)

    def problems(self, faulty_run=None, *patterns, leave_out=()):
        """What (a) to (d) find wrong, after the faulty run and a clean run after it."""
        found = manifest.mirror_problems(self.source, self.store, leave_out)
        found += manifest.version_problems(self.ledger)
        # A file of the source may have such a name too.
        temporary = [path for path in self.store.temporary_files()
                     if not os.path.lexists(os.path.join(self.source, *path.split("/")))]
        if temporary:
            found.append("copies in progress left in the mirror: %s" % temporary)
        # A first run has nothing to save: a history folder of the all-zero time is a leftover.
        if os.path.lexists(os.path.join(self.destination, "history", "0-00-00T000000+0000")):
            found.append("history\\0-00-00T000000+0000 left in the store")
        if self.watch is not None:
            found += self.watch.changes()
        if faulty_run is not None:
            found += manifest.report_problems(faulty_run, *patterns)
        return found

    def close(self):
        """Ends every run that a failed test left behind."""
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()


class FaultTestCase(harness.ProgramTestCase, manifest.NothingLostChecks):
    """A test with one set of Backups folders in its temporary folder (`self.b`)."""

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o755)  # so that nobody can reach what it is given below
        self.b = Backups(self.folder)
        self.addCleanup(self.b.close)

    def fresh(self, name):
        """New Backups folders in a folder `name` of the test's folder, for one case of a
        table; they become `self.b`."""
        root = self.path(re.sub(r"[^\w.-]+", "-", name))
        os.makedirs(root)
        self.b = Backups(root)
        self.addCleanup(self.b.close)
        return self.b

    def clean_backup(self, *options, **how):
        """A run with nothing wrong: it must succeed."""
        run = self.b.backup(*options, **how)
        self.assertEqual(run.status, 0, "the clean run failed\n" + run.describe())
        return run

    def assertNothingLost(self, faulty_run=None, *patterns, leave_out=()):
        """(a) to (d), after the faulty run and a clean run after it."""
        self._assertNone(self.b.problems(faulty_run, *patterns, leave_out=leave_out))


class NobodyTestCase(FaultTestCase):
    """A fault test whose runs are made as the user nobody (`self.nobody`), whom permissions
    stop; skipped where that cannot be done."""

    def setUp(self):
        super().setUp()
        self.nobody = Nobody()
        if self.nobody.reason:
            self.skipTest(self.nobody.reason)
        self.addCleanup(self.nobody.close)

    def backup_as_nobody(self):
        """A run as nobody, the source and the destination handed over to it first."""
        for folder in (self.b.source, self.b.destination):
            self.nobody.hand_over(folder)
        return self.b.backup(user=self.nobody)
