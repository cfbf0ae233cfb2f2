"""A store on a full disk loses nothing: the run says what failed and ends with a failure
status, and once there is room again the next run completes the backup.

The store is a small tmpfs filled up to a chosen point: full while the run saves the versions
it is about to replace (history), while it overwrites the mirror, and while it archives its log.
"""

import os
import shutil

import backup_checks
import fault_tools
import harness
import store_layout
from harness import BASE_TIME, make_tree

KIB = 1024


def copy_error(relative):
    """The line of a copy that failed for want of room; the first failed history copy lands on
    the "Saving" line."""
    return backup_checks.copy_error(relative, backup_checks.NO_SPACE, after_saving=True)


class FullStoreTest(fault_tools.FaultTestCase):
    def setUp(self):
        super().setUp()
        reason = fault_tools.mount_tmpfs(self.destination, "2m")
        if reason:
            self.skipTest(reason)
        self.addCleanup(fault_tools.unmount, self.destination)
        self.b.start_watch()

    def first_run(self, files):
        make_tree(self.source, files)
        self.clean_backup()

    def fill(self, leave):
        return fault_tools.fill(self.destination, leave)

    def make_room(self, filler):
        os.remove(filler)
        fault_tools.resize_tmpfs(self.destination, "16m")

    def test_full_while_saving_the_old_versions_moves_them_without_room(self):
        """Old versions move into history by a rename, which takes no room on a full disk; the
        big file's new content then finds no room: its copy error is the run's one failure,
        its old version is whole in history, and the next run with room copies it."""
        self.first_run({"big.bin": os.urandom(600 * KIB), "small.txt": b"first",
                        "folder/gone.bin": os.urandom(300 * KIB)})
        make_tree(self.source, {"big.bin": os.urandom(600 * KIB), "small.txt": b"second"},
                  BASE_TIME + 60)
        shutil.rmtree(os.path.join(self.source, "folder"))
        filler = self.fill(leave=100 * KIB)

        full = self.backup()
        self.assertEqual(full.status, 2, full.describe())
        self.assertNotIn(backup_checks.SAVING + "   COPY ERROR", full.text, full.describe())
        self.make_room(filler)
        self.clean_backup()
        self.assertNothingLost(full, r"REPLACE \\big\.bin", copy_error("\\big.bin"),
                               r"DELETE \\folder")

    def test_full_while_overwriting_the_mirror_keeps_its_old_version(self):
        self.first_run({"grows.txt": b"small at first", "other.txt": b"unchanged"})
        make_tree(self.source, {"grows.txt": os.urandom(900 * KIB),
                                "new/large.bin": os.urandom(500 * KIB)}, BASE_TIME + 60)
        filler = self.fill(leave=300 * KIB)

        full = self.backup()
        self.assertEqual(full.status, 2, full.describe())
        with open(self.mirrored("grows.txt"), "rb") as file:
            self.assertEqual(file.read(), b"small at first")
        self.make_room(filler)
        self.clean_backup()
        self.assertNothingLost(full, r"REPLACE \\grows\.txt", copy_error("\\grows.txt"),
                               copy_error("\\new\\large.bin"))

    def test_full_while_archiving_the_log_stops_with_an_error(self):
        self.first_run({"a.txt": b"a", "b.bin": os.urandom(200 * KIB)})
        # Nothing to copy: the run's record and its log are all it has to write into the store.
        # Room for one block more: the record's lines fit in the block its file has, and the
        # run's log (made whole beside its place, then renamed) finds the disk full.
        filler = self.fill(leave=4 * KIB)

        full = self.backup()
        self.assertEqual(full.status, 1, full.describe())
        logs = os.listdir(os.path.join(self.destination, "logs"))
        self.assertEqual(len(logs), 1, "only the first run's log, no part of this one's: %s" % logs)
        self.make_room(filler)
        # The log that could not be archived is not lost: the next run archives it, whole.
        clean = self.clean_backup()
        stamp = store_layout.run_name(full)
        self.assertEqual(clean.lines[1], backup_checks.archived_log_line(stamp), clean.describe())
        with open(store_layout.log_path(self.destination, stamp), "rb") as file:
            self.assertEqual(file.read(), full.stdout)
        self.assertEqual(os.listdir(store_layout.temporary_logs(self.b.temporary)), [])
        self.assertNothingLost(full, r"Error : .*No space left on device.*")

    def test_full_with_every_kind_of_change_then_room_again(self):
        files = {"keep/%d.txt" % n: os.urandom(20 * KIB) for n in range(10)}
        files["remove/old.bin"] = os.urandom(100 * KIB)
        files["turns"] = b"a file that becomes a folder"
        self.first_run(files)
        make_tree(self.source, {"keep/%d.txt" % n: os.urandom(30 * KIB) for n in range(0, 10, 2)},
                  BASE_TIME + 60)
        shutil.rmtree(os.path.join(self.source, "remove"))
        os.remove(os.path.join(self.source, "turns"))
        make_tree(self.source, {"turns/inner.txt": b"inside", "added.bin": os.urandom(50 * KIB)},
                  BASE_TIME + 60)
        filler = self.fill(leave=0)

        full = self.backup()
        self.assertNotEqual(full.status, 0, full.describe())
        self.make_room(filler)
        self.clean_backup()
        self.assertNothingLost(full, r".*No space left on device.*")


if __name__ == "__main__":
    harness.main()
