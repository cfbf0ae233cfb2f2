"""After a power cut, a mirror file can hold its source's size and time but not the content
that was copied (the file system journals the entry before the data reaches the disk). Sizes
and times alone would never bring it back. A run therefore marks the store in its lock file
before it changes anything and clears the mark once everything it wrote is on disk; a run that
finds a mark copies again every mirror file changed since the marked start.

The harm of a power cut is made by hand here: a mark, and mirror files overwritten with zeros
that keep their size and time. tests/e2e/fault_power_cut_test.py makes it with real power cuts
on Linux; this test runs on every platform."""

import os
import time

import backup_checks as checks
import harness
from backup_checks import BASE_TIME, LOCK_FILE, run_output, stamp_of

SOURCE = {"cut.txt": "the whole content", "kept.txt": "untouched", "docs/cut.bin": "more content"}
# A run counts a change from a little before its marked start as its own (file systems take
# entry times from a coarse clock); the first run's copies must lie before that.
SLACK_SECONDS = 2.2
FINISHED = b"last run finished\n"


class UnfinishedRunTest(checks.BackupTestCase):
    def lock_note(self):
        with open(os.path.join(self.destination, LOCK_FILE), "rb") as file:
            return file.read()

    def cut_off(self, mirror, relative):
        """What a power cut can leave: the size and time of the copy, zeros for its data."""
        path = os.path.join(self.mirror_path(mirror), *relative.split("/"))
        size = os.path.getsize(path)
        with open(path, "r+b") as file:
            file.write(b"\0" * size)
        os.utime(path, (BASE_TIME, BASE_TIME))

    def test_a_run_after_an_unfinished_one_copies_its_cut_off_files_again(self):
        checks.make_tree(self.source, SOURCE)
        first = self.backup()
        self.assertStatus(first, 0)
        self.assertEqual(self.lock_note(), FINISHED, "a finished run leaves no mark")
        time.sleep(SLACK_SECONDS)

        start = time.time_ns() // 100 - 1  # the program's clock: 100 ns units since 1970
        self.cut_off(checks.mirror_name_of(first), "cut.txt")
        self.cut_off(checks.mirror_name_of(first), "docs/cut.bin")
        # Without a mark, equal sizes and times say the copies are good.
        unmarked = self.backup()
        self.assertStatus(unmarked, 0)
        self.assertOutputIs(unmarked, run_output(checks.mirror_name_of(unmarked)))
        with open(os.path.join(self.mirror_path(checks.mirror_name_of(unmarked)), "cut.txt"),
                  "rb") as file:
            self.assertEqual(file.read(), b"\0" * len(SOURCE["cut.txt"]))

        with open(os.path.join(self.destination, LOCK_FILE), "wb") as file:
            file.write(b"unfinished run started at %d\n" % start)
        run = self.backup()

        self.assertStatus(run, 0)
        mirror = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, ["REPLACE \\cut.txt",
                                                     "REPLACE \\docs\\cut.bin"]))
        self.assertMirrors(mirror)
        # The zeros were that run's own copy, never a version of the file: nothing is saved.
        self.assertHistory(stamp_of(checks.mirror_name_of(unmarked)), {})
        self.assertLogArchived(run, stamp_of(mirror))
        self.assertEqual(self.lock_note(), FINISHED)


if __name__ == "__main__":
    harness.main()
