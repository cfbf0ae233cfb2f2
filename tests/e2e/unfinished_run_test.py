"""After a power cut, a mirror file can hold its source's size and time but not the content
that was copied (the file system journals the entry before the data reaches the disk). Sizes
and times alone would never bring it back. A run therefore marks the store in its lock file
before it changes anything, and plans each action in its record before carrying it out; it
clears the mark once everything it wrote is on disk. A run that finds a mark copies again every
mirror file that the records show may have been written without finishing, whatever the file
system's times say, and one line before the listing says why.

The harm of a power cut is made by hand here: a mark, a record cut off after its plans, and
mirror files overwritten with zeros that keep their size and time.
tests/e2e/fault_power_cut_test.py makes it with real power cuts on Linux; this test runs on
every platform."""

import os
import time

import backup_checks as checks
import harness
from backup_checks import run_output
from harness import make_tree
from store_layout import LOCK_FILE, mirror_name_of, stamp_of, stamp_text

SOURCE = {"cut.txt": "the whole content", "kept.txt": "untouched", "docs/cut.bin": "more content"}
FINISHED = b"last run finished\n"


class UnfinishedRunTest(checks.BackupTestCase):
    def lock_note(self):
        with open(os.path.join(self.destination, LOCK_FILE), "rb") as file:
            return file.read()

    def content(self, mirror, relative):
        with open(os.path.join(self.mirror_path(mirror), *relative.split("/")), "rb") as file:
            return file.read()

    def cut_off_first_run(self, cut_short=()):
        """A first run whose record shows \\cut.txt and \\docs unfinished, and whose copies of
        them hold zeros, or (those named in `cut_short`) only their first half, as a kill
        leaves a file written in place."""
        make_tree(self.source, SOURCE)
        first = self.clean_backup()
        self.assertEqual(self.lock_note(), FINISHED, "a finished run leaves no mark")
        mirror = mirror_name_of(first)
        checks.cut_off_record(self.destination, stamp_of(mirror), {"\\cut.txt", "\\docs"})
        checks.mark_unfinished(self.destination, stamp_of(mirror))
        for relative in ("cut.txt", "docs/cut.bin"):
            path = os.path.join(self.mirror_path(mirror), *relative.split("/"))
            if relative in cut_short:
                os.truncate(path, len(SOURCE[relative]) // 2)
            else:
                checks.zero_keeping_time(path)
        return mirror

    def test_a_run_after_a_cut_off_one_copies_what_its_record_left_unfinished(self):
        first = stamp_of(self.cut_off_first_run())
        note = self.lock_note()

        # A dry run lists the copies a real run makes, says why, and changes nothing.
        dry = self.backup("--dry-run")
        self.assertStatus(dry, 0)
        listing = ["REPLACE \\cut.txt", "REPLACE \\docs\\cut.bin"]
        self.assertOutputIs(dry, run_output(mirror_name_of(dry), listing, dry_run=True,
                                            recopying=(first, 2)))
        self.assertEqual(self.lock_note(), note)
        self.assertEqual(self.content("latest_" + first, "cut.txt"),
                         b"\0" * len(SOURCE["cut.txt"]))

        run = self.backup()
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, listing, recopying=(first, 2)))
        self.assertMirrors(mirror)
        for relative, content in SOURCE.items():
            self.assertEqual(self.content(mirror, relative), content.encode())
        # The zeros were that run's own copy, never a version of the file: nothing is saved.
        self.assertHistory(first, {})
        self.assertLogArchived(run, stamp_of(mirror))
        self.assertEqual(self.lock_note(), FINISHED)

        settled = self.backup()
        self.assertStatus(settled, 0)
        self.assertOutputIs(settled, run_output(mirror_name_of(settled)))

    # A file cut off part-way differs from its source in size: the comparison alone would
    # replace it and save the part as a version. It is copied again, and nothing is saved.
    def test_a_file_left_cut_short_is_copied_again_without_saving_it(self):
        first = stamp_of(self.cut_off_first_run(cut_short={"docs/cut.bin"}))
        run = self.backup()
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, ["REPLACE \\cut.txt",
                                                     "REPLACE \\docs\\cut.bin"],
                                            recopying=(first, 2)))
        for relative, content in SOURCE.items():
            self.assertEqual(self.content(mirror, relative), content.encode())
        self.assertHistory(first, {})
        versions = harness.run_restore("--versions", "\\docs\\cut.bin",
                                       harness.program_path(self.destination))
        self.assertStatus(versions, 0)
        self.assertEqual(len(versions.lines), 2, versions.describe())
        self.assertIn(mirror + "\\docs\\cut.bin", versions.lines[1])
        self.assertEqual(self.lock_note(), FINISHED)

    # A mark of a build that kept no records gives only a time: every file is suspect.
    def test_a_mark_without_a_record_makes_every_file_suspect(self):
        self.cut_off_first_run()
        start = time.time_ns() // 100
        with open(os.path.join(self.destination, LOCK_FILE), "wb") as file:
            file.write(b"unfinished run started at %d\n" % start)
        run = self.backup()
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        named = stamp_text(start // 10**7)
        self.assertOutputIs(run, run_output(mirror, ["REPLACE \\cut.txt", "REPLACE \\kept.txt",
                                                     "REPLACE \\docs\\cut.bin"],
                                            recopying=(named, 3)))
        for relative, content in SOURCE.items():
            self.assertEqual(self.content(mirror, relative), content.encode())
        self.assertEqual(self.lock_note(), FINISHED)


if __name__ == "__main__":
    harness.main()
