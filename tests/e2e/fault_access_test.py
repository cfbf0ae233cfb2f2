"""Access denied, for a run as the unprivileged user nobody: a source file or folder it may not
read, a mirror folder or file it may not change or read, a history folder it may not write
into. The run says what failed and ends with status 2 (or 1 when it cannot go on), nothing is
lost, and once the permissions are set right the next run completes the backup.
"""

import os

import fault_tools
import harness
import manifest
from backup_checks import DENIED, copy_error, listing, scan_error
from harness import BASE_TIME, make_tree
from other_user import Unprivileged


class AccessDeniedTest(Unprivileged, fault_tools.FaultTestCase):
    ONLY_AS_NOBODY = True

    def source_path(self, relative):
        return os.path.join(self.source, *relative.split("/"))

    def first_run(self, entries):
        make_tree(self.source, entries)
        self.clean_backup()
        self.b.start_watch()

    def test_an_unreadable_source_file_is_reported_and_its_old_version_kept(self):
        self.first_run({"docs/changed.txt": "old", "docs/other.txt": "other"})
        make_tree(self.source, {"docs/changed.txt": "new and longer", "docs/added.txt": "added"},
                  BASE_TIME + 60)
        self.lock_out(self.source_path("docs/changed.txt"))
        self.lock_out(self.source_path("docs/added.txt"))

        denied = self.backup()
        self.assertEqual(denied.status, 2, denied.describe())
        with open(self.mirrored("docs/changed.txt")) as file:
            self.assertEqual(file.read(), "old")
        os.chmod(self.source_path("docs/changed.txt"), 0o644)
        os.chmod(self.source_path("docs/added.txt"), 0o644)
        self.clean_backup()
        self.assertNothingLost(denied, r"REPLACE \\docs\\changed\.txt", r"ADD \\docs\\added\.txt",
                               copy_error(r"\docs\changed.txt", DENIED),
                               copy_error(r"\docs\added.txt", DENIED))

    # One unreadable file inside a new folder is one line; everything else in the folder is
    # copied in the same run.
    def test_a_new_folder_is_copied_past_its_unreadable_files(self):
        self.first_run({"old.txt": "old"})
        make_tree(self.source, {"new/a.txt": "a", "new/locked.txt": "locked", "new/sub/b.txt": "b",
                                "new/sub/locked.txt": "locked too", "new/z.txt": "z"},
                  BASE_TIME + 60)
        self.lock_out(self.source_path("new/locked.txt"))
        self.lock_out(self.source_path("new/sub/locked.txt"))

        denied = self.backup()
        self.assertEqual(denied.status, 2, denied.describe())
        self.assertEqual(listing(denied),
                         [r"ADD \new", r"   COPY ERROR : \new\locked.txt : Permission denied",
                          r"   COPY ERROR : \new\sub\locked.txt : Permission denied"],
                         denied.describe())
        for relative, content in (("new/a.txt", "a"), ("new/sub/b.txt", "b"), ("new/z.txt", "z")):
            with open(self.mirrored(relative)) as file:
                self.assertEqual(file.read(), content)
        os.chmod(self.source_path("new/locked.txt"), 0o644)
        os.chmod(self.source_path("new/sub/locked.txt"), 0o644)
        settled = self.clean_backup()
        self.assertIn(r"ADD \new\locked.txt", settled.lines)
        self.assertNothingLost(denied, copy_error(r"\new\locked.txt", DENIED))

    def test_an_unreadable_source_folder_leaves_its_mirror_part_alone(self):
        self.first_run({"locked/a.txt": "a", "locked/deeper/b.txt": "b", "free/c.txt": "c"})
        make_tree(self.source, {"locked/a.txt": "a changed while locked",
                                "free/c.txt": "c changed"}, BASE_TIME + 60)
        os.remove(self.source_path("locked/deeper/b.txt"))
        mirrored = manifest.manifest(self.mirrored("locked"))
        self.lock_out(self.source_path("locked"))

        denied = self.backup()
        self.assertEqual(denied.status, 2, denied.describe())
        self.assertEqual(manifest.manifest(self.mirrored("locked")), mirrored,
                         "the mirror of an unreadable folder changed")
        with open(self.mirrored("free/c.txt")) as file:
            self.assertEqual(file.read(), "c changed", "the readable part was not brought in line")
        os.chmod(self.source_path("locked"), 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, scan_error(r"\locked", DENIED))

    def test_an_unreadable_source_root_leaves_the_mirror_alone(self):
        self.first_run({"a.txt": "a", "folder/b.txt": "b"})
        mirrored = manifest.manifest(self.mirrored())
        self.lock_out(self.source)

        denied = self.backup()
        self.assertNotEqual(denied.status, 0, denied.describe())
        self.assertEqual(manifest.manifest(self.mirrored()), mirrored)
        os.chmod(self.source, 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, r"(Error|   SCAN ERROR) : .*")

    def test_a_read_only_mirror_file_is_replaced_with_its_old_version_saved(self):
        # A copy is written beside its target and renamed onto it, which the target's own
        # permissions do not stop.
        self.first_run({"read-only.txt": "old"})
        make_tree(self.source, {"read-only.txt": "new"}, BASE_TIME + 60)
        os.chmod(self.mirrored("read-only.txt"), 0o444)

        run = self.backup()
        self.assertEqual(run.status, 0, run.describe())
        self.assertNothingLost()

    def test_an_unwritable_mirror_folder_is_reported_and_its_files_kept(self):
        self.first_run({"closed/changed.txt": "old", "closed/same.txt": "same"})
        make_tree(self.source, {"closed/changed.txt": "new", "closed/added.txt": "added"},
                  BASE_TIME + 60)
        self.lock_out(self.mirrored("closed"), 0o555)

        denied = self.backup()
        self.assertEqual(denied.status, 2, denied.describe())
        os.chmod(self.mirrored("closed"), 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, r"REPLACE \\closed\\changed\.txt",
                               r"ADD \\closed\\added\.txt",
                               copy_error(r"\closed\changed.txt", DENIED),
                               copy_error(r"\closed\added.txt", DENIED))

    # An entry the mirror cannot lose must not stop every later run: the other changes,
    # retention and the log's archiving still happen.
    def test_a_removal_from_an_unwritable_mirror_folder_is_reported_and_the_run_goes_on(self):
        self.first_run({"closed/removed.txt": "removed", "closed/changed.txt": "old",
                        "open/changed.txt": "old"})
        os.remove(self.source_path("closed/removed.txt"))
        make_tree(self.source, {"closed/changed.txt": "new", "open/changed.txt": "new"},
                  BASE_TIME + 60)
        self.lock_out(self.mirrored("closed"), 0o555)

        denied = self.backup()
        self.assertEqual(denied.status, 2, denied.describe())
        self.assertIn(r"   DELETE ERROR : \closed\removed.txt : Permission denied", denied.lines)
        self.assertTrue(denied.lines[-1].startswith("Done in "), denied.describe())
        with open(self.mirrored("open/changed.txt")) as file:
            self.assertEqual(file.read(), "new")
        self.assertEqual(len(os.listdir(os.path.join(self.destination, "logs"))), 2)
        os.chmod(self.mirrored("closed"), 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, r"DELETE \\closed\\removed\.txt",
                               r"   DELETE ERROR : \\closed\\removed\.txt : Permission denied")

    def test_an_unreadable_mirror_folder_is_reported_and_left_alone(self):
        self.first_run({"hidden/a.txt": "a", "hidden/b.txt": "b", "seen.txt": "seen"})
        make_tree(self.source, {"hidden/a.txt": "a changed", "seen.txt": "seen changed"},
                  BASE_TIME + 60)
        self.lock_out(self.mirrored("hidden"))

        denied = self.backup()
        self.assertNotEqual(denied.status, 0, denied.describe())
        os.chmod(self.mirrored("hidden"), 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, scan_error(r"\hidden", DENIED))

    def test_a_history_folder_that_cannot_be_made_stops_the_run_before_any_change(self):
        self.first_run({"changed.txt": "old", "removed.txt": "removed", "same.txt": "same"})
        make_tree(self.source, {"changed.txt": "new", "added.txt": "added"}, BASE_TIME + 60)
        os.remove(self.source_path("removed.txt"))
        history = os.path.join(self.destination, "history")
        self.lock_out(history, 0o555)

        denied = self.backup()
        self.assertEqual(denied.status, 1, denied.describe())
        with open(self.mirrored("changed.txt")) as file:
            self.assertEqual(file.read(), "old")
        self.assertTrue(os.path.exists(self.mirrored("removed.txt")))
        os.chmod(history, 0o755)
        self.clean_backup()
        self.assertNothingLost(denied, r"Error : .*Permission denied.*")


if __name__ == "__main__":
    harness.main()
