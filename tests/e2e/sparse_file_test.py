"""A sparse file (a disk image, a database's preallocated file) keeps its holes: in the store,
and where a restore puts it back, from the mirror or from a history folder, whole or as the one
entry restored. Its content is every byte, the zeros of its holes too, and so is what the
restore checks against the hash its run recorded.

The Windows build under Wine sees a Linux file's holes through the room the file takes, never
through a sparse mark, which Wine gives no file."""

import os

import backup_checks as checks
import harness
import store_layout
from harness import make_tree, program_path

MIB = 1 << 20
SIZE = 64 * MIB
# Written: the first 4 KiB and 4 KiB at 40 MiB; the rest is holes.
PIECES = {0: b"head" * 1024, 40 * MIB: b"mid!" * 1024}
# What a copy that keeps the holes takes at most: each piece written rounds up to a 1 MiB piece
# of the Windows build's copy.
MOST_ROOM = 4 * MIB


def make_sparse(path, pieces, seconds):
    with open(path, "wb") as file:
        for offset, data in pieces.items():
            file.seek(offset)
            file.write(data)
        file.truncate(SIZE)
    harness.set_mtime(path, seconds)


def room_of(path):
    return os.stat(path).st_blocks * 512


def content(path):
    with open(path, "rb") as file:
        return file.read()


class SparseFileTest(checks.BackupTestCase):

    def test_holes_stay_holes_in_the_store_and_in_what_is_restored(self):
        first_path = os.path.join(self.source, "disk.img")
        make_sparse(first_path, PIECES, 1_600_000_000)
        if room_of(first_path) >= SIZE // 2:
            self.skipTest("the test folder's file system keeps no holes")
        first_content = content(first_path)
        make_tree(self.source, {"notes.txt": "notes"}, 1_600_000_000)
        first = self.backed_up()
        # The second run replaces the image: the first one goes into history.
        make_sparse(first_path, {0: b"new!" * 1024}, 1_600_000_100)
        second_content = content(first_path)
        second = self.backed_up()

        stored = os.path.join(store_layout.mirror_folder(self.destination, second), "disk.img")
        saved = os.path.join(store_layout.history_folder(self.destination, first), "disk.img")
        for path in (stored, saved):
            self.assertLessEqual(room_of(path), MOST_ROOM, path)
        # (arguments, where the image lands in the target, what it holds)
        cases = [
            ([], "disk.img", second_content),
            (["--as-of", first], "disk.img", first_content),
            (["--as-of", first, "--entry", "\\disk.img"], "disk.img", first_content),
        ]
        for number, (arguments, relative, expected) in enumerate(cases):
            with self.subTest(arguments=arguments):
                target = self.path("out%d" % number)
                run = self.restore("--to", program_path(target), *arguments)
                self.assertStatus(run, 0)
                restored = os.path.join(target, relative)
                self.assertEqual(os.path.getsize(restored), SIZE)
                self.assertLessEqual(room_of(restored), MOST_ROOM, run.describe())
                self.assertEqual(content(restored), expected)
                self.assertEqual(os.stat(restored).st_mtime,
                                 1_600_000_000 if first in arguments else 1_600_000_100)


if __name__ == "__main__":
    harness.main()
