"""Access denied, for a run as the unprivileged user nobody: a source file or folder it may not
read, a mirror folder or file it may not change or read, a history folder it may not write into. The run says
what failed and ends with status 2 (or 1 when it cannot go on), nothing is lost, and once the
permissions are set right the next run completes the backup.
"""

import os
import re

import fault_tools
import harness

BASE = 1_700_000_000

DENIED = " : Permission denied"
SKIPPED = r"   SKIPPED : previous version could not be saved"


def copy_error(relative):
    """The line of a failed copy, naming the entry as the listing does."""
    return r"   COPY ERROR : " + re.escape(relative + DENIED)


def scan_error(relative):
    return r"   SCAN ERROR : %s : .*Permission denied.*" % re.escape(relative)


@fault_tools.skip_unless_linux
class AccessDeniedTest(fault_tools.NobodyTestCase):
    def make_files(self, entries, seconds=BASE):
        harness.make_tree(self.b.source, entries)
        for relative, content in entries.items():
            if content is not None:
                harness.set_mtime(self.source_path(relative), seconds)

    def source_path(self, relative):
        return os.path.join(self.b.source, *relative.split("/"))

    def mirror_path(self, relative=""):
        return os.path.join(self.b.store.mirror_path(), *relative.split("/"))

    def first_run(self, entries):
        self.make_files(entries)
        run = self.backup_as_nobody()
        self.assertEqual(run.status, 0, run.describe())
        self.b.start_watch()

    def clean_run(self):
        run = self.backup_as_nobody()
        self.assertEqual(run.status, 0, "the clean run failed\n" + run.describe())
        return run

    def with_mode(self, path, mode):
        """Sets `path`'s permission bits after the next hand-over; undone at the test's end."""
        os.chmod(path, mode)
        self.addCleanup(lambda: os.path.exists(path) and os.chmod(path, 0o755))

    def test_an_unreadable_source_file_is_reported_and_its_old_version_kept(self):
        self.first_run({"docs/changed.txt": "old", "docs/other.txt": "other"})
        self.make_files({"docs/changed.txt": "new and longer", "docs/added.txt": "added"},
                        BASE + 60)
        self.with_mode(self.source_path("docs/changed.txt"), 0)
        self.with_mode(self.source_path("docs/added.txt"), 0)

        denied = self.backup_as_nobody()
        self.assertEqual(denied.status, 2, denied.describe())
        with open(self.mirror_path("docs/changed.txt")) as file:
            self.assertEqual(file.read(), "old")
        os.chmod(self.source_path("docs/changed.txt"), 0o644)
        os.chmod(self.source_path("docs/added.txt"), 0o644)
        self.clean_run()
        self.assertNothingLost(denied, r"REPLACE \\docs\\changed\.txt", r"ADD \\docs\\added\.txt",
                               copy_error(r"\docs\changed.txt"), copy_error(r"\docs\added.txt"))

    # One unreadable file inside a new folder is one line; everything else in the folder is
    # copied in the same run.
    def test_a_new_folder_is_copied_past_its_unreadable_files(self):
        self.first_run({"old.txt": "old"})
        self.make_files({"new/a.txt": "a", "new/locked.txt": "locked", "new/sub/b.txt": "b",
                         "new/sub/locked.txt": "locked too", "new/z.txt": "z"}, BASE + 60)
        self.nobody.hand_over(self.b.source)
        self.with_mode(self.source_path("new/locked.txt"), 0)
        self.with_mode(self.source_path("new/sub/locked.txt"), 0)

        denied = self.b.backup(user=self.nobody)
        self.assertEqual(denied.status, 2, denied.describe())
        executing = denied.lines.index("Executing : ")
        self.assertEqual(denied.lines[executing:executing + 5],
                         ["Executing : ", r"ADD \new",
                          r"   COPY ERROR : \new\locked.txt : Permission denied",
                          r"   COPY ERROR : \new\sub\locked.txt : Permission denied",
                          "Applying retention policy"], denied.describe())
        for relative, content in (("new/a.txt", "a"), ("new/sub/b.txt", "b"), ("new/z.txt", "z")):
            with open(self.mirror_path(relative)) as file:
                self.assertEqual(file.read(), content)
        os.chmod(self.source_path("new/locked.txt"), 0o644)
        os.chmod(self.source_path("new/sub/locked.txt"), 0o644)
        settled = self.clean_run()
        self.assertIn(r"ADD \new\locked.txt", settled.lines)
        self.assertNothingLost(denied, copy_error(r"\new\locked.txt"))

    def test_an_unreadable_source_folder_leaves_its_mirror_part_alone(self):
        self.first_run({"locked/a.txt": "a", "locked/deeper/b.txt": "b", "free/c.txt": "c"})
        self.make_files({"locked/a.txt": "a changed while locked", "free/c.txt": "c changed"},
                        BASE + 60)
        os.remove(self.source_path("locked/deeper/b.txt"))
        mirrored = fault_tools.manifest.manifest(self.mirror_path("locked"))
        self.with_mode(self.source_path("locked"), 0)

        denied = self.backup_as_nobody()
        self.assertEqual(denied.status, 2, denied.describe())
        self.assertEqual(fault_tools.manifest.manifest(self.mirror_path("locked")), mirrored,
                         "the mirror of an unreadable folder changed")
        with open(self.mirror_path("free/c.txt")) as file:
            self.assertEqual(file.read(), "c changed", "the readable part was not brought in line")
        os.chmod(self.source_path("locked"), 0o755)
        self.clean_run()
        self.assertNothingLost(denied, scan_error(r"\locked"))

    def test_an_unreadable_source_root_leaves_the_mirror_alone(self):
        self.first_run({"a.txt": "a", "folder/b.txt": "b"})
        mirrored = fault_tools.manifest.manifest(self.mirror_path())
        self.nobody.hand_over(self.b.source)
        self.with_mode(self.b.source, 0)

        denied = self.b.backup(user=self.nobody)
        self.assertNotEqual(denied.status, 0, denied.describe())
        self.assertEqual(fault_tools.manifest.manifest(self.mirror_path()), mirrored)
        os.chmod(self.b.source, 0o755)
        self.clean_run()
        self.assertNothingLost(denied, r"(Error|   SCAN ERROR) : .*")

    def test_a_read_only_mirror_file_is_replaced_with_its_old_version_saved(self):
        # A copy is written beside its target and renamed onto it, which the target's own
        # permissions do not stop.
        self.first_run({"read-only.txt": "old"})
        self.make_files({"read-only.txt": "new"}, BASE + 60)
        self.nobody.hand_over(self.b.destination)
        os.chmod(self.mirror_path("read-only.txt"), 0o444)

        run = self.b.backup(user=self.nobody)
        self.assertEqual(run.status, 0, run.describe())
        self.assertNothingLost()

    def test_an_unwritable_mirror_folder_is_reported_and_its_files_kept(self):
        self.first_run({"closed/changed.txt": "old", "closed/same.txt": "same"})
        self.make_files({"closed/changed.txt": "new", "closed/added.txt": "added"}, BASE + 60)
        self.nobody.hand_over(self.b.destination)
        self.with_mode(self.mirror_path("closed"), 0o555)

        denied = self.b.backup(user=self.nobody)
        self.assertEqual(denied.status, 2, denied.describe())
        os.chmod(self.mirror_path("closed"), 0o755)
        self.clean_run()
        self.assertNothingLost(denied, r"REPLACE \\closed\\changed\.txt",
                               r"ADD \\closed\\added\.txt", copy_error(r"\closed\changed.txt"),
                               copy_error(r"\closed\added.txt"))

    # An entry the mirror cannot lose must not stop every later run: the other changes,
    # retention and the log's archiving still happen.
    def test_a_removal_from_an_unwritable_mirror_folder_is_reported_and_the_run_goes_on(self):
        self.first_run({"closed/removed.txt": "removed", "closed/changed.txt": "old",
                        "open/changed.txt": "old"})
        os.remove(self.source_path("closed/removed.txt"))
        self.make_files({"closed/changed.txt": "new", "open/changed.txt": "new"}, BASE + 60)
        self.nobody.hand_over(self.b.destination)
        self.with_mode(self.mirror_path("closed"), 0o555)

        denied = self.b.backup(user=self.nobody)
        self.assertEqual(denied.status, 2, denied.describe())
        self.assertIn(r"   DELETE ERROR : \closed\removed.txt : Permission denied", denied.lines)
        self.assertTrue(denied.lines[-1].startswith("Done in "), denied.describe())
        with open(self.mirror_path("open/changed.txt")) as file:
            self.assertEqual(file.read(), "new")
        self.assertEqual(len(os.listdir(os.path.join(self.b.destination, "logs"))), 2)
        os.chmod(self.mirror_path("closed"), 0o755)
        self.clean_run()
        self.assertNothingLost(denied, r"DELETE \\closed\\removed\.txt",
                               r"   DELETE ERROR : \\closed\\removed\.txt : Permission denied")

    def test_an_unreadable_mirror_folder_is_reported_and_left_alone(self):
        self.first_run({"hidden/a.txt": "a", "hidden/b.txt": "b", "seen.txt": "seen"})
        self.make_files({"hidden/a.txt": "a changed", "seen.txt": "seen changed"}, BASE + 60)
        self.nobody.hand_over(self.b.destination)
        self.with_mode(self.mirror_path("hidden"), 0)

        denied = self.b.backup(user=self.nobody)
        self.assertNotEqual(denied.status, 0, denied.describe())
        os.chmod(self.mirror_path("hidden"), 0o755)
        self.clean_run()
        self.assertNothingLost(denied, scan_error(r"\hidden"))

    def test_a_history_folder_that_cannot_be_made_stops_the_run_before_any_change(self):
        self.first_run({"changed.txt": "old", "removed.txt": "removed", "same.txt": "same"})
        self.make_files({"changed.txt": "new", "added.txt": "added"}, BASE + 60)
        os.remove(self.source_path("removed.txt"))
        history = os.path.join(self.b.destination, "history")
        self.nobody.hand_over(self.b.destination)
        self.with_mode(history, 0o555)

        denied = self.b.backup(user=self.nobody)
        self.assertEqual(denied.status, 1, denied.describe())
        with open(self.mirror_path("changed.txt")) as file:
            self.assertEqual(file.read(), "old")
        self.assertTrue(os.path.exists(self.mirror_path("removed.txt")))
        os.chmod(history, 0o755)
        self.clean_run()
        self.assertNothingLost(denied, r"Error : .*Permission denied.*")


if __name__ == "__main__":
    harness.main()
