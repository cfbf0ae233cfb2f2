"""Whole runs with the store on the volumes a Windows user backs up to: exFAT (a USB drive)
and NTFS. Each test makes a loop image, formats and mounts it (as root: exfat-fuse for exFAT,
ntfs-3g for NTFS; skipped with a message where that cannot be done) and unmounts and detaches
it again afterwards. Under Wine the volume is mapped to a drive letter, as a Windows user sees
it.

What the volumes bring: exFAT matches names whatever their letter case (so does every volume
under Wine); exfat-fuse keeps last-write times in whole seconds, ntfs-3g to 100 ns (Wine calls
both NTFS; a run measures the step on its probe file).
"""

import os
import shutil
import subprocess
import time

import backup_checks as checks
import harness
from backup_checks import run_output
from harness import BASE_TIME, make_tree, read_tree_with_times
from store_layout import mirror_name_of, run_name, stamp_of

IMAGE_BYTES = 24 * 1024 * 1024
BIG_BYTES = 2 * 1024 * 1024
MILLISECOND_NS = 1_000_000

# Letters the tests may take; others are left to the drive-root tests running beside these.
CANDIDATE_LETTERS = "FGHIJKL"


def run_quietly(command):
    """Runs a system command; the reason it failed, or None."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "%s: %s" % (command[0], error)
    if done.returncode != 0:
        return "%s: %s" % (" ".join(command), done.stdout.decode(errors="replace").strip())
    return None


def set_mtime_ns(path, nanoseconds):
    os.utime(path, ns=(nanoseconds, nanoseconds))


class VolumeTestCase(checks.BackupTestCase):
    """The store on a freshly formatted volume of the kind `FORMAT` names."""

    FORMAT = None
    MAKE = None   # command that formats the image, the image path appended
    MOUNT = None  # command that mounts a device on a folder, both appended
    NAMES_IGNORE_CASE = False  # as Linux sees the volume

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting a loop image needs root")
        for tool in (self.MAKE[0], self.MOUNT[0], "losetup"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        image = self.path("volume.img")
        with open(image, "wb") as file:
            file.truncate(IMAGE_BYTES)
        failure = run_quietly(self.MAKE + [image])
        if failure:
            self.skipTest("cannot format: " + failure)
        try:
            device = subprocess.run(["losetup", "-f", "--show", image], check=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=60).stdout.decode().strip()
        except (OSError, subprocess.SubprocessError) as error:
            self.skipTest("no loop device: %s" % error)
        self.addCleanup(run_quietly, ["losetup", "-d", device])
        self.volume = self.path("volume")
        os.makedirs(self.volume)
        failure = run_quietly(self.MOUNT + [device, self.volume])
        if failure:
            self.skipTest("cannot mount: " + failure)
        self.addCleanup(self.unmount)
        self.destination = os.path.join(self.volume, "store")
        os.makedirs(self.destination)
        self.store_argument = harness.program_path(self.destination)
        if harness.EMULATOR:
            self.store_argument = self.map_wine_drive(self.volume, CANDIDATE_LETTERS) + "\\store"

    def unmount(self):
        for _ in range(50):  # a process of the run may still hold the volume for a moment
            if run_quietly(["umount", self.volume]) is None:
                return
            time.sleep(0.1)
        run_quietly(["umount", "-l", self.volume])

    def backup(self):
        return self.run_program(harness.program_path(self.source), self.store_argument)

    def names_ignore_case(self):
        """Whether the program sees a volume that matches names whatever their case."""
        return self.NAMES_IGNORE_CASE or bool(harness.EMULATOR)

    # --- The tests ------------------------------------------------------------------------

    def test_runs_bring_the_mirror_in_line_and_then_settle(self):
        make_tree(self.source, {"a.txt": "alpha", "gone.txt": "gone",
                                "sub/deeper/d.txt": "delta", "empty": None})
        first = self.backup()
        self.assertStatus(first, 0)
        first_mirror = mirror_name_of(first)
        self.assertOutputIs(first, run_output(first_mirror, [
            "ADD \\a.txt", "ADD \\gone.txt", "ADD \\sub", "ADD \\empty"]))
        self.assertMirrors(first_mirror)
        old = read_tree_with_times(self.mirror_path(first_mirror))

        make_tree(self.source, {"a.txt": "alpha, changed"}, BASE_TIME + 10)
        os.remove(os.path.join(self.source, "gone.txt"))
        make_tree(self.source, {"added/e.txt": "echo"})
        second = self.backup()
        self.assertStatus(second, 0)
        second_mirror = mirror_name_of(second)
        self.assertOutputIs(second, run_output(second_mirror, [
            "DELETE \\gone.txt", "REPLACE \\a.txt", "ADD \\added"]))
        self.assertStoreHolds(second_mirror, history=[stamp_of(first_mirror)],
                              logs=[stamp_of(first_mirror), stamp_of(second_mirror)])
        self.assertMirrors(second_mirror)
        self.assertHistory(stamp_of(first_mirror),
                           {path: old[path] for path in ("a.txt", "gone.txt")})

        third = self.backup()
        self.assertStatus(third, 0)
        self.assertOutputIs(third, run_output(mirror_name_of(third)))

    def test_a_case_only_rename_on_a_full_disk_moves_the_old_folder_into_history(self):
        """The old folder of a case-only rename is saved by a move, which needs no room: on a
        disk too full to copy it, the rename still goes through and nothing is lost. (Where
        the old folder cannot be saved at all, the change is held back: unit tests.)"""
        old_big = b"B" * BIG_BYTES
        make_tree(self.source, {"Docs/big.bin": old_big, "Docs/notes.txt": "old notes"})
        first = self.backup()
        self.assertStatus(first, 0)

        shutil.rmtree(os.path.join(self.source, "Docs"))
        make_tree(self.source, {"docs/big.bin": "new big", "docs/notes.txt": "new notes"},
                  BASE_TIME + 10)
        # Far too little room to copy the old Docs into history.
        volume = os.statvfs(self.volume)
        room = volume.f_bavail * volume.f_frsize
        with open(os.path.join(self.volume, "filler"), "wb") as filler:
            filler.write(b"\0" * max(room - BIG_BYTES // 2, 0))

        second = self.backup()
        self.assertStatus(second, 0)
        mirror = mirror_name_of(second)
        self.assertOutputIs(second, run_output(mirror, ["DELETE \\Docs", "ADD \\docs"]))
        self.assertMirrors(mirror)
        self.assertEqual(sorted(os.listdir(self.mirror_path(mirror))), ["docs"])
        saved = os.path.join(self.destination, "history", run_name(first),
                             "Docs")
        self.assertEqual(harness.read_tree(saved), {"big.bin": old_big, "notes.txt": b"old notes"})
        os.remove(os.path.join(self.volume, "filler"))

    def test_names_that_differ_only_in_case_are_kept_once_and_settle(self):
        make_tree(self.source, {"inc/xt_CONNMARK.h": "upper", "inc/xt_connmark.h": "lower",
                                "other.txt": "other"})
        if len(os.listdir(os.path.join(self.source, "inc"))) != 2:
            self.skipTest("the test's own disk ignores letter case")
        if not self.names_ignore_case():
            run = self.backup()
            self.assertStatus(run, 0)
            self.assertMirrors(mirror_name_of(run))
            return
        clash = "   NAME CLASH : \\inc\\xt_connmark.h cannot be kept beside \\inc\\xt_CONNMARK.h"
        for listing in (["ADD \\inc", "ADD \\other.txt"], []):
            run = self.backup()
            self.assertStatus(run, 2)
            mirror = mirror_name_of(run)
            self.assertOutputIs(run, run_output(mirror, listing, source_errors=[clash]))
            self.assertMirrors(mirror, leave_out=["inc/xt_connmark.h"])


class ExfatVolumeTest(VolumeTestCase):
    FORMAT = "exfat"
    MAKE = ["mkfs.exfat"]
    MOUNT = ["mount.exfat-fuse"]
    NAMES_IGNORE_CASE = True

    def test_times_below_the_second_that_the_volume_drops_do_not_count_as_changes(self):
        make_tree(self.source, {"a.txt": "alpha"})
        set_mtime_ns(os.path.join(self.source, "a.txt"), BASE_TIME * 10**9 + 500 * MILLISECOND_NS)
        # Wine names every volume NTFS, as a share names its server's disk: the run measures
        # the whole seconds exfat-fuse keeps on its probe file.
        self.assertStatus(self.backup(), 0)
        again = self.backup()
        self.assertStatus(again, 0)
        self.assertOutputIs(again, run_output(mirror_name_of(again)))


    # exFAT makes no hard links: a moved folder and a renamed file are copied as before, with
    # no line of their own, and history keeps their old paths.
    def test_moved_files_are_copied_on_a_volume_without_hard_links(self):
        make_tree(self.source, {"photos/a.jpg": "a" * 100, "photos/sub/b.jpg": "b" * 50,
                                "film.bin": bytes(range(256)) * 4096 * 2})
        first = self.backup()
        self.assertStatus(first, 0)
        old = read_tree_with_times(self.mirror_path(mirror_name_of(first)))
        os.rename(os.path.join(self.source, "photos"), os.path.join(self.source, "pictures"))
        os.rename(os.path.join(self.source, "film.bin"), os.path.join(self.source, "movie.bin"))
        second = self.backup()
        self.assertStatus(second, 0)
        second_mirror = mirror_name_of(second)
        self.assertOutputIs(second, run_output(second_mirror, [
            "DELETE \\photos", "DELETE \\film.bin", "ADD \\pictures", "ADD \\movie.bin"]))
        self.assertMirrors(second_mirror)
        self.assertHistory(stamp_of(mirror_name_of(first)), old)

    # exfat-fuse reports a file's change time equal to its last-write time, which a copy sets to
    # the source's: no clock says that a run cut off while copying changed the file. Its record
    # does.
    def test_a_copy_cut_off_by_a_power_cut_is_made_again_whatever_the_times_say(self):
        make_tree(self.source, {"a.txt": "alpha", "b.txt": "bravo"})
        mirror = mirror_name_of(self.clean_backup())
        stamp = stamp_of(mirror)
        checks.cut_off_record(self.destination, stamp, {"\\a.txt"})
        checks.mark_unfinished(self.destination, stamp)
        checks.zero_keeping_time(os.path.join(self.destination, mirror, "a.txt"))
        run = self.backup()
        self.assertStatus(run, 0)
        self.assertOutputIs(run, run_output(mirror_name_of(run), ["REPLACE \\a.txt"],
                                            recopying=(stamp, 1)))
        with open(os.path.join(self.destination, mirror_name_of(run), "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"alpha")


class NtfsVolumeTest(VolumeTestCase):
    FORMAT = "ntfs"
    MAKE = ["mkfs.ntfs", "-F", "-f", "-q"]
    MOUNT = ["ntfs-3g"]

    def test_a_save_a_few_milliseconds_later_is_backed_up(self):
        draft = os.path.join(self.source, "draft.txt")
        make_tree(self.source, {"draft.txt": "draft 1"})
        self.assertStatus(self.backup(), 0)
        make_tree(self.source, {"draft.txt": "draft 2"})
        set_mtime_ns(draft, BASE_TIME * 10**9 + 13 * MILLISECOND_NS)

        run = self.backup()
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, ["REPLACE \\draft.txt"]))
        self.assertMirrors(mirror)
        again = self.backup()
        self.assertOutputIs(again, run_output(mirror_name_of(again)))


del VolumeTestCase  # only its kinds run

if __name__ == "__main__":
    harness.main()
