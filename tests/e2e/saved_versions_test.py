"""Versions leave the mirror for history by a rename, not a copy: the same file (its inode)
moves, a whole folder at once; a volume mounted inside the mirror is copied from instead. A
store left by a first run that was cut off is tidied by the next run, and a file whose name
is as long as a name can be is backed up and replaced like any other (its temporary copy's name
is cut to fit)."""

import os
import shutil
import subprocess
import tempfile

import backup_checks as checks
import harness
import store_layout
from backup_checks import run_output
from harness import BASE_TIME, make_tree, read_tree_with_times
from store_layout import mirror_name_of, stamp_of


class SavedVersionsTest(checks.BackupTestCase):
    def first_run(self, entries):
        make_tree(self.source, entries)
        run = self.backup()
        self.assertStatus(run, 0)
        return mirror_name_of(run)

    def test_replaced_and_removed_versions_are_moved_into_history(self):
        first = self.first_run({"a.txt": "alpha", "gone/inner/x.txt": "x", "gone/y.txt": "y",
                                "keep.txt": "keep"})
        mirror = self.mirror_path(first)
        old = read_tree_with_times(mirror)
        inodes = {relative: os.stat(os.path.join(mirror, *relative.split("/"))).st_ino
                  for relative in ("a.txt", "gone", "gone/inner/x.txt")}
        make_tree(self.source, {"a.txt": "alpha, longer"}, BASE_TIME + 10)
        shutil.rmtree(self.path("src", "gone"))

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["DELETE \\gone", "REPLACE \\a.txt"]))
        self.assertMirrors(second)
        history = os.path.join(self.destination, "history", stamp_of(first))
        self.assertHistory(stamp_of(first), {path: old[path] for path in
                                             ("a.txt", "gone", "gone/inner", "gone/inner/x.txt",
                                              "gone/y.txt")})
        # The very files and folder the mirror held: renamed, not written again.
        for relative, inode in inodes.items():
            self.assertEqual(os.stat(os.path.join(history, *relative.split("/"))).st_ino, inode,
                             relative)

    def test_a_volume_mounted_inside_the_mirror_is_copied_from(self):
        if harness.is_windows_build() and not hasattr(os, "geteuid"):
            self.skipTest("needs a host that can mount")
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs inside the mirror needs root")
        first = self.first_run({"vol/a.txt": "alpha", "vol/b.txt": "bravo",
                                "vol/sub/c.txt": "charlie", "out.txt": "out"})
        mounted = os.path.join(self.mirror_path(first), "vol")
        held = tempfile.mkdtemp(prefix="tessaleaf-e2e-vol-")
        self.addCleanup(shutil.rmtree, held, ignore_errors=True)
        os.rmdir(held)
        shutil.copytree(mounted, held)
        old = read_tree_with_times(self.mirror_path(first))
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tessaleaf-e2e", mounted],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(self.unmount_volumes)
        subprocess.run(["cp", "-a", held + "/.", mounted], check=True)
        self.assertEqual(read_tree_with_times(self.mirror_path(first)), old)
        make_tree(self.source, {"vol/a.txt": "alpha, longer", "out.txt": "out, longer"},
                  BASE_TIME + 10)
        os.remove(self.path("src", "vol", "b.txt"))
        shutil.rmtree(self.path("src", "vol", "sub"))

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [
            "DELETE \\vol\\b.txt", "DELETE \\vol\\sub", "REPLACE \\vol\\a.txt",
            "REPLACE \\out.txt"]))
        self.assertMirrors(second)
        self.assertHistory(stamp_of(first), {path: old[path] for path in
                                             ("vol", "vol/a.txt", "vol/b.txt", "vol/sub",
                                              "vol/sub/c.txt", "out.txt")})
        # The volume moved on with the mirror's new name, and still holds the mirror's vol.
        self.assertNotEqual(os.stat(os.path.join(self.mirror_path(second), "vol")).st_dev,
                            os.stat(self.mirror_path(second)).st_dev)
        if harness.is_windows_build():
            return  # Wine shows a mount point as a link, which restore never follows
        restored = self.path("restored")
        restore = harness.run_restore("--to", harness.program_path(restored), "--as-of",
                                      stamp_of(first), harness.program_path(self.destination))
        self.assertEqual(restore.status, 0, restore.describe())
        self.assertEqual(read_tree_with_times(restored), old)

    def test_a_run_cut_off_between_a_move_and_its_copy_is_mended_and_restores_exactly(self):
        first = self.first_run({"a.txt": "alpha", "b.txt": "bravo"})
        old = read_tree_with_times(self.mirror_path(first))
        make_tree(self.source, {"a.txt": "alpha, longer"}, BASE_TIME + 10)
        run = self.backup()
        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        # As a cut right after the old a.txt moved into history leaves the store: the new copy
        # never made, the record without the ends of both actions on \a.txt nor the run's end,
        # the lock file's mark, no archived log.
        os.remove(os.path.join(self.mirror_path(second), "a.txt"))
        checks.cut_off_record(self.destination, stamp_of(second), {"\\a.txt"})
        checks.mark_unfinished(self.destination, stamp_of(second))
        os.remove(store_layout.log_path(self.destination, stamp_of(second)))

        run = self.backup()

        self.assertStatus(run, 0)
        third = mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, ["ADD \\a.txt"]))
        self.assertMirrors(third)
        self.assertHistory(stamp_of(first), {"a.txt": old["a.txt"]})
        # The run before the cut one comes back exactly, from the version the cut run moved;
        # the cut run itself is refused with a line that says why.
        restored = self.path("restored")
        restore = harness.run_restore("--to", harness.program_path(restored), "--as-of",
                                      stamp_of(first), harness.program_path(self.destination))
        self.assertEqual(restore.status, 0, restore.describe())
        self.assertEqual(read_tree_with_times(restored), old)
        refused = harness.run_restore("--to", harness.program_path(self.path("cut")), "--as-of",
                                      stamp_of(second), harness.program_path(self.destination))
        self.assertEqual(refused.status, 1, refused.describe())
        self.assertEqual(len(refused.lines), 1, refused.describe())
        self.assertTrue(refused.lines[0].startswith("Error : "), refused.describe())
        self.assertFalse(os.path.exists(self.path("cut")))

    def unmount_volumes(self):
        for name in os.listdir(self.destination):
            if name.startswith("latest_"):
                subprocess.run(["umount", "-l", os.path.join(self.destination, name, "vol")],
                               capture_output=True)

    def test_a_history_folder_left_by_a_cut_off_first_run_is_removed_by_the_next(self):
        first = self.first_run({"a.txt": "alpha"})
        # What a first run of an earlier build left when it was cut off.
        os.makedirs(store_layout.history_folder(self.destination, store_layout.ZERO_HISTORY))
        make_tree(self.source, {"a.txt": "alpha, longer"}, BASE_TIME + 10)

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["REPLACE \\a.txt"]))
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])

    def test_a_name_as_long_as_a_name_can_be_is_backed_up_and_replaced(self):
        names = ["n" * 241 + ".txt", "l" * 251 + ".txt"]  # 245 and 255 characters
        first = self.first_run({name: "first " + name[0] for name in names})
        self.assertMirrors(first)
        make_tree(self.source, {name: "second, longer " + name[0] for name in names},
                  BASE_TIME + 10)

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["REPLACE \\" + name for name in names]))
        self.assertMirrors(second)
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "history",
                                                        stamp_of(first)))), sorted(names))


if __name__ == "__main__":
    harness.main()
