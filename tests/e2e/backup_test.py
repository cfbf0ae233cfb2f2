"""Whole runs on real folders: a first run, later runs after changes, an identical run, a dry
run and exclusion rules. Each checks the lines printed, the store left on disk (mirror equal to
the source, history holding exactly the replaced or removed versions, the archived log equal to
the output) and the exit status."""

import os
import shutil
import time

import backup_checks as checks
import harness
from backup_checks import run_output
from harness import BASE_TIME, make_tree, read_tree_with_times
from store_layout import mirror_name_of, stamp_of, stamp_seconds

SOURCE = {
    "a.txt": "alpha",
    "b.txt": "bravo",
    "c.txt": "charlie",
    "keep.txt": "keep",
    "docs/old.txt": "old",
    "docs/report.txt": "report",
    "gone/inner/x.txt": "x",
    "photo": "a photo",
    "empty": None,
    "caf\u00e9.txt": "caf\u00e9",
    "\u65e5\u672c.txt": "nihon",  # no place in Windows-1252: listed as ??.txt there
}

FIRST_LISTING = ["ADD \\a.txt", "ADD \\b.txt", "ADD \\c.txt", "ADD \\keep.txt", "ADD \\docs",
                 "ADD \\gone", "ADD \\photo", "ADD \\empty", "ADD \\caf\u00e9.txt",
                 # Linux writes UTF-8, which loses nothing.
                 "ADD \\??.txt" if harness.is_windows_build() else "ADD \\\u65e5\u672c.txt"]


class RunsTest(checks.BackupTestCase):
    def first_run(self):
        make_tree(self.source, SOURCE)
        run = self.backup()
        self.assertStatus(run, 0)
        return mirror_name_of(run)

    def test_a_first_run_copies_the_source_into_a_new_mirror(self):
        make_tree(self.source, SOURCE)
        before = time.time()
        run = self.backup()
        after = time.time()

        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, FIRST_LISTING))
        self.assertStartedDuring(stamp_of(mirror), before, after)
        self.assertStoreHolds(mirror, history=[], logs=[stamp_of(mirror)])
        self.assertMirrors(mirror)
        self.assertLogArchived(run, stamp_of(mirror))

    def test_a_later_run_saves_what_it_replaces_or_removes(self):
        first = self.first_run()
        old_mirror = read_tree_with_times(self.mirror_path(first))

        make_tree(self.source, {"a.txt": "alpha, longer"})  # size only
        make_tree(self.source, {"b.txt": "BRAVO"}, BASE_TIME + 10)  # time only
        make_tree(self.source, {"c.txt": "charlie, longer"}, BASE_TIME + 20)  # both
        os.remove(self.path("src", "docs", "old.txt"))
        make_tree(self.source, {"docs/new.txt": "new"})
        shutil.rmtree(self.path("src", "gone"))
        make_tree(self.source, {"newdir/sub/y.txt": "y"})
        os.remove(self.path("src", "photo"))
        make_tree(self.source, {"photo/p.jpg": "jpeg"})  # a file became a folder
        os.rmdir(self.path("src", "empty"))

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertGreater(stamp_seconds(stamp_of(second)),
                           stamp_seconds(stamp_of(first)))
        self.assertOutputIs(run, run_output(second, [
            "DELETE \\docs\\old.txt", "DELETE \\gone", "DELETE \\photo", "DELETE \\empty",
            "REPLACE \\a.txt", "REPLACE \\b.txt", "REPLACE \\c.txt",
            "ADD \\docs\\new.txt", "ADD \\newdir", "ADD \\photo"]))
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])
        self.assertMirrors(second)
        saved = ["a.txt", "b.txt", "c.txt", "docs", "docs/old.txt", "gone", "gone/inner",
                 "gone/inner/x.txt", "photo", "empty"]
        self.assertHistory(stamp_of(first), {path: old_mirror[path] for path in saved})
        self.assertLogArchived(run, stamp_of(second))

    def test_an_identical_run_changes_nothing_and_gets_a_later_name(self):
        # The second run starts right after the first, usually in the same second: it must
        # still get a name of its own.
        first = self.first_run()
        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertGreater(stamp_seconds(stamp_of(second)),
                           stamp_seconds(stamp_of(first)))
        self.assertOutputIs(run, run_output(second, []))
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])
        self.assertHistory(stamp_of(first), {})
        self.assertMirrors(second)
        self.assertLogArchived(run, stamp_of(second))

    def test_a_dry_run_lists_the_changes_and_leaves_the_destination_as_it_was(self):
        first = self.first_run()
        old_mirror = read_tree_with_times(self.mirror_path(first))
        make_tree(self.source, {"a.txt": "alpha, longer", "docs/new.txt": "new"})
        os.remove(self.path("src", "docs", "old.txt"))
        listing = ["DELETE \\docs\\old.txt", "REPLACE \\a.txt", "ADD \\docs\\new.txt"]
        before = read_tree_with_times(self.destination)

        run = self.backup("--dry-run")

        self.assertStatus(run, 0)
        dry = mirror_name_of(run)
        self.assertOutputIs(run, run_output(dry, listing, dry_run=True))
        # No rename of the mirror, no history folder, no archived log: the next real run must
        # file the old versions under the previous real run's time, not the dry run's.
        self.assertUntouched(self.destination, before)

        # A real run afterwards does what the dry run listed.
        run = self.backup()
        self.assertStatus(run, 0)
        real = mirror_name_of(run)
        self.assertOutputIs(run, run_output(real, listing))
        self.assertMirrors(real)
        self.assertStoreHolds(real, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(real)])
        self.assertHistory(stamp_of(first), {path: old_mirror[path]
                                             for path in ["a.txt", "docs", "docs/old.txt"]})

    def test_a_dry_run_into_an_empty_destination_creates_nothing(self):
        make_tree(self.source, SOURCE)

        run = self.backup("--dry-run")

        self.assertStatus(run, 0)
        self.assertOutputIs(run, run_output(mirror_name_of(run), FIRST_LISTING,
                                            dry_run=True))
        self.assertEqual(os.listdir(self.destination), [])


RULES = "\ufeff\\build\\\r\n\\docs\\draft.txt\r\ncache\\\r\nThumbs.db\r\n\\notes.txt\\\r\n"


class ExclusionTest(checks.BackupTestCase):
    def test_excluded_entries_stay_out_and_leave_the_mirror_when_excluded_later(self):
        make_tree(self.source, {
            "build/out.bin": "binary",
            "build.txt": "not the folder build",
            "docs/draft.txt": "draft",
            "docs/final.txt": "final",
            "a/a.txt": "a",
            "a/cache/c.txt": "cached",
            "a/Thumbs.db": "thumbs",
            "cache": "a file named like the folder rule",
            "Thumbs.db": "thumbs",
            "notes.txt": "a file named like a folder rule",
        })
        # Saved with a byte-order mark and CR LF line ends, given relative to the current folder.
        with open(self.path("rules.txt"), "w", encoding="utf-8", newline="") as file:
            file.write(RULES)
        excluded = ["build", "docs/draft.txt", "a/cache", "a/Thumbs.db", "Thumbs.db"]

        run = self.run_program("--exclude", "rules.txt", harness.program_path(self.source),
                               harness.program_path(self.destination), cwd=self.folder)

        self.assertStatus(run, 0)
        first = mirror_name_of(run)
        self.assertOutputIs(run, run_output(first, [
            "ADD \\a", "ADD \\build.txt", "ADD \\cache", "ADD \\docs", "ADD \\notes.txt"]))
        self.assertMirrors(first, leave_out=excluded)
        old_mirror = read_tree_with_times(self.mirror_path(first))

        # A rule for an entry the mirror already holds takes it out, saving it first.
        with open(self.path("rules.txt"), "a", encoding="utf-8", newline="") as file:
            file.write("\\notes.txt\r\n")
        run = self.backup("--exclude", harness.program_path(self.path("rules.txt")))

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["DELETE \\notes.txt"]))
        self.assertMirrors(second, leave_out=excluded + ["notes.txt"])
        self.assertHistory(stamp_of(first), {"notes.txt": old_mirror["notes.txt"]})

    def test_a_rules_path_naming_a_folder_or_nothing_stops_the_run_untouched(self):
        # A typo in the rules file's name must not give a run that copies what the rules keep
        # out.
        make_tree(self.source, {"build/out.bin": "binary", "a.txt": "a"})
        os.makedirs(self.path("rules-folder"))
        cases = [(self.path("rules-folder"), "Error : exclusion rules file is a directory \"%s\""),
                 (self.path("missing.txt"), "Error : missing exclusion rules file \"%s\"")]
        before = read_tree_with_times(self.destination)
        for rules, line in cases:
            with self.subTest(rules=rules):
                run = self.backup("--exclude", harness.program_path(rules))
                self.assertStatus(run, 1)
                shown = harness.program_path(rules)
                self.assertLines(run, [line % shown])
                self.assertUntouched(self.destination, before)

    def test_rules_that_cannot_mean_what_they_look_like_are_warned_about_first(self):
        make_tree(self.source, {"build/tmp/x.txt": "x", "a.txt": "a"})
        with open(self.path("rules.txt"), "w", encoding="utf-8", newline="") as file:
            file.write("build/tmp\n\\a.txt \n\\\n")
        rules = harness.program_path(self.path("rules.txt"))

        run = self.backup("--exclude", rules)

        self.assertStatus(run, 0)
        lead = 'Warning : exclusion rules file "%s" line ' % rules
        self.assertEqual(run.lines[:3], [
            lead + '1 : "/" is part of a name, only "\\" separates names',
            lead + "2 : the blanks at the end are part of the name",
            lead + '3 : a rule of backslashes only excludes nothing'])
        mirror = mirror_name_of(run)
        self.assertEqual(run.lines[3], "Destination sub-folder : " + mirror)
        self.assertMirrors(mirror)


if __name__ == "__main__":
    harness.main()
