"""Runs that meet failures: a copy that fails, a previous version that cannot be saved, a
source folder that cannot be read, and errors that end a run. A run that completes but leaves
something for the next one ends with status 2; a run ended by an error reports it on one
"Error : " line and ends with status 1.

Unreadable files and folders need a user whom permissions stop: as root the runs of these
tests are made as "nobody" (see other_user.Unprivileged)."""

import os
import re
import shutil
import unittest

import backup_checks as checks
import harness
from backup_checks import SKIPPED, copy_error, run_output, scan_error
from harness import BASE_TIME, make_tree, read_tree_with_times
from other_user import Unprivileged
from store_layout import log_name, mirror_name_of, stamp_of, temporary_logs


class CopyFailureTest(Unprivileged, checks.BackupTestCase):
    def test_a_copy_that_fails_is_reported_and_the_next_run_tries_again(self):
        make_tree(self.source, {"a.txt": "a", "locked.txt": "locked", "z.txt": "z"})
        self.lock_out(self.path("src", "locked.txt"))

        run = self.backup()

        self.assertStatus(run, 2)
        first = mirror_name_of(run)
        self.assertOutputIs(run, run_output(
            first, ["ADD \\a.txt", ["ADD \\locked.txt", copy_error()], "ADD \\z.txt"],
            totals="Totals : 3 added, 0 replaced, 0 deleted; 2 files copied (2 B); 0 versions saved",
            failures="Failures : 1, which the next run tries again (exit status 2)"))
        self.assertMirrors(first, leave_out=["locked.txt"])
        self.assertLogArchived(run, stamp_of(first))

        os.chmod(self.path("src", "locked.txt"), 0o644)
        run = self.backup()
        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["ADD \\locked.txt"]))
        self.assertMirrors(second)


class UnsavedVersionTest(Unprivileged, checks.BackupTestCase):
    def test_a_change_whose_previous_version_cannot_be_saved_is_held_back(self):
        make_tree(self.source, {"a.txt": "alpha", "gone.txt": "gone", "b.txt": "b"})
        first = mirror_name_of(self.clean_backup())
        old_mirror = read_tree_with_times(self.mirror_path(first))
        make_tree(self.source, {"a.txt": "alpha, longer", "b.txt": "bravo"})
        os.remove(self.path("src", "gone.txt"))
        # The mirror's copies can be neither moved (another user's files, in another user's
        # folder with the sticky bit) nor read, so they cannot be saved before they change.
        for name in ("a.txt", "gone.txt"):
            self.lock_out(self.path("dst", first, name))
            self.root_owned.append(self.path("dst", first, name))
        self.lock_out(self.path("dst", first), mode=0o1777)
        self.root_owned.append(self.path("dst", first))

        run = self.backup()

        self.assertStatus(run, 2)
        second = mirror_name_of(run)
        # The two changes held back are counted in the failures of their versions' saves.
        expected = run_output(second, [
            ["DELETE \\gone.txt", SKIPPED], ["REPLACE \\a.txt", SKIPPED], "REPLACE \\b.txt"],
            saving_failures=2,
            totals="Totals : 0 added, 1 replaced, 0 deleted; 1 file copied (5 B); 1 version saved",
            failures="Failures : 2, which the next run tries again (exit status 2)")
        if harness.is_windows_build():
            # The mirror belongs to another account, so its access list cannot be made private
            # either: one warning, and the run goes on.
            expected.head.insert(1, harness.pattern(
                re.escape("Warning : the store's folders could not be made private (") + r".+" +
                re.escape("): they keep the permissions they had")))
        self.assertOutputIs(run, expected)
        os.chmod(self.path("dst", second, "a.txt"), 0o644)
        os.chmod(self.path("dst", second, "gone.txt"), 0o644)
        os.chmod(self.path("dst", second), 0o755)
        self.root_owned = []
        mirror = read_tree_with_times(self.mirror_path(second))
        self.assertEqual(mirror["a.txt"], old_mirror["a.txt"])
        self.assertEqual(mirror["gone.txt"], old_mirror["gone.txt"])
        self.assertEqual(mirror["b.txt"], read_tree_with_times(self.source)["b.txt"])
        self.assertHistory(stamp_of(first), {"b.txt": old_mirror["b.txt"]})
        self.assertLogArchived(run, stamp_of(second))

        # Readable again: the next run saves both versions, then makes the changes.
        run = self.backup()
        self.assertStatus(run, 0)
        third = mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, ["DELETE \\gone.txt", "REPLACE \\a.txt"]))
        self.assertMirrors(third)
        self.assertHistory(stamp_of(second), {"a.txt": old_mirror["a.txt"],
                                              "gone.txt": old_mirror["gone.txt"]})


class UnreadableFolderTest(Unprivileged, checks.BackupTestCase):
    def test_an_unreadable_source_folder_is_reported_and_its_mirror_kept(self):
        make_tree(self.source, {"a.txt": "alpha", "secret/s.txt": "s", "open/o.txt": "o"})
        first = mirror_name_of(self.clean_backup())
        old_mirror = read_tree_with_times(self.mirror_path(first))
        make_tree(self.source, {"a.txt": "alpha, longer", "sealed/x.txt": "x"})
        self.lock_out(self.path("src", "secret"))
        self.lock_out(self.path("src", "sealed"))

        run = self.backup()

        self.assertStatus(run, 2)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(
            second, ["REPLACE \\a.txt"],
            source_errors=[scan_error("\\sealed"), scan_error("\\secret")]))
        # Unreadable is not empty: what the mirror holds of it stays, and nothing is guessed.
        mirror = read_tree_with_times(self.mirror_path(second))
        self.assertEqual({path: mirror.get(path) for path in ("secret", "secret/s.txt")},
                         {path: old_mirror[path] for path in ("secret", "secret/s.txt")})
        self.assertNotIn("sealed", mirror)
        self.assertHistory(stamp_of(first), {"a.txt": old_mirror["a.txt"]})
        self.assertLogArchived(run, stamp_of(second))


class RunErrorTest(Unprivileged, checks.BackupTestCase):
    # One entry the mirror cannot lose used to end the run (and every later one) before the
    # other changes, retention and the log's archiving.
    def test_a_removal_that_fails_is_one_line_naming_the_entry_and_the_run_goes_on(self):
        make_tree(self.source, {"a.txt": "a", "old/stuck/f.txt": "f"})
        first = mirror_name_of(self.clean_backup())
        os.remove(self.path("src", "old", "stuck", "f.txt"))
        os.rmdir(self.path("src", "old", "stuck"))
        os.rmdir(self.path("src", "old"))
        make_tree(self.source, {"b.txt": "b"})
        # Readable, so it can be saved; but it can be neither moved (a folder's move writes to
        # it) nor emptied, and the user cannot change that: the folder belongs to root. So it
        # is copied into history, and its removal fails.
        if self.user is None:
            self.skipTest("a folder of another user is needed, and only root can make one")
        self.root_owned = [self.path("dst", first, "old")]

        run = self.backup()

        self.assertStatus(run, 2)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [
            # Wine reports the folder that stays rather than the file inside it.
            ["DELETE \\old", harness.pattern(
                re.escape("   DELETE ERROR : \\old") + r"(\\stuck(\\f\.txt)?)? : .+")],
            "ADD \\b.txt"]))
        self.assertIn("old", os.listdir(self.mirror_path(second)))
        self.assertIn("b.txt", os.listdir(self.mirror_path(second)))
        self.assertEqual(sorted(os.listdir(self.path("dst", "logs"))),
                         [log_name(stamp_of(first)), log_name(stamp_of(second))])
        self.assertLogArchived(run, stamp_of(second))


class ReadOnlyMirrorTest(Unprivileged, checks.BackupTestCase):
    """Read-only files and folders (the read-only attribute under Wine) in the mirror are
    replaced, filled and removed like any other."""

    def test_read_only_entries_are_replaced_filled_and_removed(self):
        make_tree(self.source, {"ro.txt": "first", "rodir/f.txt": "f"})
        self.lock_out(self.path("src", "ro.txt"), mode=0o444)
        self.lock_out(self.path("src", "rodir", "f.txt"), mode=0o444)
        self.lock_out(self.path("src", "rodir"), mode=0o555)
        first = mirror_name_of(self.clean_backup())

        self.lock_out(self.path("src", "ro.txt"), mode=0o644)
        make_tree(self.source, {"ro.txt": "second"}, BASE_TIME + 10)
        self.lock_out(self.path("src", "ro.txt"), mode=0o444)
        self.lock_out(self.path("src", "rodir"), mode=0o755)
        make_tree(self.source, {"rodir/new.txt": "new"})
        self.lock_out(self.path("src", "rodir"), mode=0o555)
        run = self.backup()
        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["REPLACE \\ro.txt", "ADD \\rodir\\new.txt"]))
        self.assertMirrors(second)
        self.assertHistory(stamp_of(first), {"ro.txt": (b"first", BASE_TIME * 10**7)})
        # The mirror keeps the source's read-only mark.
        self.assertEqual(os.stat(self.path("dst", second, "ro.txt")).st_mode & 0o222, 0)

        # A read-only mirror folder, as an older store may hold, is removed with its files.
        self.lock_out(self.path("src", "rodir"), mode=0o755)
        shutil.rmtree(self.path("src", "rodir"))
        self.lock_out(self.path("dst", second, "rodir"), mode=0o555)
        run = self.backup()
        self.assertStatus(run, 0)
        third = mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, ["DELETE \\rodir"]))
        self.assertEqual(os.listdir(self.path("dst", third)), ["ro.txt"])


class ErrorTest(checks.BackupTestCase):
    def test_a_rules_file_that_is_not_utf8_names_its_line_and_stops_the_run_untouched(self):
        make_tree(self.source, {"a.txt": "a"})
        make_tree(self.folder, {"rules.txt": b"\\ok\r\n\\caf\xe9\n"})

        run = self.backup("--exclude", harness.program_path(self.path("rules.txt")))

        self.assertStatus(run, 1)
        # Read before the store is opened: the destination stays empty.
        self.assertLines(run, ['Error : exclusion rules file "%s" line 2 is not UTF-8 text'
                               % harness.program_path(self.path("rules.txt"))])
        self.assertEqual(os.listdir(self.destination), [])

    @unittest.skipIf(harness.is_windows_build(),
                     "the Windows build takes the user's temporary folder as it is")
    def test_a_temporary_folder_open_to_others_is_refused_before_the_run(self):
        make_tree(self.source, {"a.txt": "a"})
        temporary = self.path("tmp")
        shared = temporary_logs(temporary)
        os.makedirs(shared)
        os.chmod(shared, 0o777)

        run = self.backup(env={"TMPDIR": temporary})

        self.assertLines(run, [harness.pattern(r"Error : .*open to other users.*")])
        self.assertStatus(run, 1)
        self.assertEqual(os.listdir(self.destination), [])
        self.assertEqual(os.listdir(shared), [])


if __name__ == "__main__":
    harness.main()
