"""The harness of the end-to-end tests: the built programs run as a user runs them, on real
folders, and what they print, the store they leave and their exit status are checked.

How to write a test
-------------------
A test is a script `<what>_test.py` in this folder (CMake registers each one for the Linux
build and for the Windows build under Wine) that ends with `harness.main()`:

    class FirstRunTest(backup_checks.BackupTestCase):
        def test_a_first_run_copies_the_source(self):
            make_tree(self.source, {"a.txt": "alpha", "empty": None})  # None: a folder
            run = self.clean_backup()  # a run that must end with status 0
            mirror = mirror_name_of(run)
            self.assertOutputIs(run, run_output(mirror, ["ADD \\a.txt", "ADD \\empty"]))
            self.assertMirrors(mirror)

    if __name__ == "__main__":
        harness.main()

A test case derives from one class of one family and adds what it needs:
- harness.ProgramTestCase, for any run: self.folder, self.path(), self.run_program(),
  run_restore() and the checks of what a run printed (assertStatus; assertLines, each line
  exact or a pattern(); assertOutput, byte for byte).
- backup_checks.BackupTestCase, for backups of self.source into self.destination: backup(),
  clean_backup(), backed_up() (the run's name), restore(), fresh(name) (new folders for one case
  of a table), and the checks of a run's lines and of the store (assertOutputIs, assertMirrors,
  assertHistory, assertStoreHolds, assertLogArchived). Option OWN_TEMPORARY_FOLDER.
- fault_tools.FaultTestCase, a BackupTestCase for faults made on purpose, Linux only: its
  folders are a Backups (self.b) with a ledger of every version; assertNothingLost(). Option
  TOOLS (skipped without them).
- Mixins put first: other_user.Unprivileged (runs as a user whom permissions stop; option
  ONLY_AS_NOBODY), moved_clock.MovedClock (runs on a moved clock).
Every file make_tree writes gets BASE_TIME unless told; read_tree_with_times reads a tree back
with times. Names in the store come from store_layout, expected lines from backup_checks
(run_output, copy_error, scan_error, ...). Paths given to a program go through program_path(),
paths it shows through shown_path(). A test that cannot run here is skipped with the reason.

Running the programs
--------------------
Each script is started with the path of the built backup program; the restore program is
named by TESSALEAF_RESTORE. TESSALEAF_TEST_COPY_THREADS, when set, is given to every backup run
as `--threads` (the suite runs the backup, failure, kill and power-cut scripts again with 1:
the default copies several files at once). When the environment names an emulator in TESSALEAF_EMULATOR (the
Windows build under Wine), a program runs as `<emulator> <executable> <arguments...>`, and the
helpers below speak the Windows side's language: host paths become `Z:\\...` paths, and
standard output (text mode) ends lines in CR LF.

Standard library only.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

EXECUTABLE = None  # set by main() from the command line
# The restore program, built beside the backup program; named by the test's environment.
RESTORE_EXECUTABLE = os.environ.get("TESSALEAF_RESTORE") or None
EMULATOR = os.environ.get("TESSALEAF_EMULATOR") or None
# When set, every backup run is given `--threads` with this value ahead of its own arguments
# (unless they name it): the suite runs chosen scripts again with one file copied at a time.
COPY_THREADS = os.environ.get("TESSALEAF_TEST_COPY_THREADS") or None

# A run that goes wrong should fail its test, not hang the suite (Wine's first start is slow).
RUN_TIMEOUT_SECONDS = 300


def is_windows_build():
    """Whether the program under test is the Windows build (natively or under an emulator)."""
    return EMULATOR is not None or os.name == "nt"


def exit_status_of(status):
    """The status the host reports for a program that returned `status`.

    A process status is one byte on POSIX hosts, so -1 reads as 255 there, also for a
    Windows program under Wine; on Windows it is the 32-bit exit code, which Python gives as
    a signed int when it is -1."""
    if os.name == "nt":
        return status
    return status & 0xFF


def console_encoding():
    """How the program's console and log text is encoded: Windows-1252 on Windows, UTF-8 on
    Linux."""
    return "cp1252" if is_windows_build() else "utf-8"


def program_name():
    """The program's name in its usage line."""
    return "tessaleaf.exe" if is_windows_build() else "tessaleaf"


def program_path(host_path):
    """The text the program expects for a host path: the path itself natively, and under
    Wine the same file through drive Z:, which maps the host's root (/tmp/x is Z:\\tmp\\x)."""
    absolute = os.path.abspath(host_path)
    if EMULATOR:
        return "Z:" + absolute.replace("/", "\\")
    return absolute


def shown_path(host_path):
    """A folder the program was given (as `program_path` gives it) as its messages show it:
    in the extended-length form on Windows, as the plain native path on Linux."""
    if is_windows_build():
        return "\\\\?\\" + program_path(host_path)
    return os.path.abspath(host_path)


# --- What a run printed ----------------------------------------------------------------------

class Run:
    """What one run of the program produced."""

    def __init__(self, arguments, status, stdout, stderr):
        self.arguments = arguments
        self.status = status  # as the host reports it; compare with exit_status_of()
        self.stdout = stdout  # raw bytes, line ends as written
        self.stderr = stderr

    @property
    def text(self):
        """Standard output with every line end as "\\n", decoded as the program's console text
        (Windows-1252 on Windows, UTF-8 on Linux), so a byte never fails to decode."""
        return normalise_line_ends(self.stdout).decode(console_encoding(),
                                                       errors="surrogateescape")

    @property
    def lines(self):
        """The lines of standard output, without their line ends."""
        return self.text.splitlines()

    def describe(self):
        return "arguments %r gave status %d\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.arguments, self.status, self.text,
            self.stderr.decode("utf-8", errors="replace"))


def normalise_line_ends(data):
    """CR LF becomes LF; a lone CR or LF is left alone."""
    return data.replace(b"\r\n", b"\n")


def console_bytes(text):
    """`text` as the program writes it to standard output: Windows-1252 on Windows, with every
    "\\n" as CR LF (standard output is in text mode there), UTF-8 on Linux."""
    data = text.encode(console_encoding())
    return data.replace(b"\n", b"\r\n") if is_windows_build() else data


def pattern(regex):
    """An expected line that must match `regex` as a whole, for lines holding timings."""
    return re.compile(regex)


SECONDS = r"\d+(\.\d+)?(e[-+]?\d+)?"  # a timing as the program prints it, e.g. 0.0312


def line_matches(actual, expected):
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(actual) is not None
    return actual == expected


def describe_lines(lines):
    return [line.pattern if isinstance(line, re.Pattern) else line for line in lines]


# --- Running the programs --------------------------------------------------------------------
# Every run goes through command_for and program_environment: `prefix` goes before the command
# (strace, a shell that lowers a limit), and `user` (an other_user.Nobody) makes the run as that
# user, from its own copy of the program.

def command_for(arguments, executable=None, prefix=(), user=None):
    program = executable or EXECUTABLE
    if user is not None:
        program = user.copy_of(program)
    arguments = list(arguments)
    if COPY_THREADS and executable in (None, EXECUTABLE) and "--threads" not in arguments:
        arguments = ["--threads", COPY_THREADS] + arguments
    command = [program] + arguments
    if EMULATOR:
        command = [EMULATOR] + command
    if user is not None:
        command = user.setpriv() + command
    return list(prefix) + command


def program_environment(extra=None, base=None, user=None):
    """The environment of a run of the program: `base` (this process's by default) with the
    variables of `extra` added or replaced, as `user` has it when given.

    Under Wine, WINEDEBUG keeps Wine quiet, and TMPDIR stays the suite's whatever `extra` says:
    Wine keeps the socket of its server in TMPDIR, so a run with a TMPDIR of its own would start
    a second server for the same prefix, beside the one the suite keeps up, and that one ends a
    few seconds after its last program, taking down a run that starts just then. The Windows
    program's temporary folder comes from the prefix, never from TMPDIR."""
    environment = dict(os.environ if base is None else base)
    if extra:
        environment.update(extra)
    if user is not None:
        environment = user.environment(environment)
    if EMULATOR:
        environment["WINEDEBUG"] = "-all"
        if "TMPDIR" in os.environ:
            environment["TMPDIR"] = os.environ["TMPDIR"]
        else:
            environment.pop("TMPDIR", None)
    return environment


def working_folder(cwd, user):
    """Where a run starts: `cwd`, or for a run as another user a folder of its own."""
    return user.home() if cwd is None and user is not None else cwd


def run_program(*arguments, cwd=None, env=None, executable=None, prefix=(), user=None):
    """Runs the program with `arguments` (text or bytes) and waits for it to end.

    `env` holds variables to add to or replace in the current environment; `executable` runs
    another program of the build (the restore program) the same way."""
    def run():
        return subprocess.run(command_for(arguments, executable, prefix, user),
                              cwd=working_folder(cwd, user),
                              env=program_environment(env, user=user),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_SECONDS)
    completed = run()
    if ended_silently_under_wine(completed) and not prefix:
        # Every status-1 end of the programs prints an "Error : " line first; a run that ends
        # so with nothing printed at all was ended by Wine, now and then, under a loaded suite.
        # It is run once more, and said so; a second such end is what the test sees.
        print("Wine ended a run with status 1 and no output: running it again: %r"
              % (list(arguments),), file=sys.stderr)
        completed = run()
    return finished_run(arguments, completed)


def ended_silently_under_wine(completed):
    """Whether a run under Wine ended with status 1 having printed nothing at all."""
    return (EMULATOR is not None and completed.returncode == 1 and not completed.stdout
            and not completed.stderr)


def run_restore(*arguments, **options):
    """Runs the restore program (TESSALEAF_RESTORE) like run_program."""
    return run_program(*arguments, executable=RESTORE_EXECUTABLE, **options)


def start_program(*arguments, cwd=None, env=None, executable=None, prefix=(), user=None,
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE):
    """Starts the program in a session of its own, for a test that acts while it runs; the
    process's `arguments` are kept for finish_program."""
    process = subprocess.Popen(command_for(arguments, executable, prefix, user),
                               cwd=working_folder(cwd, user),
                               env=program_environment(env, user=user),
                               stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                               start_new_session=True)
    process.arguments = list(arguments)
    return process


class Hang(AssertionError):
    """A run, or something a test waits for, did not end within its time."""


def finish_program(process, timeout=RUN_TIMEOUT_SECONDS):
    """Waits for a process of start_program and returns its Run; kills its whole session and
    fails when it has not ended after `timeout` seconds."""
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        raise Hang("the run %r did not end within %d s; output so far:\n%s" % (
            process.arguments, timeout,
            stdout.decode(console_encoding(), errors="replace")))
    check_wine_started(process.returncode, stderr)
    return Run(process.arguments, process.returncode, stdout, stderr)


def wait_for_output(path, text, process, timeout, count=1, or_end=False):
    """Waits until the file `path` (a run's output, or strace's) holds `text` (str or bytes)
    `count` times, and gives True. When `process` ends first, gives False if `or_end`, else
    fails; Hang after `timeout` seconds."""
    wanted = text.encode("utf-8") if isinstance(text, str) else text
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as file:
                if file.read().count(wanted) >= count:
                    return True
        except FileNotFoundError:
            pass
        if process.poll() is not None:
            if or_end:
                return False
            raise AssertionError("the run ended before %r reached %s (%d times)"
                                 % (text, path, count))
        time.sleep(0.01)
    raise Hang("%r did not reach %s within %d s while the run went on" % (text, path, timeout))


class WineDidNotStart(Exception):
    """Wine could not run the program, or lost its server during the run: the test could not
    see what the program does, which is not a wrong result of the program."""


# What Wine itself writes to standard error when it cannot start or keep running a program:
# "wine: failed to open ...: c0000135", "wine client error:0: recvmsg: Connection reset by
# peer", "wine: '/root/.wine' is not owned by you". The programs never begin a line so.
WINE_FAILURE = re.compile(rb"^wine(server)?( client error:\d+)?: .*$", re.MULTILINE)


def check_wine_started(status, stderr):
    """Raises WineDidNotStart when Wine says that it could not run the program."""
    if not EMULATOR or stderr is None:
        return
    failure = WINE_FAILURE.search(stderr)
    if failure:
        raise WineDidNotStart("Wine did not run the program (status %d): %s" % (
            status, failure.group(0).decode("utf-8", errors="replace")))


def finished_run(arguments, completed):
    """The Run of a finished subprocess.run of the program; raises WineDidNotStart when Wine
    never ran it."""
    check_wine_started(completed.returncode, completed.stderr)
    return Run(list(arguments), completed.returncode, completed.stdout, completed.stderr)


def wait_for_next_second():
    """Waits until the clock has passed into its next second: a run names itself by the second
    it starts in, and a run that starts in the second of the last run's name first waits for
    the next one."""
    time.sleep(1.02 - time.time() % 1)


# --- A run held up part-way ------------------------------------------------------------------

HELD_PIPE_SIZE = 4096


def make_held_pipe():
    """A pipe made as small as the system allows (on Linux), so little output fills it."""
    import fcntl
    read_end, write_end = os.pipe()
    set_size = getattr(fcntl, "F_SETPIPE_SZ", None)
    if set_size is not None:
        try:
            fcntl.fcntl(write_end, set_size, HELD_PIPE_SIZE)
        except OSError:
            pass
    return read_end, write_end


def held_pipe_capacity():
    """How many bytes the pipe of a HeldRun holds before its writer waits."""
    import fcntl
    read_end, write_end = make_held_pipe()
    try:
        get_size = getattr(fcntl, "F_GETPIPE_SZ", None)
        return fcntl.fcntl(write_end, get_size) if get_size else 65536
    finally:
        os.close(read_end)
        os.close(write_end)


class HeldRun:
    """A run of the program whose standard output is a pipe that is not read until `finish`.
    The run itself goes on to its end (its log is in its file and archived); only the process
    waits at its end for the pipe to take the rest of its output. `pause` stops the process
    where it is (SIGSTOP), holding whatever it holds, until `finish`. For the pipe to hold the
    process back, the source must give more output than the pipe holds (see
    `held_pipe_capacity`). Standard error goes to a file, read at `finish`, so that what Wine
    says when it takes the run down is seen as any run's is."""

    WAIT_SECONDS = 300

    def __init__(self, arguments):
        read_end, write_end = make_held_pipe()
        self.arguments = list(arguments)
        self.errors = tempfile.TemporaryFile()
        self.process = start_program(*arguments, stdout=write_end, stderr=self.errors)
        os.close(write_end)
        self.read_end = read_end
        self.received = b""

    def read_until(self, text):
        """Reads the output until `text` (bytes) has come; fails after WAIT_SECONDS."""
        deadline = time.monotonic() + self.WAIT_SECONDS
        while text not in self.received:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.read_end], [], [], max(remaining, 0))
            if not ready:
                raise AssertionError("the held run never wrote %r; got %r" % (text, self.received))
            chunk = os.read(self.read_end, 1)
            if not chunk:
                raise AssertionError("the held run ended early; got %r" % self.received)
            self.received += chunk

    def pause(self):
        os.kill(self.process.pid, signal.SIGSTOP)

    def close(self):
        """Ends the run if a failed test left it held up."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.read_end is not None:
            os.close(self.read_end)
            self.read_end = None
        self.errors.close()

    def finish(self):
        """Reads the rest of the output and waits for the run to end."""
        os.kill(self.process.pid, signal.SIGCONT)
        while True:
            chunk = os.read(self.read_end, 65536)
            if not chunk:
                break
            self.received += chunk
        os.close(self.read_end)
        self.read_end = None
        status = self.process.wait(timeout=RUN_TIMEOUT_SECONDS)
        self.errors.seek(0)
        stderr = self.errors.read()
        check_wine_started(status, stderr)
        return Run(self.arguments, status, self.received, stderr)


# --- Folders and files -----------------------------------------------------------------------

# Every file of a test tree gets this last-write time unless the test says otherwise, so that
# trees compare by what the test changed: 2024-01-01 12:00:00 UTC.
BASE_TIME = 1_704_110_400


def set_mtime(path, seconds):
    """Sets the last-write (and access) time of `path`, in seconds since 1970-01-01 UTC."""
    os.utime(path, (seconds, seconds))


def make_tree(root, entries, seconds=BASE_TIME):
    """Creates files and folders below `root`.

    `entries` maps a relative path with "/" separators to the content of a file (str, written
    as UTF-8, or bytes), or to None for a folder. Parent folders are created as needed. Every
    file made gets the last-write time `seconds`."""
    for relative, content in entries.items():
        path = os.path.join(root, *relative.split("/"))
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content.encode("utf-8") if isinstance(content, str) else content
        with open(path, "wb") as file:
            file.write(data)
        set_mtime(path, seconds)


def remove_entry(root, relative):
    """Removes the file, link or folder (with everything below it) `relative` below `root`."""
    path = os.path.join(root, *relative.split("/"))
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)


def read_tree(root):
    """The files and folders below `root` in the form make_tree takes: folders map to None,
    files to their bytes."""
    tree = {}
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        for name in subfolders + files:
            relative = name if relative_folder == "." else relative_folder + "/" + name
            relative = relative.replace(os.sep, "/")
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                tree[relative] = None
            else:
                with open(path, "rb") as file:
                    tree[relative] = file.read()
    return tree


def file_time(path):
    """A file's last-write time in the unit both builds keep (100 nanoseconds)."""
    return os.stat(path).st_mtime_ns // 100


def read_tree_with_times(root):
    """Like read_tree, with each file as (bytes, last-write time in 100 ns); folders None."""
    tree = read_tree(root)
    return {relative: None if content is None else
            (content, file_time(os.path.join(root, *relative.split("/"))))
            for relative, content in tree.items()}


# --- Trees deeper than a path the host takes -------------------------------------------------
# A host path is limited to 4,096 bytes per call: these trees are made, read and removed one
# folder at a time, through descriptors.

def open_below(root, names, make=False):
    """A descriptor of the folder reached from `root` through the folder names `names` (str or
    bytes), made first where missing when `make`; the caller closes it."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names:
            if make:
                try:
                    os.mkdir(name, dir_fd=fd)
                except FileExistsError:
                    pass
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    except BaseException:
        os.close(fd)
        raise
    return fd


def write_at(folder_fd, name, content, seconds=BASE_TIME):
    """Writes the file `name` (str or bytes) of the folder `folder_fd` with `content` (str, as
    UTF-8, or bytes) and gives it the last-write time `seconds`."""
    data = content.encode("utf-8") if isinstance(content, str) else content
    file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=folder_fd)
    try:
        os.write(file, data)
    finally:
        os.close(file)
    os.utime(name, (seconds, seconds), dir_fd=folder_fd)


def make_chain(root, depth, content, folder, file, seconds=BASE_TIME):
    """`depth` folders named `folder` inside each other below `root`, and at the bottom the file
    `file` holding `content`, last written at `seconds`."""
    fd = open_below(root, [folder] * depth, make=True)
    try:
        write_at(fd, file, content, seconds)
    finally:
        os.close(fd)


def read_chain(root, folder, file):
    """What a chain of make_chain below `root` holds: (levels, the bottom file's bytes, its
    last-write time in seconds), or a description of the first level that holds anything else.
    `root` holds `folder`; whatever else it holds is the caller's to check."""
    fd = open_below(root, [folder])
    depth = 1
    try:
        while True:
            names = sorted(os.listdir(fd))
            if names == [folder]:
                child = os.open(folder, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
                depth += 1
                continue
            if names != [file]:
                return "level %d holds %r" % (depth, names)
            bottom = os.open(file, os.O_RDONLY, dir_fd=fd)
            try:
                content = os.read(bottom, 100)
            finally:
                os.close(bottom)
            return depth, content, os.stat(file, dir_fd=fd).st_mtime
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes a tree of any depth: rm works level by level, where Python's rmtree neither
    reaches such paths nor recurses that deep."""
    subprocess.run(["rm", "-rf", path], check=True)


# --- The base of every test case -------------------------------------------------------------

class ProgramTestCase(unittest.TestCase):
    """A test case with a fresh temporary folder, removed afterwards."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessaleaf-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def path(self, *parts):
        """A host path below this test's temporary folder."""
        return os.path.join(self.folder, *parts)

    def run_program(self, *arguments, **options):
        return run_program(*arguments, **options)

    def map_wine_drive(self, host_folder, letters):
        """A free drive letter among `letters` whose root is `host_folder`, as the user types it
        ("T:"); the mapping is removed at the end of the test."""
        links = wine_drive_links()
        for letter in letters.lower():
            if any(os.path.lexists(os.path.join(links, letter + suffix))
                   for suffix in (":", "::")):
                continue
            link = os.path.join(links, letter + ":")
            try:
                os.symlink(host_folder, link)  # fails if another run took the letter meanwhile
            except FileExistsError:
                continue
            self.addCleanup(unmap_wine_drive, link)
            wait_for_wine_drives()
            return letter.upper() + ":"
        self.fail("no free drive letter among %s" % letters)

    def assertStatus(self, run, status):
        self.assertEqual(run.status, exit_status_of(status), run.describe())

    def assertLines(self, run, expected):
        """Every line of standard output, in order: exact text or a pattern() each."""
        actual = run.lines
        mismatch = len(actual) != len(expected) or not all(
            line_matches(a, e) for a, e in zip(actual, expected))
        if mismatch:
            self.fail("output lines differ\nexpected: %r\nactual:   %r\n%s" % (
                describe_lines(expected), actual, run.describe()))

    def assertOutput(self, run, text):
        """Standard output, byte for byte, with the platform's line ends."""
        self.assertEqual(run.stdout, console_bytes(text), run.describe())


def main():
    """Entry point of a test script: takes the executable from argv[1], then runs unittest."""
    global EXECUTABLE
    if len(sys.argv) < 2:
        sys.exit("usage: %s <tessaleaf executable> [unittest options]" % sys.argv[0])
    EXECUTABLE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])


# --- Wine drive letters ----------------------------------------------------------------------

def wine_drive_links():
    """The dosdevices folder of the Wine prefix the program runs in, made on demand."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    links = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(links):
        run_program("-h")  # Wine makes its prefix on first start
    return links


def wait_for_wine_drives():
    """Waits until every Wine process has read the list of drives again.

    Wine turns host paths back into drive paths through a list of drives that a process reads
    again only once the clock's second has changed; in the next second every process has the
    list as it is now."""
    time.sleep(1.05 - time.time() % 1)


def unmap_wine_drive(link):
    """Removes a drive letter's link and waits until every Wine process has dropped it: until
    then a Wine process of another test would name a folder made on the inode of the mapped one
    (removed right after this) through the old letter."""
    try:
        os.remove(link)
    except FileNotFoundError:
        pass
    wait_for_wine_drives()
