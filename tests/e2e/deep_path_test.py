"""A tree as deep as a Windows path can go, under the Windows build: single-letter folders
down to a file whose path in the store is a few units short of the 32,767 UTF-16 units an
extended-length path may hold. A first run copies it into the mirror, a second run saves the
bottom file's old version to history when it changed, and a third saves the whole tree to
history and removes it from the mirror once the source lost it.

The Linux build is covered by a deeper tree in fault_entries_test.py; here the limit is the
path length of the Windows side. The tree is made and read on the host one level at a time
(a host path is limited to 4,096 bytes per call).

Under Wine every file call on such a path resolves it from the top, so a run's time grows with
the square of the depth: the whole test takes about 30 s at 500 levels and 90 s at 800, the full
depth (about 16,000 levels) hours. The suite therefore runs it at 500 levels;
TESSALEAF_DEEPEST_PATH=1 runs the full depth, a number of levels runs that depth.
"""

import calendar
import os
import unittest

import backup_checks as checks
import harness
from backup_checks import run_output
from harness import (BASE_TIME, make_chain, make_tree, open_below, read_chain, remove_tree,
                     write_at)
from store_layout import mirror_name_of, stamp_of, stamp_text

# The longest extended-length path, in UTF-16 units, without its terminating null.
LONGEST_PATH = 32_767 - 1
FOLDER = "a"
FILE = "f.txt"
# A history folder's path is one unit longer than the mirror's (history\<stamp> against
# latest_<stamp>); the copy of a file is first written under a temporary name beside it,
# ".f.txt.tessaleaf-tmp" or with an attempt number; the margin keeps both within the limit.
MARGIN = 32
CHANGED_TIME = BASE_TIME + 60
ASKED = os.environ.get("TESSALEAF_DEEPEST_PATH", "")
SUITE_DEPTH = 500


def deepest_level(destination):
    """How many folders fit below the store's history folder before the bottom file's path,
    as the program names it (\\\\?\\Z:\\...\\history\\<stamp>\\a\\...\\a\\f.txt), reaches the
    longest path less the margin."""
    stamp = stamp_text(calendar.timegm((2024, 1, 1, 0, 0, 0)))
    history = "\\\\?\\" + harness.program_path(os.path.join(destination, "history", stamp))
    room = LONGEST_PATH - MARGIN - len(history) - len("\\" + FILE)
    return room // len("\\" + FOLDER)


def change_bottom(root, depth, content, seconds):
    fd = open_below(root, [FOLDER] * depth)
    try:
        write_at(fd, FILE, content, seconds)
    finally:
        os.close(fd)


@unittest.skipUnless(harness.is_windows_build(),
                     "the limit here is a Windows path's length; the Linux build is tested on "
                     "a deeper tree in fault_entries_test.py")
class DeepestPathTest(checks.BackupTestCase):
    def setUp(self):
        super().setUp()
        # Registered after the temporary folder's own removal, so it runs first.
        self.addCleanup(remove_tree, self.folder)

    def assertRun(self, run, listing):
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, run_output(mirror, listing))
        return mirror

    def test_a_tree_as_deep_as_a_path_allows_is_copied_saved_and_removed(self):
        depth = deepest_level(self.destination)
        if ASKED != "1":
            depth = min(depth, int(ASKED) if ASKED else SUITE_DEPTH)
        make_chain(self.source, depth, b"first", FOLDER, FILE)
        # A source left empty would stop the third run before it empties the mirror.
        make_tree(self.source, {"top.txt": "top"})
        bottom = "\\" + "\\".join([FOLDER] * depth + [FILE])

        first = self.assertRun(self.backup(), ["ADD \\" + FOLDER, "ADD \\top.txt"])
        self.assertStoreHolds(first, history=[], logs=[stamp_of(first)])
        self.assertEqual(read_chain(self.mirror_path(first), FOLDER, FILE),
                         (depth, b"first", BASE_TIME))

        change_bottom(self.source, depth, b"second", CHANGED_TIME)
        second = self.assertRun(self.backup(), ["REPLACE " + bottom])
        self.assertStoreHolds(second, history=[stamp_of(first)],
                              logs=[stamp_of(first), stamp_of(second)])
        self.assertEqual(read_chain(self.mirror_path(second), FOLDER, FILE),
                         (depth, b"second", CHANGED_TIME))
        saved = os.path.join(self.destination, "history", stamp_of(first))
        self.assertEqual(read_chain(saved, FOLDER, FILE), (depth, b"first", BASE_TIME))

        remove_tree(os.path.join(self.source, FOLDER))
        third = self.assertRun(self.backup(), ["DELETE \\" + FOLDER])
        self.assertStoreHolds(third, history=[stamp_of(first), stamp_of(second)],
                              logs=[stamp_of(first), stamp_of(second), stamp_of(third)])
        self.assertEqual(os.listdir(self.mirror_path(third)), ["top.txt"])
        saved = os.path.join(self.destination, "history", stamp_of(second))
        self.assertEqual(read_chain(saved, FOLDER, FILE), (depth, b"second", CHANGED_TIME))


if __name__ == "__main__":
    harness.main()
