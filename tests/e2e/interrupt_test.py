"""Whole runs stopped as a user stops them: Ctrl-C (SIGINT), once or twice, and on Linux SIGTERM.

strace sends the signal at the moment the run copies one chosen file of a new folder, or scans
one chosen folder, so the run meets it at the same point every time: at a call that names the
entry (an open on Linux; under Wine, which makes a SIGINT the console's Ctrl-C event that the
program's console handler hears, a status query). One request stops the run at
its next safe point, between two batches of files: it says where it stopped, ends its record
"interrupted", archives its log and exits with 130; the next run adds only what is left, and
every run that can be restored restores. A second request ends the run at once, as a kill
does: its log waits for the next run, which archives it. The stopped runs copy one file at a
time, so that the signal always finds the second batch not begun. Linux and Wine, with strace.
"""

import glob
import os
import shutil
import signal
import sys

import backup_checks as checks
import fault_tools
import harness
from backup_checks import listed_runs, run_output
from harness import make_tree
from store_layout import (LOCK_FILE, OWN_FOLDER, log_name, mirror_name_of, record_fields,
                          run_name, stamp_of)

FILES = 100  # in the new folder: more than one batch of the folder's copy, which is 64 files
CONTENT = "0123456789"
STOPPED_AT = "big/f010.txt"  # in the first batch
AT_ONCE_LINE = "Stopped at once : the next run archives this run's log and finishes the backup"


def strace_missing_reason():
    if not sys.platform.startswith("linux"):
        return "the signal is sent with strace, a Linux tool"
    if shutil.which("strace") is None:
        return "strace is missing"
    return None


def file_name(number):
    return "f%03d.txt" % number


def signal_prefix(source, relative, signal_name="INT", times=1, scanned=False):
    """Sends `signal_name` `times` times (the later ones at the matching calls right after the
    first) at the copy of the file `relative` of `source`, or at the scan of that folder when
    `scanned`. Each build names the entry its own way in those calls: the Linux build opens a
    file by its name in its folder and a folder by its path, the Windows build under Wine asks
    for a file's status by its path and for a scanned folder's entries by their names. A folder's
    own name is asked for by the thread that lists it and by the one that lists its parent, and
    a signal is sent at each thread's first call: under Wine the folder's first entry, which only
    the thread listing the folder asks for, is the one watched (the folder must not be in the
    mirror, whose scan would ask for it too)."""
    path = os.path.realpath(os.path.join(source, *relative.split("/")))
    by_path = scanned != bool(harness.EMULATOR)
    if scanned and harness.EMULATOR:
        path = os.path.join(path, sorted(os.listdir(path))[0])
    name = path if by_path else os.path.basename(path)
    calls = "newfstatat" if harness.EMULATOR else "openat"
    return fault_tools.strace_prefix(
        "/dev/null", "-P", name, "-e", "trace=" + calls,
        "-e", "inject=%s:signal=%s:when=1..%d" % (calls, signal_name, times))


class InterruptTest(checks.BackupTestCase):
    # A run stopped at once leaves its log in the test's own folder, which the restore reads too
    # (under Wine both take the prefix's).
    OWN_TEMPORARY_FOLDER = True

    def setUp(self):
        super().setUp()
        reason = strace_missing_reason()
        if reason:
            self.skipTest(reason)

    def restore(self, *arguments, **options):
        options["env"] = dict({"TMPDIR": self.temporary}, **(options.get("env") or {}))
        return super().restore(*arguments, **options)

    def make_source(self):
        """A first backup's source: a new folder of FILES files, and one file beside it."""
        make_tree(self.source, dict({"big/" + file_name(n): CONTENT for n in range(FILES)},
                                    **{"z.txt": "z"}))

    def stopped_backup(self, *options, times=1, signal_name="INT", at=STOPPED_AT, scanned=False):
        """A run stopped at `at`, copying one file at a time: the batch the signal comes in is
        then always the first (copies made at once may all have begun by then)."""
        return self.backup("--threads", "1", *options,
                           prefix=signal_prefix(self.source, at, signal_name, times, scanned))

    def assertEveryRestorableRunRestores(self, trees):
        """The store's runs that can be restored are those of `trees` (run name -> the source's
        tree at that run, as read_tree gives it), and each restores to its tree."""
        listing = self.restore()
        self.assertStatus(listing, 0)
        restorable = [name for name, reason in listed_runs(listing).items() if reason is None]
        self.assertEqual(restorable, sorted(trees), listing.describe())
        for number, name in enumerate(restorable):
            target = self.path("restored-%d" % number)
            restored = self.restore("--as-of", name, "--to", harness.program_path(target))
            self.assertStatus(restored, 0)
            self.assertEqual(harness.read_tree(target), trees[name], name)

    def test_ctrl_c_stops_the_run_between_two_batches_and_the_next_run_finishes_it(self):
        self.make_source()

        run = self.stopped_backup()

        self.assertStatus(run, 130)
        self.assertEqual(run.stderr, b"")
        mirror = mirror_name_of(run)
        stopped = stamp_of(mirror)
        expected = run_output(mirror, ["ADD \\big"])
        expected.tail = [
            "Totals : 1 added, 0 replaced, 0 deleted; 64 files copied (640 B); 0 versions saved",
            "Failures : none; interrupted (exit status 130)",
            "Interrupted : the run stopped after 0 of 2 changes to the mirror (64 of 101 files "
            "copied); the next run finishes the backup"]
        self.assertOutputIs(run, expected)
        # Every file copied is whole; none of the second batch is begun.
        self.assertEqual(sorted(os.listdir(os.path.join(self.mirror_path(mirror), "big"))),
                         [file_name(n) for n in range(64)])
        self.assertLogArchived(run, stopped)
        record = record_fields(self.destination, stopped)
        self.assertEqual(record[-3][:8], ["totals", "1", "0", "0", "64", "640", "0", "0"])
        self.assertEqual(record[-2][:2], ["finish", "interrupted"])
        listing = self.restore()
        self.assertEqual(listing.lines[0], stopped + " : backup, log archived, did not finish, "
                         "ADD 2, REPLACE 0, DELETE 0, cannot be restored : it did not finish",
                         listing.describe())

        harness.wait_for_next_second()
        after = self.backup()
        self.assertStatus(after, 0)
        # Nothing is copied again: the record shows every file the stopped run copied whole.
        self.assertOutputIs(after, run_output(
            mirror_name_of(after),
            ["ADD \\big\\" + file_name(n) for n in range(64, FILES)] + ["ADD \\z.txt"],
            totals="Totals : 37 added, 0 replaced, 0 deleted; 37 files copied (361 B); "
                   "0 versions saved",
            failures="Failures : none (exit status 0)"))
        self.assertMirrors(mirror_name_of(after))
        first = run_name(after)

        harness.wait_for_next_second()
        make_tree(self.source, {"z.txt": "zz"})
        os.remove(os.path.join(self.source, "big", file_name(0)))
        second = self.backed_up()
        after_first = harness.read_tree(self.source)
        after_first["z.txt"] = b"z"
        after_first["big/" + file_name(0)] = CONTENT.encode()
        self.assertEveryRestorableRunRestores({first: after_first,
                                               second: harness.read_tree(self.source)})

    def test_a_second_ctrl_c_stops_the_run_at_once_and_the_next_run_archives_its_log(self):
        self.make_source()

        run = self.stopped_backup(times=2)

        # On Linux the second SIGINT ends the run as it would end any program; the Windows
        # program ends itself with the status of an interrupted run.
        self.assertEqual(run.status, 130 if harness.EMULATOR else -signal.SIGINT, run.describe())
        self.assertIn(AT_ONCE_LINE, run.stderr.decode(harness.console_encoding()).splitlines())
        stopped = run_name(run)
        self.assertFalse(os.path.exists(os.path.join(self.destination, "logs", log_name(stopped))))
        listing = self.restore()
        self.assertTrue(listing.lines[0].startswith(
            stopped + " : backup, log not yet archived, record kept, did not finish, "),
            listing.describe())
        if not harness.EMULATOR:
            # A claim whose log is gone leaves the next run nothing to archive: the log is lost.
            [log] = glob.glob(os.path.join(self.temporary, "Tessaleaf-*", "log_*.txt"))
            os.rename(log, log + ".away")
            self.assertTrue(self.restore().lines[0].startswith(
                stopped + " : backup, log lost, record kept, did not finish, "))
            os.rename(log + ".away", log)

        harness.wait_for_next_second()
        after = self.backup()
        self.assertStatus(after, 0)
        self.assertIn(checks.archived_log_line(stopped), after.lines)
        self.assertMirrors(mirror_name_of(after))
        listing = self.restore()
        self.assertTrue(listing.lines[0].startswith(stopped + " : backup, log archived, "),
                        listing.describe())
        self.assertEveryRestorableRunRestores({run_name(after): harness.read_tree(self.source)})

    def test_a_run_stopped_in_its_scan_changes_nothing_but_the_mirrors_name(self):
        make_tree(self.source, {"z.txt": "z"})
        first = self.backed_up()
        self.make_source()
        harness.wait_for_next_second()

        dry = self.stopped_backup("--dry-run", at="big", scanned=True)

        self.assertStatus(dry, 130)
        self.assertEqual(dry.lines[-1], "Interrupted : the dry run stopped before its end; it "
                         "changed nothing (exit status 130)")
        self.assertEqual(sorted(os.listdir(self.destination)),
                         sorted([LOCK_FILE, OWN_FOLDER, "history", "logs",
                                 "latest_" + first]))

        run = self.stopped_backup(at="big", scanned=True)

        self.assertStatus(run, 130)
        self.assertEqual(run.lines[-3:], [
            "Totals : 0 added, 0 replaced, 0 deleted; 0 files copied (0 B); 0 versions saved",
            "Failures : none; interrupted (exit status 130)",
            "Interrupted : the run stopped before it changed the mirror; the next run makes the "
            "backup"])
        self.assertEqual(harness.read_tree(self.mirror_path(mirror_name_of(run))),
                         {"z.txt": b"z"})
        self.assertLogArchived(run, run_name(run))
        harness.wait_for_next_second()
        self.assertMirrors(mirror_name_of(self.clean_backup()))

    def test_sigterm_stops_the_run_in_order_with_its_own_status(self):
        if harness.is_windows_build():
            self.skipTest("SIGTERM is a Linux request to stop")
        self.make_source()

        run = self.stopped_backup(signal_name="TERM")

        self.assertStatus(run, 143)
        self.assertEqual(run.lines[-2], "Failures : none; interrupted (exit status 143)")
        self.assertTrue(run.lines[-1].startswith("Interrupted : the run stopped after 0 of 2 "))


if __name__ == "__main__":
    harness.main()
