"""Drive roots as source and destination (Windows build under Wine). A root is the one folder
whose path ends with a backslash (T: becomes \\\\?\\T:\\), and every path built on it must
still hold no empty component, which Windows rejects: a root destination would fail at its
first folder, and a root source would look empty, so that the next run would delete every
mirror entry. Each case checks a first run and a run after changes: the lines printed, the
store on disk, the archived log and the exit status.

Wine resolves a drive letter through a link in its prefix's dosdevices folder; each test maps
free letters to folders of its own and removes the links again, also when it fails."""

import os

import backup_checks as checks
import harness
from backup_checks import run_output
from harness import BASE_TIME, make_tree, read_tree_with_times
from store_layout import mirror_name_of, stamp_of

SOURCE = {
    "a.txt": "alpha",
    "b.txt": "bravo",
    "gone.txt": "gone",
    "sub/c.txt": "charlie",
    "sub/deeper/d.txt": "delta",
    "empty": None,
}

FIRST_LISTING = ["ADD \\a.txt", "ADD \\b.txt", "ADD \\gone.txt", "ADD \\sub", "ADD \\empty"]
SECOND_LISTING = ["DELETE \\gone.txt", "REPLACE \\a.txt", "ADD \\added"]
CHANGED_IN_SECOND = ["a.txt", "gone.txt"]  # what the second run saves into history

# Letters the tests may take. The unit tests map letters from T upwards; starting lower keeps
# parallel runs of both from racing for the same one (a taken link is skipped either way).
CANDIDATE_LETTERS = "MNOPQRSTUVWXY"


class DriveRootTest(checks.BackupTestCase):
    def setUp(self):
        if not harness.EMULATOR:
            self.skipTest("drive roots exist only on the Windows build, mapped here through Wine")
        super().setUp()

    def run_with(self, source, destination):
        run = self.run_program(source, destination)
        self.assertStatus(run, 0)
        return run

    def check_first_and_later_run(self, spellings):
        """Two runs of this test's src into dst, each given by the argument pair that
        `spellings` returns for it (0 and 1): a first run, then one after a file changed, one
        was removed and a folder was added."""
        make_tree(self.source, SOURCE)
        run = self.run_with(*spellings(0))
        first = mirror_name_of(run)
        self.assertOutputIs(run, run_output(first, FIRST_LISTING))
        self.assertStoreHolds(first, history=[], logs=[stamp_of(first)])
        self.assertMirrors(first)
        self.assertLogArchived(run, stamp_of(first))
        old_mirror = read_tree_with_times(self.mirror_path(first))

        make_tree(self.source, {"a.txt": "alpha, changed"}, BASE_TIME + 10)
        os.remove(self.path("src", "gone.txt"))
        make_tree(self.source, {"added/inner/e.txt": "echo"})

        run = self.run_with(*spellings(1))
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, SECOND_LISTING))
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])
        self.assertMirrors(second)
        self.assertHistory(stamp_of(first), {path: old_mirror[path] for path in CHANGED_IN_SECOND})
        self.assertLogArchived(run, stamp_of(second))

    def test_drive_roots_as_source_and_destination(self):
        source = self.map_wine_drive(self.source, CANDIDATE_LETTERS)
        destination = self.map_wine_drive(self.destination, CANDIDATE_LETTERS)
        # Bare letters first, then the same roots spelled with their backslash.
        self.check_first_and_later_run(
            lambda run: (source, destination) if run == 0 else (source + "\\", destination + "\\"))

    def test_a_drive_root_source_into_an_ordinary_folder(self):
        source = self.map_wine_drive(self.source, CANDIDATE_LETTERS)
        destination = harness.program_path(self.destination)
        self.check_first_and_later_run(
            lambda run: (source if run == 0 else source + "\\", destination))

    def test_an_ordinary_folder_into_a_drive_root(self):
        source = harness.program_path(self.source)
        destination = self.map_wine_drive(self.destination, CANDIDATE_LETTERS)
        self.check_first_and_later_run(
            lambda run: (source, destination if run == 0 else destination + "\\"))


if __name__ == "__main__":
    harness.main()
