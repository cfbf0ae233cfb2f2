"""What whole backup runs are checked against: the lines a run prints, the store it leaves on
disk, and ways to run the program as a user that file permissions apply to, or while another
run holds the destination.

Standard library only; used by the *_test.py scripts beside it.
"""

import calendar
import os
import re
import select
import signal
import subprocess
import time

import harness
import other_user

LOCK_FILE = ".tessaleaf.lock"
# The folder of the program's own files in the store: its identity and the runs' records.
OWN_FOLDER = ".tessaleaf"
STAMP = r"\d{4}-\d\d-\d\dT\d{6}[+-]\d{4}"
SAVING = "Saving copy of modified or removed data..."
SKIPPED = "   SKIPPED : previous version could not be saved"
DONE = harness.pattern(r"Done in \d+\.\d{6}s")

# Every file of a test tree gets this last-write time unless the test says otherwise, so that
# trees compare by what the test changed: 2024-01-01 12:00:00 UTC.
BASE_TIME = calendar.timegm((2024, 1, 1, 12, 0, 0))


# --- Timestamps in names -----------------------------------------------------------------------

def stamp_seconds(text):
    """The moment a timestamp text such as 2024-03-05T142530+0100 stands for, in seconds since
    1970 UTC."""
    match = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d)(\d\d)(\d\d)([+-])(\d\d)(\d\d)", text)
    if not match:
        raise ValueError("not a timestamp: %r" % text)
    year, month, day, hour, minute, second = (int(match.group(i)) for i in range(1, 7))
    offset = (int(match.group(8)) * 60 + int(match.group(9))) * 60
    if match.group(7) == "-":
        offset = -offset
    return calendar.timegm((year, month, day, hour, minute, second)) - offset


def stamp_text(seconds):
    """The timestamp text of a UTC moment, written with offset +0000."""
    return time.strftime("%Y-%m-%dT%H%M%S+0000", time.gmtime(seconds))


# --- Expected output -----------------------------------------------------------------------------

def timing(label):
    return harness.pattern(re.escape(label) + harness.SECONDS + "s")


class Expected:
    """The lines of one run: `head` and `tail` exactly (text or harness.pattern), and between
    them the listing, given as blocks: a listing line followed by the error lines of its own
    execution. The listing must hold every block once, all DELETE blocks first, then REPLACE,
    then ADD; within one kind the order is free."""

    def __init__(self, head, listing, tail):
        self.head = head
        self.listing = [list(block) if isinstance(block, (list, tuple)) else [block]
                        for block in listing]
        self.tail = tail


def run_output(mirror, listing=(), *, dry_run=False, source_errors=(), mirror_errors=(),
               saving_failures=0, deleting=(), recopying=None):
    """The output of a run that reached its end.

    `mirror` is the run's mirror name (latest_T); `source_errors` and `mirror_errors` are the
    SCAN ERROR lines after each scan; `saving_failures` counts the history copies that failed
    (the first error text ends the "Saving copy..." line, each further one has a line of its
    own, and an empty line follows); `deleting` names the history folders that retention
    lists; `recopying` is the interrupted run and the count of entries it left unfinished, for
    the line before a listing of copies made again."""
    head = ["DRY RUN"] if dry_run else []
    head += ["Destination sub-folder : " + mirror, timing("Scanning source... ")]
    head += list(source_errors)
    head += [timing("Scanning destination... ")]
    head += list(mirror_errors)
    head += [timing("Searching for differences... ")]
    if recopying:
        run, count = recopying
        head += ["Interrupted run %s left %d %s unfinished : copying them again"
                 % (run, count, "entry" if count == 1 else "entries")]
    if saving_failures:
        head += [harness.pattern(re.escape(SAVING) + r"   COPY ERROR : .+")]
        head += [copy_error()] * (saving_failures - 1) + [""]
    else:
        head += [SAVING]
    head += ["Executing : "]
    tail = ["Applying retention policy"] + ["Deleting " + name for name in deleting] + [DONE]
    return Expected(head, listing, tail)


def copy_error():
    return harness.pattern(r"   COPY ERROR : .+")


def scan_error(relative_path):
    return harness.pattern(re.escape("   SCAN ERROR : " + relative_path + " : ") + ".+")


KIND_RANK = {"DELETE": 0, "REPLACE": 1, "ADD": 2}


def listing_blocks(lines):
    blocks = []
    for line in lines:
        if line.startswith("   ") and blocks:
            blocks[-1].append(line)
        else:
            blocks.append([line])
    return blocks


def block_matches(actual, expected):
    return len(actual) == len(expected) and all(
        harness.line_matches(a, e) for a, e in zip(actual, expected))


def mirror_name_of(run):
    """The mirror name a run announced on its "Destination sub-folder : " line."""
    for line in run.lines:
        match = re.fullmatch(r"Destination sub-folder : (latest_%s)" % STAMP, line)
        if match:
            return match.group(1)
    raise AssertionError("no mirror name in the output\n" + run.describe())


def stamp_of(mirror_name):
    return mirror_name[len("latest_"):]


# --- A run cut off, as its record and the lock file show it ----------------------------------------

def record_path(destination, stamp):
    return os.path.join(destination, OWN_FOLDER, "runs", stamp + ".record")


def cut_off_record(destination, stamp, unfinished):
    """Makes the record of run `stamp` read as a power cut can leave it: the actions on the
    relative paths `unfinished` (as the record writes them, "\\docs") planned but never ended
    and none of their files hashed (a hash line that a "synced" line follows shows the file
    whole on disk), and no end of the run."""
    path = record_path(destination, stamp)
    with open(path, "rb") as file:
        lines = file.read().decode("utf-8").split("\n")
    numbers = {fields[1] for fields in (line.split("\t") for line in lines)
               if fields[0] == "plan" and fields[3] in unfinished}
    kept = [line for line in lines
            if not line.startswith("finish\t")
            and not (line.startswith(("end\t", "hash\t")) and line.split("\t")[1] in numbers)]
    with open(path, "wb") as file:
        file.write("\n".join(kept).encode("utf-8"))


def mark_unfinished(destination, stamp):
    """The lock file's mark of a run that began changing the store and never finished."""
    with open(os.path.join(destination, LOCK_FILE), "wb") as file:
        file.write(b"unfinished run %s\n" % stamp.encode())


def zero_keeping_time(path):
    """What a power cut can leave of a copy: its size and time, zeros for its data."""
    size = os.path.getsize(path)
    times = os.stat(path)
    with open(path, "r+b") as file:
        file.write(b"\0" * size)
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


# --- Trees with times ----------------------------------------------------------------------------

def file_time(path):
    """A file's last-write time in the unit both builds keep (100 nanoseconds)."""
    return os.stat(path).st_mtime_ns // 100


def read_tree_with_times(root):
    """Like harness.read_tree, with each file as (bytes, last-write time); folders None."""
    tree = harness.read_tree(root)
    return {relative: None if content is None else
            (content, file_time(os.path.join(root, *relative.split("/"))))
            for relative, content in tree.items()}


def make_tree(root, entries, seconds=BASE_TIME):
    """harness.make_tree, then every file made gets the last-write time `seconds`."""
    harness.make_tree(root, entries)
    for relative, content in entries.items():
        if content is not None:
            harness.set_mtime(os.path.join(root, *relative.split("/")), seconds)


# --- Assertions ------------------------------------------------------------------------------------

class BackupTestCase(harness.ProgramTestCase):
    """A test case that runs backups of this test's folders src into dst."""

    def setUp(self):
        super().setUp()
        self.source = self.path("src")
        self.destination = self.path("dst")
        os.makedirs(self.source)
        os.makedirs(self.destination)

    def backup(self, *options, source=None, destination=None):
        """One run; the run's output is checked to come from a process that ended."""
        return self.run_program(*options,
                                harness.program_path(source or self.source),
                                harness.program_path(destination or self.destination))

    def mirror_path(self, name):
        return os.path.join(self.destination, name)

    def assertOutputIs(self, run, expected):
        lines = run.lines
        head, tail = expected.head, expected.tail
        problem = None
        if len(lines) < len(head) + len(tail):
            problem = "too few lines"
        elif not block_matches(lines[:len(head)], head):
            problem = "the lines before the listing differ"
        elif not block_matches(lines[len(lines) - len(tail):], tail):
            problem = "the lines after the listing differ"
        else:
            blocks = listing_blocks(lines[len(head):len(lines) - len(tail)])
            ranks = [KIND_RANK.get(block[0].split(" ")[0], -1) for block in blocks]
            if -1 in ranks or ranks != sorted(ranks):
                problem = "the listing is not DELETE, then REPLACE, then ADD"
            else:
                unmatched = list(blocks)
                for wanted in expected.listing:
                    found = next((b for b in unmatched if block_matches(b, wanted)), None)
                    if found is None:
                        problem = "the listing lacks %r" % (describe_lines(wanted),)
                        break
                    unmatched.remove(found)
                if problem is None and unmatched:
                    problem = "the listing has more: %r" % (unmatched,)
        if problem:
            self.fail("%s\nexpected head %r\nlisting %r\ntail %r\n%s" % (
                problem, describe_lines(head), [describe_lines(b) for b in expected.listing],
                describe_lines(tail), run.describe()))

    def assertStoreHolds(self, mirror, history=(), logs=(), extra=(), other_logs=()):
        """The destination holds exactly the lock file, the program's own folder, `mirror`, the
        entries named `history`
        in its history folder, the log files of the runs whose start times are `logs` and the
        files `other_logs` in its logs folder, and `extra`."""
        self.assertEqual(sorted(os.listdir(self.destination)),
                         sorted({LOCK_FILE, OWN_FOLDER, "history", "logs", mirror} | set(extra)))
        self.assertTrue(os.path.isdir(self.mirror_path(mirror)))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "history"))),
                         sorted(history))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "logs"))),
                         sorted(["log_%s.txt" % stamp for stamp in logs] + list(other_logs)))

    def assertMirrors(self, mirror, source=None, leave_out=()):
        """The mirror holds the source's files and folders, with their contents and last-write
        times, except the relative paths in `leave_out` and everything below them."""
        def kept(relative):
            return not any(relative == left or relative.startswith(left + "/")
                           for left in leave_out)
        expected = {relative: entry
                    for relative, entry in read_tree_with_times(source or self.source).items()
                    if kept(relative)}
        self.assertEqual(read_tree_with_times(self.mirror_path(mirror)), expected)

    def assertHistory(self, name, expected):
        """The history folder `name` holds exactly `expected` (a read_tree_with_times form)."""
        self.assertEqual(
            read_tree_with_times(os.path.join(self.destination, "history", name)), expected)

    def assertLogArchived(self, run, stamp):
        """The store's log of the run started at `stamp` is what the run printed."""
        with open(os.path.join(self.destination, "logs", "log_%s.txt" % stamp), "rb") as file:
            self.assertEqual(file.read(), run.stdout)

    def assertStartedDuring(self, stamp, before, after):
        """The run's start time lies between two readings of the clock around it."""
        moment = stamp_seconds(stamp)
        self.assertLessEqual(int(before), moment)
        self.assertLessEqual(moment, after)

    def assertUntouched(self, folder, expected):
        self.assertEqual(read_tree_with_times(folder), expected)


def describe_lines(lines):
    return [line.pattern if isinstance(line, re.Pattern) else line for line in lines]


# --- Running as a user that permissions apply to ------------------------------------------------

class Unprivileged:
    """Runs the program as a user whom file permissions stop, so that unreadable files and
    folders can be made: the current user when it is not root; otherwise "nobody" (see
    other_user.Nobody)."""

    def __init__(self):
        self.reason = None
        self.user = None
        if os.geteuid() != 0:
            return
        self.user = other_user.Nobody()
        self.reason = self.user.reason and "running as root, and " + self.user.reason

    def hand_over(self, folder):
        """Gives `folder` and everything below it to the user (chmod is left to the test)."""
        if self.user is None:
            return
        os.chmod(folder, 0o755)
        self.user.hand_over(folder)

    def run(self, arguments, temporary_folder):
        """Runs the program; `temporary_folder` (handed over already) holds its temporary log
        folder on Linux and the user's home."""
        environment = dict(os.environ, TMPDIR=temporary_folder)
        command = harness.command_for(arguments)
        if self.user is not None:
            environment = self.user.environment(environment, temporary_folder)
            command = self.user.command(arguments)
        completed = subprocess.run(command, env=harness.program_environment(base=environment),
                                   cwd=temporary_folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=harness.RUN_TIMEOUT_SECONDS)
        return harness.finished_run(arguments, completed)

    def close(self):
        if self.user is not None:
            self.user.close()


# --- A run held up part-way --------------------------------------------------------------------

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
    `held_pipe_capacity`)."""

    WAIT_SECONDS = 300

    def __init__(self, arguments):
        read_end, write_end = make_held_pipe()
        self.arguments = list(arguments)
        self.process = subprocess.Popen(harness.command_for(arguments),
                                        env=harness.program_environment(),
                                        stdin=subprocess.DEVNULL, stdout=write_end,
                                        stderr=subprocess.DEVNULL)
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
        status = self.process.wait(timeout=harness.RUN_TIMEOUT_SECONDS)
        return harness.Run(self.arguments, status, self.received, b"")
