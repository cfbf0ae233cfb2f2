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
from backup_checks import BASE_TIME, run_output, stamp_of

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
        self.links = harness.wine_drive_links()

    def map_drive(self, host_folder):
        """A free drive letter whose root is `host_folder`, as the user types it ("T:"); the
        mapping is removed at the end of the test."""
        for letter in CANDIDATE_LETTERS.lower():
            if any(os.path.lexists(os.path.join(self.links, letter + suffix))
                   for suffix in (":", "::")):
                continue
            link = os.path.join(self.links, letter + ":")
            try:
                os.symlink(host_folder, link)  # fails if another run took the letter meanwhile
            except FileExistsError:
                continue
            self.addCleanup(harness.unmap_wine_drive, link)
            return letter.upper() + ":"
        self.fail("no free drive letter among %s" % CANDIDATE_LETTERS)

    def run_with(self, source, destination):
        run = self.run_program(source, destination)
        self.assertStatus(run, 0)
        return run

    def check_first_and_later_run(self, spellings):
        """Two runs of this test's src into dst, each given by the argument pair that
        `spellings` returns for it (0 and 1): a first run, then one after a file changed, one
        was removed and a folder was added."""
        checks.make_tree(self.source, SOURCE)
        run = self.run_with(*spellings(0))
        first = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(first, FIRST_LISTING))
        self.assertStoreHolds(first, history=[], logs=[stamp_of(first)])
        self.assertMirrors(first)
        self.assertLogArchived(run, stamp_of(first))
        old_mirror = checks.read_tree_with_times(self.mirror_path(first))

        checks.make_tree(self.source, {"a.txt": "alpha, changed"}, BASE_TIME + 10)
        os.remove(self.path("src", "gone.txt"))
        checks.make_tree(self.source, {"added/inner/e.txt": "echo"})

        run = self.run_with(*spellings(1))
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, SECOND_LISTING))
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])
        self.assertMirrors(second)
        self.assertHistory(stamp_of(first), {path: old_mirror[path] for path in CHANGED_IN_SECOND})
        self.assertLogArchived(run, stamp_of(second))

    def test_drive_roots_as_source_and_destination(self):
        source, destination = self.map_drive(self.source), self.map_drive(self.destination)
        # Bare letters first, then the same roots spelled with their backslash.
        self.check_first_and_later_run(
            lambda run: (source, destination) if run == 0 else (source + "\\", destination + "\\"))

    def test_a_drive_root_source_into_an_ordinary_folder(self):
        source = self.map_drive(self.source)
        destination = harness.program_path(self.destination)
        self.check_first_and_later_run(
            lambda run: (source if run == 0 else source + "\\", destination))

    def test_an_ordinary_folder_into_a_drive_root(self):
        source = harness.program_path(self.source)
        destination = self.map_drive(self.destination)
        self.check_first_and_later_run(
            lambda run: (source, destination if run == 0 else destination + "\\"))


if __name__ == "__main__":
    harness.main()
