"""A store on a full disk loses nothing: the run says what failed and ends with a failure
status, and once there is room again the next run completes the backup.

The store is a small tmpfs filled up to a chosen point: full while the run saves the versions
it is about to replace (history), while it overwrites the mirror, and while it archives its log.
"""

import os
import re
import shutil

import fault_tools
import harness

BASE = 1_700_000_000
KIB = 1024

NO_SPACE = " : No space left on device"
SAVING = r"Saving copy of modified or removed data\.\.\."


def copy_error(relative):
    """The line of a copy that failed, naming the entry as the listing does. The first failed
    history copy lands on the "Saving" line."""
    return r"(?:%s)?   COPY ERROR : %s" % (SAVING, re.escape(relative + NO_SPACE))
SKIPPED = r"   SKIPPED : previous version could not be saved"


def write(root, relative, data, seconds):
    path = os.path.join(root, *relative.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    harness.set_mtime(path, seconds)


@fault_tools.skip_unless_linux
class FullStoreTest(fault_tools.FaultTestCase):
    def setUp(self):
        super().setUp()
        reason = fault_tools.mount_tmpfs(self.b.destination, "2m")
        if reason:
            self.skipTest(reason)
        self.addCleanup(fault_tools.unmount, self.b.destination)
        self.b.start_watch()

    def first_run(self, files):
        for relative, data in files.items():
            write(self.b.source, relative, data, BASE)
        run = self.b.backup()
        self.assertEqual(run.status, 0, run.describe())

    def fill(self, leave):
        return fault_tools.fill(self.b.destination, leave)

    def make_room(self, filler):
        os.remove(filler)
        fault_tools.resize_tmpfs(self.b.destination, "16m")

    def test_full_while_saving_the_old_versions_moves_them_without_room(self):
        """Old versions move into history by a rename, which takes no room on a full disk; the
        big file's new content then finds no room: its copy error is the run's one failure,
        its old version is whole in history, and the next run with room copies it."""
        self.first_run({"big.bin": os.urandom(600 * KIB), "small.txt": b"first",
                        "folder/gone.bin": os.urandom(300 * KIB)})
        write(self.b.source, "big.bin", os.urandom(600 * KIB), BASE + 60)
        write(self.b.source, "small.txt", b"second", BASE + 60)
        shutil.rmtree(os.path.join(self.b.source, "folder"))
        filler = self.fill(leave=100 * KIB)

        full = self.b.backup()
        self.assertEqual(full.status, 2, full.describe())
        self.assertNotIn(SAVING + "   COPY ERROR", full.text, full.describe())
        self.make_room(filler)
        self.clean_backup()
        self.assertNothingLost(full, r"REPLACE \\big\.bin", copy_error("\\big.bin"),
                               r"DELETE \\folder")

    def test_full_while_overwriting_the_mirror_keeps_its_old_version(self):
        self.first_run({"grows.txt": b"small at first", "other.txt": b"unchanged"})
        write(self.b.source, "grows.txt", os.urandom(900 * KIB), BASE + 60)
        write(self.b.source, "new/large.bin", os.urandom(500 * KIB), BASE + 60)
        filler = self.fill(leave=300 * KIB)

        full = self.b.backup()
        self.assertEqual(full.status, 2, full.describe())
        mirror = self.b.store.mirror_path()
        with open(os.path.join(mirror, "grows.txt"), "rb") as file:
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

        full = self.b.backup()
        self.assertEqual(full.status, 1, full.describe())
        logs = os.listdir(os.path.join(self.b.destination, "logs"))
        self.assertEqual(len(logs), 1, "only the first run's log, no part of this one's: %s" % logs)
        self.make_room(filler)
        # The log that could not be archived is not lost: the next run archives it, whole.
        clean = self.clean_backup()
        stamp = re.search(r"Destination sub-folder : latest_(\S+)", full.text).group(1)
        self.assertEqual(clean.lines[1], "Log of an interrupted run archived : log_%s.txt" % stamp,
                         clean.describe())
        with open(os.path.join(self.b.destination, "logs", "log_%s.txt" % stamp), "rb") as file:
            self.assertEqual(file.read(), full.stdout)
        self.assertEqual(os.listdir(os.path.join(self.b.temporary, "Tessaleaf-%d" % os.getuid())),
                         [])
        self.assertNothingLost(full, r"Error : .*No space left on device.*")

    def test_full_with_every_kind_of_change_then_room_again(self):
        files = {"keep/%d.txt" % n: os.urandom(20 * KIB) for n in range(10)}
        files["remove/old.bin"] = os.urandom(100 * KIB)
        files["turns"] = b"a file that becomes a folder"
        self.first_run(files)
        for n in range(0, 10, 2):
            write(self.b.source, "keep/%d.txt" % n, os.urandom(30 * KIB), BASE + 60)
        shutil.rmtree(os.path.join(self.b.source, "remove"))
        os.remove(os.path.join(self.b.source, "turns"))
        write(self.b.source, "turns/inner.txt", b"inside", BASE + 60)
        write(self.b.source, "added.bin", os.urandom(50 * KIB), BASE + 60)
        filler = self.fill(leave=0)

        full = self.b.backup()
        self.assertNotEqual(full.status, 0, full.describe())
        self.make_room(filler)
        self.clean_backup()
        self.assertNothingLost(full, r".*No space left on device.*")


if __name__ == "__main__":
    harness.main()
