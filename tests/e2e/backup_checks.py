"""What whole backup runs are checked against: the lines the programs print, and the store a
backup leaves on disk; and BackupTestCase, the test case of backups of one folder into another.

Standard library only; used by the *_test.py scripts beside it.
"""

import os
import re

import harness
import store_layout
from store_layout import LOCK_FILE, OWN_FOLDER, stamp_seconds

SAVING = "Saving copy of modified or removed data..."
SKIPPED = "   SKIPPED : previous version could not be saved"
DONE = harness.pattern(r"Done in \d+\.\d{6}s")
# Any run's totals and failures lines, for a test that checks other lines; totals_test.py checks
# them exactly.
TOTALS = harness.pattern(r"Totals : .+")
FAILURES = harness.pattern(r"Failures : .+ \(exit status \d+\)")
# Reasons the system gives, as the lines of failed entries end.
DENIED = "Permission denied"
NO_SPACE = "No space left on device"


# --- Expected output -------------------------------------------------------------------------

def timing(label):
    return harness.pattern(re.escape(label) + harness.SECONDS + "s")


def copy_error(relative=None, reason=None, after_saving=False):
    """The line of a copy that failed: of the entry `relative` (as the listing names it) for
    `reason` when given, else of any entry for any reason. The first history copy that fails
    ends the "Saving copy..." line; `after_saving` lets the line begin with it."""
    text = re.escape("   COPY ERROR : ")
    if relative is None:
        text += ".+"
    else:
        text += re.escape(relative + " : ") + (".+" if reason is None else re.escape(reason))
    if after_saving:
        text = "(?:%s)?" % re.escape(SAVING) + text
    return harness.pattern(text)


def scan_error(relative, containing=None):
    """The line of an entry the scan could not read, its reason holding `containing` when
    given."""
    reason = ".+" if containing is None else ".*" + re.escape(containing) + ".*"
    return harness.pattern(re.escape("   SCAN ERROR : " + relative + " : ") + reason)


def skipped_link(relative, reason):
    """The line of a link the scan leaves out."""
    return "   SKIPPED LINK : %s : %s" % (relative, reason)


def skipped_entry(relative, reason):
    """The line of an entry the scan leaves out that is no link."""
    return "   SKIPPED ENTRY : %s : %s" % (relative, reason)


def recopying_line(run, count):
    """The line before a listing that copies again what an interrupted run left unfinished."""
    return "Interrupted run %s left %d %s unfinished : copying them again" % (
        run, count, "entry" if count == 1 else "entries")


def archived_log_line(run):
    """The line of a run that archived the log an interrupted run left behind."""
    return "Log of an interrupted run archived : " + store_layout.log_name(run)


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
               saving_failures=0, deleting=(), recopying=None, totals=TOTALS,
               failures=FAILURES):
    """The output of a run that reached its end.

    `mirror` is the run's mirror name (latest_T); `source_errors` and `mirror_errors` are the
    SCAN ERROR lines after each scan; `saving_failures` counts the history copies that failed
    (the first error text ends the "Saving copy..." line, each further one has a line of its
    own, and an empty line follows); `deleting` names the history folders that retention
    lists; `recopying` is the interrupted run and the count of entries it left unfinished, for
    the line before a listing of copies made again; `totals` and `failures` the run's
    "Totals : " and "Failures : " lines (any, unless given)."""
    head = ["DRY RUN"] if dry_run else []
    head += [store_layout.DESTINATION_LINE + mirror, timing("Scanning source... ")]
    head += list(source_errors)
    head += [timing("Scanning destination... ")]
    head += list(mirror_errors)
    head += [timing("Searching for differences... ")]
    if recopying:
        head += [recopying_line(*recopying)]
    if saving_failures:
        head += [harness.pattern(re.escape(SAVING) + copy_error().pattern)]
        head += [copy_error()] * (saving_failures - 1) + [""]
    else:
        head += [SAVING]
    head += ["Executing : "]
    tail = ["Applying retention policy"] + ["Deleting " + name for name in deleting]
    tail += [totals, failures, DONE]
    return Expected(head, listing, tail)


KIND_RANK = {"DELETE": 0, "REPLACE": 1, "ADD": 2}


def listing_blocks(lines):
    blocks = []
    for line in lines:
        if line.startswith("   ") and blocks:
            blocks[-1].append(line)
        else:
            blocks.append([line])
    return blocks


def listing(run):
    """The lines a run listed after "Executing : ": each action, with the error lines of its
    own execution."""
    lines = run.lines
    start = lines.index("Executing : ")
    return lines[start + 1:lines.index("Applying retention policy")]


def actions(run):
    """The actions a run listed, without their error lines, sorted."""
    return sorted(line for line in listing(run) if not line.startswith(" "))


def block_matches(actual, expected):
    return len(actual) == len(expected) and all(
        harness.line_matches(a, e) for a, e in zip(actual, expected))


def listed_runs(listing):
    """The runs a listing of the restore program names: {run name: None when it can be
    restored, else the reason it gives}, in the listing's order."""
    runs = {}
    for line in listing.lines:
        name, _, rest = line.partition(" : ")
        if not rest or name.startswith(("Newest", "Oldest", "No run", "A backup")):
            continue
        if rest.endswith(", can be restored"):
            runs[name] = None
        elif ", cannot be restored : " in rest:
            runs[name] = rest.split(", cannot be restored : ", 1)[1]
    return runs


# --- A run cut off, as its record and the lock file show it ----------------------------------

def cut_off_record(destination, run, unfinished):
    """Makes the record of run `run` read as a power cut can leave it: the actions on the
    relative paths `unfinished` (as the record writes them, "\\docs") planned but never ended
    and none of their files hashed (a hash line that a "synced" line follows shows the file
    whole on disk), and no end of the run."""
    lines = store_layout.record_lines(destination, run)
    numbers = {fields[1] for fields in (line.split("\t") for line in lines)
               if fields[0] == "plan" and fields[3] in unfinished}
    kept = [line for line in lines
            if not line.startswith("finish\t")
            and not (line.startswith(("end\t", "hash\t")) and line.split("\t")[1] in numbers)]
    with open(store_layout.record_path(destination, run), "wb") as file:
        file.write("".join(line + "\n" for line in kept).encode("utf-8"))


def mark_unfinished(destination, run):
    """The lock file's mark of a run that began changing the store and never finished."""
    with open(os.path.join(destination, LOCK_FILE), "wb") as file:
        file.write(b"unfinished run %s\n" % run.encode())


def zero_keeping_time(path):
    """What a power cut can leave of a copy: its size and time, zeros for its data."""
    size = os.path.getsize(path)
    times = os.stat(path)
    with open(path, "r+b") as file:
        file.write(b"\0" * size)
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


# --- The test case ---------------------------------------------------------------------------

class BackupTestCase(harness.ProgramTestCase):
    """A test case that runs backups of its folder src (self.source) into its folder dst
    (self.destination)."""

    # True: the runs keep their temporary logs in the test's folder tmp (self.temporary, mode
    # 0700), where a test looks at them or a killed run leaves them, not in the suite's.
    OWN_TEMPORARY_FOLDER = False

    def setUp(self):
        super().setUp()
        self.make_folders(self.folder)

    def make_folders(self, root):
        """Makes the test's folders in `root`."""
        self.source = os.path.join(root, "src")
        self.destination = os.path.join(root, "dst")
        os.makedirs(self.source)
        os.makedirs(self.destination)
        if self.OWN_TEMPORARY_FOLDER:
            self.temporary = os.path.join(root, "tmp")
            os.makedirs(self.temporary, mode=0o700)

    def fresh(self, name):
        """New folders in a folder `name` of the test's folder, for one case of a table; they
        become the test's folders. Gives that folder."""
        root = self.path(re.sub(r"[^\w.-]+", "-", name))
        os.makedirs(root)
        self.make_folders(root)
        return root

    def backup(self, *options, source=None, destination=None, **how):
        """One run of the source (or `source`) into the destination (or `destination`), after
        `options`; `how` as harness.run_program takes it (env, prefix, user, cwd)."""
        if self.OWN_TEMPORARY_FOLDER:
            how["env"] = dict({"TMPDIR": self.temporary}, **(how.get("env") or {}))
        return self.run_program(*options,
                                harness.program_path(source or self.source),
                                harness.program_path(destination or self.destination), **how)

    def clean_backup(self, *options, **how):
        """A run that must succeed."""
        run = self.backup(*options, **how)
        self.assertStatus(run, 0)
        return run

    def backed_up(self, *options, **how):
        """A run that must succeed; gives the run's name."""
        return store_layout.run_name(self.clean_backup(*options, **how))

    def restore(self, *arguments, destination=None, **options):
        """A run of the restore program on the destination (or `destination`), after
        `arguments`."""
        return harness.run_restore(*arguments,
                                   harness.program_path(destination or self.destination),
                                   **options)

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
                        problem = "the listing lacks %r" % (harness.describe_lines(wanted),)
                        break
                    unmatched.remove(found)
                if problem is None and unmatched:
                    problem = "the listing has more: %r" % (unmatched,)
        if problem:
            self.fail("%s\nexpected head %r\nlisting %r\ntail %r\n%s" % (
                problem, harness.describe_lines(head),
                [harness.describe_lines(b) for b in expected.listing],
                harness.describe_lines(tail), run.describe()))

    def assertStoreHolds(self, mirror, history=(), logs=(), extra=(), other_logs=()):
        """The destination holds exactly the lock file, the program's own folder, `mirror`, the
        entries named `history` in its history folder, the log files of the runs whose start
        times are `logs` and the files `other_logs` in its logs folder, and `extra`."""
        self.assertEqual(sorted(os.listdir(self.destination)),
                         sorted({LOCK_FILE, OWN_FOLDER, "history", "logs", mirror} | set(extra)))
        self.assertTrue(os.path.isdir(self.mirror_path(mirror)))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "history"))),
                         sorted(history))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "logs"))),
                         sorted([store_layout.log_name(run) for run in logs] +
                                list(other_logs)))

    def assertMirrors(self, mirror, source=None, leave_out=()):
        """The mirror holds the source's files and folders, with their contents and last-write
        times, except the relative paths in `leave_out` and everything below them."""
        def kept(relative):
            return not any(relative == left or relative.startswith(left + "/")
                           for left in leave_out)
        expected = {relative: entry for relative, entry
                    in harness.read_tree_with_times(source or self.source).items()
                    if kept(relative)}
        self.assertEqual(harness.read_tree_with_times(self.mirror_path(mirror)), expected)

    def assertHistory(self, name, expected):
        """The history folder `name` holds exactly `expected` (a read_tree_with_times form)."""
        self.assertEqual(
            harness.read_tree_with_times(store_layout.history_folder(self.destination, name)),
            expected)

    def assertLogArchived(self, run, stamp):
        """The store's log of the run started at `stamp` is what the run printed."""
        with open(store_layout.log_path(self.destination, stamp), "rb") as file:
            self.assertEqual(file.read(), run.stdout)

    def assertStartedDuring(self, stamp, before, after):
        """The run's start time lies between two readings of the clock around it."""
        moment = stamp_seconds(stamp)
        self.assertLessEqual(int(before), moment)
        self.assertLessEqual(moment, after)

    def assertUntouched(self, folder, expected):
        self.assertEqual(harness.read_tree_with_times(folder), expected)
