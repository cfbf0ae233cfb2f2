"""Runs that meet failures: a copy that fails, a previous version that cannot be saved, a
source folder that cannot be read, and errors that end a run. A run that completes but leaves
something for the next one ends with status 2; a run ended by an error reports it on one
"Error : " line and ends with status 1.

Unreadable files and folders need a user whom permissions stop: as root the runs of these
tests are made as "nobody" (see backup_checks.Unprivileged)."""

import os
import re
import shutil
import stat
import unittest

import backup_checks as checks
import harness
from backup_checks import SKIPPED, copy_error, run_output, scan_error, stamp_of

UNPRIVILEGED = None


def setUpModule():
    global UNPRIVILEGED
    UNPRIVILEGED = checks.Unprivileged()


def tearDownModule():
    UNPRIVILEGED.close()


class UnprivilegedTestCase(checks.BackupTestCase):
    """Runs made as a user whom file permissions stop."""

    def setUp(self):
        super().setUp()
        if UNPRIVILEGED.reason:
            self.skipTest(UNPRIVILEGED.reason)
        self.temporary = self.path("tmp")
        os.makedirs(self.temporary)
        self.addCleanup(self.restore_permissions)
        self.root_owned = []  # entries given back to root after every hand-over

    def restore_permissions(self):
        """Opens everything up again, so that the test's folder can be removed."""
        for folder, folders, files in os.walk(self.folder):
            for name in folders:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in files:
                if not os.path.islink(os.path.join(folder, name)):
                    os.chmod(os.path.join(folder, name), 0o644)

    def backup(self, *options, source=None, destination=None):
        UNPRIVILEGED.hand_over(self.folder)
        for path in self.root_owned:
            os.chown(path, 0, 0)
        os.chmod(self.temporary, 0o700)
        arguments = list(options) + [harness.program_path(source or self.source),
                                     harness.program_path(destination or self.destination)]
        return UNPRIVILEGED.run(arguments, self.temporary)

    def lock_out(self, *parts, mode=0):
        """Takes every permission on the entry (default) or sets `mode`."""
        os.chmod(self.path(*parts), mode)

    def temporary_logs(self):
        """The files left in the Linux build's temporary log folder."""
        left = []
        for folder, _, files in os.walk(self.temporary):
            left += [os.path.join(folder, name) for name in files]
        return left


class CopyFailureTest(UnprivilegedTestCase):
    def test_a_copy_that_fails_is_reported_and_the_next_run_tries_again(self):
        checks.make_tree(self.source, {"a.txt": "a", "locked.txt": "locked", "z.txt": "z"})
        self.lock_out("src", "locked.txt")

        run = self.backup()

        self.assertStatus(run, 2)
        first = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(first, [
            "ADD \\a.txt", ["ADD \\locked.txt", copy_error()], "ADD \\z.txt"]))
        self.assertMirrors(first, leave_out=["locked.txt"])
        self.assertLogArchived(run, stamp_of(first))

        os.chmod(self.path("src", "locked.txt"), 0o644)
        run = self.backup()
        self.assertStatus(run, 0)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["ADD \\locked.txt"]))
        self.assertMirrors(second)


class UnsavedVersionTest(UnprivilegedTestCase):
    def test_a_change_whose_previous_version_cannot_be_saved_is_held_back(self):
        checks.make_tree(self.source, {"a.txt": "alpha", "gone.txt": "gone", "b.txt": "b"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)
        old_mirror = checks.read_tree_with_times(self.mirror_path(first))
        checks.make_tree(self.source, {"a.txt": "alpha, longer", "b.txt": "bravo"})
        os.remove(self.path("src", "gone.txt"))
        # The mirror's copies can be neither moved (another user's files, in another user's
        # folder with the sticky bit) nor read, so they cannot be saved before they change.
        for name in ("a.txt", "gone.txt"):
            self.lock_out("dst", first, name)
            self.root_owned.append(self.path("dst", first, name))
        self.lock_out("dst", first, mode=0o1777)
        self.root_owned.append(self.path("dst", first))

        run = self.backup()

        self.assertStatus(run, 2)
        second = checks.mirror_name_of(run)
        expected = run_output(second, [
            ["DELETE \\gone.txt", SKIPPED], ["REPLACE \\a.txt", SKIPPED], "REPLACE \\b.txt"],
            saving_failures=2)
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
        mirror = checks.read_tree_with_times(self.mirror_path(second))
        self.assertEqual(mirror["a.txt"], old_mirror["a.txt"])
        self.assertEqual(mirror["gone.txt"], old_mirror["gone.txt"])
        self.assertEqual(mirror["b.txt"], checks.read_tree_with_times(self.source)["b.txt"])
        self.assertHistory(stamp_of(first), {"b.txt": old_mirror["b.txt"]})
        self.assertLogArchived(run, stamp_of(second))

        # Readable again: the next run saves both versions, then makes the changes.
        run = self.backup()
        self.assertStatus(run, 0)
        third = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, ["DELETE \\gone.txt", "REPLACE \\a.txt"]))
        self.assertMirrors(third)
        self.assertHistory(stamp_of(second), {"a.txt": old_mirror["a.txt"],
                                              "gone.txt": old_mirror["gone.txt"]})


class UnreadableFolderTest(UnprivilegedTestCase):
    def test_an_unreadable_source_folder_is_reported_and_its_mirror_kept(self):
        checks.make_tree(self.source, {"a.txt": "alpha", "secret/s.txt": "s", "open/o.txt": "o"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)
        old_mirror = checks.read_tree_with_times(self.mirror_path(first))
        checks.make_tree(self.source, {"a.txt": "alpha, longer", "sealed/x.txt": "x"})
        self.lock_out("src", "secret")
        self.lock_out("src", "sealed")

        run = self.backup()

        self.assertStatus(run, 2)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(
            second, ["REPLACE \\a.txt"],
            source_errors=[scan_error("\\sealed"), scan_error("\\secret")]))
        # Unreadable is not empty: what the mirror holds of it stays, and nothing is guessed.
        mirror = checks.read_tree_with_times(self.mirror_path(second))
        self.assertEqual({path: mirror.get(path) for path in ("secret", "secret/s.txt")},
                         {path: old_mirror[path] for path in ("secret", "secret/s.txt")})
        self.assertNotIn("sealed", mirror)
        self.assertHistory(stamp_of(first), {"a.txt": old_mirror["a.txt"]})
        self.assertLogArchived(run, stamp_of(second))


class RunErrorTest(UnprivilegedTestCase):
    # One entry the mirror cannot lose used to end the run (and every later one) before the
    # other changes, retention and the log's archiving.
    def test_a_removal_that_fails_is_one_line_naming_the_entry_and_the_run_goes_on(self):
        checks.make_tree(self.source, {"a.txt": "a", "old/stuck/f.txt": "f"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)
        os.remove(self.path("src", "old", "stuck", "f.txt"))
        os.rmdir(self.path("src", "old", "stuck"))
        os.rmdir(self.path("src", "old"))
        checks.make_tree(self.source, {"b.txt": "b"})
        # Readable, so it can be saved; but it can be neither moved (a folder's move writes to
        # it) nor emptied, and the user cannot change that: the folder belongs to root. So it
        # is copied into history, and its removal fails.
        if UNPRIVILEGED.user is None:
            self.skipTest("a folder of another user is needed, and only root can make one")
        self.root_owned = [self.path("dst", first, "old")]

        run = self.backup()

        self.assertStatus(run, 2)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [
            # Wine reports the folder that stays rather than the file inside it.
            ["DELETE \\old", harness.pattern(
                re.escape("   DELETE ERROR : \\old") + r"(\\stuck(\\f\.txt)?)? : .+")],
            "ADD \\b.txt"]))
        self.assertIn("old", os.listdir(self.mirror_path(second)))
        self.assertIn("b.txt", os.listdir(self.mirror_path(second)))
        self.assertEqual(sorted(os.listdir(self.path("dst", "logs"))),
                         ["log_%s.txt" % stamp_of(first), "log_%s.txt" % stamp_of(second)])
        self.assertLogArchived(run, stamp_of(second))


class ReadOnlyMirrorTest(UnprivilegedTestCase):
    """Read-only files and folders (the read-only attribute under Wine) in the mirror are
    replaced, filled and removed like any other."""

    def test_read_only_entries_are_replaced_filled_and_removed(self):
        checks.make_tree(self.source, {"ro.txt": "first", "rodir/f.txt": "f"})
        self.lock_out("src", "ro.txt", mode=0o444)
        self.lock_out("src", "rodir", "f.txt", mode=0o444)
        self.lock_out("src", "rodir", mode=0o555)
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)

        self.lock_out("src", "ro.txt", mode=0o644)
        checks.make_tree(self.source, {"ro.txt": "second"}, checks.BASE_TIME + 10)
        self.lock_out("src", "ro.txt", mode=0o444)
        self.lock_out("src", "rodir", mode=0o755)
        checks.make_tree(self.source, {"rodir/new.txt": "new"})
        self.lock_out("src", "rodir", mode=0o555)
        run = self.backup()
        self.assertStatus(run, 0)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["REPLACE \\ro.txt", "ADD \\rodir\\new.txt"]))
        self.assertMirrors(second)
        self.assertHistory(stamp_of(first), {"ro.txt": (b"first", checks.BASE_TIME * 10**7)})
        # The mirror keeps the source's read-only mark.
        self.assertEqual(os.stat(self.path("dst", second, "ro.txt")).st_mode & 0o222, 0)

        # A read-only mirror folder, as an older store may hold, is removed with its files.
        self.lock_out("src", "rodir", mode=0o755)
        shutil.rmtree(self.path("src", "rodir"))
        self.lock_out("dst", second, "rodir", mode=0o555)
        run = self.backup()
        self.assertStatus(run, 0)
        third = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, ["DELETE \\rodir"]))
        self.assertEqual(os.listdir(self.path("dst", third)), ["ro.txt"])


class ErrorTest(checks.BackupTestCase):
    def test_a_rules_file_that_is_not_utf8_names_its_line_and_stops_the_run_untouched(self):
        checks.make_tree(self.source, {"a.txt": "a"})
        checks.make_tree(self.folder, {"rules.txt": b"\\ok\r\n\\caf\xe9\n"})

        run = self.backup("--exclude", harness.program_path(self.path("rules.txt")))

        self.assertStatus(run, 1)
        # Read before the store is opened: the destination stays empty.
        self.assertLines(run, ['Error : exclusion rules file "%s" line 2 is not UTF-8 text'
                               % harness.program_path(self.path("rules.txt"))])
        self.assertEqual(os.listdir(self.destination), [])

    @unittest.skipIf(harness.is_windows_build(),
                     "the Windows build takes the user's temporary folder as it is")
    def test_a_temporary_folder_open_to_others_is_refused_before_the_run(self):
        checks.make_tree(self.source, {"a.txt": "a"})
        temporary = self.path("tmp")
        shared = os.path.join(temporary, "Tessaleaf-%d" % os.getuid())
        os.makedirs(shared)
        os.chmod(shared, 0o777)

        run = self.run_program(harness.program_path(self.source),
                               harness.program_path(self.destination),
                               env={"TMPDIR": temporary})

        self.assertLines(run, [harness.pattern(r"Error : .*open to other users.*")])
        self.assertStatus(run, 1)
        self.assertEqual(os.listdir(self.destination), [])
        self.assertEqual(os.listdir(shared), [])


if __name__ == "__main__":
    harness.main()
