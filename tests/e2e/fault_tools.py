"""Running the program while something goes wrong on purpose: killed at a chosen system call,
held still between its scan and its copies, with a store on a file system that fills up; and
FaultTestCase, the test case that checks that nothing was lost after such a run. Every run has
a time limit, so a hang fails its test.

Linux only (strace, setpriv, tmpfs): a FaultTestCase is skipped elsewhere. Standard library
only; used by the fault_*_test.py scripts beside it.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import backup_checks
import harness
import manifest
import store_layout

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
TRACED_CALL = re.compile(r"(\d+) +(\w+)\((.*)")  # a line of `strace -f -o`: thread, call


def traced_calls(trace_file):
    """The calls in a trace written by `strace -f -o`, in order: (thread, syscall, count,
    arguments), where `count` numbers the thread's calls of that syscall as strace counts them
    for injection."""
    calls = []
    counts = {}
    with open(trace_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = TRACED_CALL.match(line)
            if not match:
                continue
            thread, syscall, arguments = match.groups()
            counts[thread, syscall] = counts.get((thread, syscall), 0) + 1
            calls.append((thread, syscall, counts[thread, syscall], arguments))
    return calls


def main_thread_calls(trace_file):
    """The calls of the program's first thread in a trace: (syscall, count, arguments)."""
    calls = traced_calls(trace_file)
    return [call[1:] for call in calls if call[0] == calls[0][0]]


def count_syscalls(trace_file):
    """{syscall: (first, last)} from a trace written by `strace -f -o`: the calls of each
    system call that the program itself makes, numbered as strace counts them for injection
    (per thread; `last` is the most calls one thread made, `first` the first call that is not
    the loader's)."""
    per_thread = {}
    loader = {}
    for thread, syscall, count, arguments in traced_calls(trace_file):
        key = (thread, syscall)
        per_thread[key] = count
        if LOADER_CALL.search(arguments) and count == loader.get(key, 0) + 1:
            loader[key] = count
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


# The calls that query an entry's status (in the scans); "?" as above.
STATUS_CALLS = "?newfstatat,?fstatat64,?statx,?lstat,?stat"


def pause_prefix(trace_file, name):
    """Stops the program (SIGSTOP) right after each thread's first status query of an entry
    called `name` (in any folder); the trace names the folder of each (-y). See Hold."""
    return strace_prefix(trace_file, "-y", "-P", name, "-e", "trace=" + STATUS_CALLS,
                         "-e", "inject=%s:signal=STOP:when=1" % STATUS_CALLS)


STOPPED_LINE = "--- stopped by SIGSTOP ---"


def thread_group_of(thread):
    """The process holding the thread `thread`; None once it has ended."""
    try:
        with open("/proc/%s/status" % thread) as status:
            return re.search(r"^Tgid:\s+(\d+)", status.read(), re.M).group(1)
    except (OSError, AttributeError):
        return None


def all_threads_stopped(process):
    """Whether every thread of the process `process` is stopped (by a signal or its tracer);
    false once it has ended."""
    try:
        states = []
        for task in os.listdir("/proc/%s/task" % process):
            with open("/proc/%s/task/%s/stat" % (process, task)) as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
    except OSError:
        return False
    return bool(states) and all(state in "tT" for state in states if state not in "ZX")


class Hold:
    """A run started with pause_prefix, held still at its status query of `name` in `folder`.

    The source and the mirror are scanned at the same time, by threads of their own, so the
    mirror's scan may reach its own entry of that name before the source's, or after: the run is
    let go on from every stop but the one in `folder`, before it is held and after `release`.
    Two threads' stops may make one stop of the program, which one SIGCONT ends: at each stop,
    once every thread of the program has stopped (so the trace tells every query made before
    it), every query since the last stop is looked at, not only the first.
    """

    def __init__(self, process, trace_file, name, folder, timeout=RUN_TIMEOUT_SECONDS):
        self.process = process
        self.trace_file = trace_file
        self.queries = re.compile(r'^(\d+) +\w+\(\d+<([^>]*)>, "%s"' % re.escape(name), re.M)
        self.folder = os.path.realpath(folder)
        self.letting_go = None
        self.program = None  # the traced program's process, known from its first query
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            if time.monotonic() > deadline:
                raise harness.Hang("the run did not reach %s in %s within %d s"
                                   % (name, folder, timeout))
            if self.process.poll() is not None:
                raise AssertionError("the run ended before it reached %s in %s" % (name, folder))
            queries = self.queries.findall(self.read())
            if queries and self.program is None:
                self.program = thread_group_of(queries[0][0])
            if len(queries) > seen and self.settled():
                queries = self.queries.findall(self.read())
                if any(where == self.folder for _, where in queries[seen:]):
                    return
                seen = len(queries)
                os.killpg(self.process.pid, signal.SIGCONT)
            time.sleep(0.01)

    def settled(self):
        """Whether the program stopped and stays so: the trace ends with a stop, every thread of
        the program is stopped, and both still hold a moment later."""
        first = self.read()
        if self.program is None or not self.stopped(first):
            return False
        if not all_threads_stopped(self.program):
            return False
        time.sleep(0.02)
        return self.read() == first and all_threads_stopped(self.program)

    def read(self):
        try:
            with open(self.trace_file, encoding="utf-8", errors="replace") as trace:
                return trace.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def stopped(trace):
        """Whether the last thing the trace tells is that the program stopped."""
        lines = trace.rstrip("\n").rsplit("\n", 1)
        return lines[-1].endswith(STOPPED_LINE)

    def release(self):
        """Lets the run go on, from this stop and every later one, until it ends."""
        os.killpg(self.process.pid, signal.SIGCONT)
        self.letting_go = threading.Thread(target=self.let_go, daemon=True)
        self.letting_go.start()

    def let_go(self):
        while self.process.poll() is None:
            if self.stopped(self.read()):
                try:
                    os.killpg(self.process.pid, signal.SIGCONT)
                except ProcessLookupError:
                    return
            time.sleep(0.05)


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
    return {path: list(entry)
            for path, entry in manifest.copyable(manifest.manifest(mirror)).items()}


def restore_problems(store, states):
    """(e) After the faulty run and a clean run: every run the store lists is restored exactly
    as its mirror stood when it ended (`states`: {run name: mirror_state}), or refused with its
    reason; `--verify` as of each restorable run finds nothing wrong."""
    listing = harness.run_restore(harness.program_path(store))
    if listing.status != 0:
        return ["the runs could not be listed\n" + listing.describe()]
    problems = []
    for name, reason in backup_checks.listed_runs(listing).items():
        if reason is not None:
            continue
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

    With `existing` the folders are already there (a copy of another root). The store of such a
    copy names the other root's source, so each of its runs says the source moved
    (--source-moved), as the user who copied both folders elsewhere would."""

    def __init__(self, root, existing=False):
        self.root = root
        self.copied = existing
        self.source = os.path.join(root, "src")
        self.outside = os.path.join(root, "outside")
        self.temporary = os.path.join(root, "tmp")
        self.traces = os.path.join(root, "traces")
        self.use_destination(os.path.join(root, "dst"), make=not existing)
        if not existing:
            for folder in (self.source, self.temporary, self.traces):
                os.makedirs(folder)
            os.chmod(self.temporary, 0o1777)  # also for a run as another user
            harness.make_tree(self.outside, OUTSIDE)
            with open(os.path.join(root, MIRROR_STATES_FILE), "w") as file:
                json.dump({}, file)
        self.watch = None
        self.processes = []

    def use_destination(self, destination, make=True):
        """Makes `destination` the folder the runs back up into, with a ledger of its own."""
        self.destination = destination
        if make:
            os.makedirs(destination)
        self.store = manifest.Store(destination)
        self.ledger = manifest.VersionLedger(self.store, self.source)
        self.ledger.record()

    def empty_temporary(self):
        """Empties the temporary folder, as a reboot does: killed runs' logs are lost."""
        for name in os.listdir(self.temporary):
            shutil.rmtree(os.path.join(self.temporary, name), ignore_errors=True)

    def trace_file(self, name):
        return os.path.join(self.traces, name)

    def start_watch(self, *more_folders):
        """Begins watching `outside`, `more_folders` and the names in the root folder."""
        self.watch = manifest.Watch([self.outside] + list(more_folders), parent=self.root)

    def start(self, *options, prefix=(), user=None, source=None, destination=None, env=None):
        """Starts a run in a session of its own and returns the process; `prefix` goes before
        the command, and the run is made as `user` (an other_user.Nobody) when given."""
        moved = ["--source-moved"] if self.copied and "--source-moved" not in options else []
        arguments = moved + list(options) + [harness.program_path(source or self.source),
                                     harness.program_path(destination or self.destination)]
        process = harness.start_program(*arguments, prefix=prefix, user=user, cwd=self.root,
                                        env=dict({"TMPDIR": self.temporary}, **(env or {})))
        self.processes.append(process)
        return process

    def finish(self, process, timeout=RUN_TIMEOUT_SECONDS):
        run = harness.finish_program(process, timeout)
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
        states[store_layout.stamp_of(mirror)] = mirror_state(mirror)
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
        zero = store_layout.ZERO_HISTORY
        if os.path.lexists(store_layout.history_folder(self.destination, zero)):
            found.append("history\\%s left in the store" % zero)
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


@skip_unless_linux
class FaultTestCase(backup_checks.BackupTestCase, manifest.NothingLostChecks):
    """A BackupTestCase whose folders are one set of Backups (`self.b`) in its temporary
    folder: self.source and self.destination are the Backups', and every run goes through them.
    Skipped on any build but Linux's, and where a program of TOOLS is missing."""

    TOOLS = ()  # the programs the test needs, such as strace

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o755)  # so that another user can reach what it is given below
        reason = tool_missing_reason(*self.TOOLS)
        if reason:
            self.skipTest(reason)

    def make_folders(self, root):
        self.b = Backups(root)
        self.addCleanup(self.b.close)

    @property
    def source(self):
        return self.b.source

    @property
    def destination(self):
        return self.b.destination

    def backup(self, *options, **how):
        """One run to its end (or its death), through the Backups: `how` as Backups.start
        takes it, and `timeout`."""
        return self.b.backup(*options, **how)

    def mirrored(self, relative=""):
        """The path of `relative` in the store's newest mirror (the mirror itself for "")."""
        mirror = self.b.store.mirror_path()
        return os.path.join(mirror, *relative.split("/")) if relative else mirror

    def link(self, target, relative):
        """A link `relative` in the source that leads to `target`."""
        os.symlink(target, os.path.join(self.source, *relative.split("/")))

    def assertNothingLost(self, faulty_run=None, *patterns, leave_out=()):
        """(a) to (d), after the faulty run and a clean run after it."""
        self._assertNone(self.b.problems(faulty_run, *patterns, leave_out=leave_out))
