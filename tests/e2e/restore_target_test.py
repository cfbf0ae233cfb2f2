"""A restore into a folder that already exists: what the restore puts back goes in beside what
the folder holds; a file it would overwrite stops it, named, unless --overwrite says to replace
it (named too); an entry of another kind in the way, or a link, is never removed nor followed."""

import os
import unittest

import backup_checks as checks
import harness
from harness import SECONDS, make_tree, pattern, program_path, read_tree

SOURCE = {"a.txt": "a", "docs/b.txt": "b", "docs/c.txt": "c"}
RESTORED = {"a.txt": b"a", "docs": None, "docs/b.txt": b"b", "docs/c.txt": b"c"}


def shown_relative(relative):
    """A path below the target as the program shows it: with the platform's separator."""
    return relative.replace("/", "\\") if harness.is_windows_build() else relative


def quoted_list(relatives):
    return ", ".join('"%s"' % shown_relative(relative) for relative in relatives)


class ExistingTargetTest(checks.BackupTestCase):

    def setUp(self):
        super().setUp()
        make_tree(self.source, SOURCE, 1_600_000_000)
        self.run = self.backed_up()

    def head(self, target, entry="\\", dry_run=False):
        return (["DRY RUN"] if dry_run else []) + [
            "Restoring %s as of %s into \"%s\"" % (entry, self.run, harness.shown_path(target)),
            pattern(r"Reading the store\.\.\. %ss" % SECONDS)]

    def test_what_is_in_the_target_stays_and_a_file_is_overwritten_only_when_asked(self):
        target = self.path("target")
        shown = harness.shown_path(target)
        mine = {"mine.txt": "mine", "docs/notes.txt": "notes"}
        mine_tree = {"mine.txt": b"mine", "docs": None, "docs/notes.txt": b"notes"}
        old_b = dict(mine, **{"docs/b.txt": "old b"})
        old_b_tree = dict(mine_tree, **{"docs/b.txt": b"old b"})
        overwrite = "the restore would overwrite 1 file in the target folder \"%s\" : %s; " \
                    "restore into another folder, or add --overwrite to replace them" % (
                        shown, quoted_list(["docs/b.txt"]))
        in_the_way = ("Error : the target folder \"%s\" holds entries in the way, which a restore "
                      "never removes nor follows : \"a.txt\" (a folder, where the restore puts a "
                      "file), \"docs\" (a file, where the restore puts a folder)" % shown)
        restored = ["Restored 3 files and 1 folder", checks.DONE]
        store = harness.read_tree_with_times(self.destination)
        # (what the target holds, arguments, lines, status, what it holds after)
        cases = [
            (mine, [], self.head(target) + restored, 0, dict(mine_tree, **RESTORED)),
            ({"other.txt": "other"}, ["--entry", "\\docs\\c.txt"],
             self.head(target, "\\docs\\c.txt") + ["Restored 1 file and 0 folders", checks.DONE],
             0, {"other.txt": b"other", "c.txt": b"c"}),
            (old_b, [], self.head(target) + ["Error : " + overwrite], 1, old_b_tree),
            (old_b, ["--entry", "/docs"], self.head(target, "\\docs") + ["Error : " + overwrite],
             1, old_b_tree),
            (old_b, ["--overwrite"], self.head(target) + [
                "Overwriting 1 file in the target folder \"%s\" : %s"
                % (shown, quoted_list(["docs/b.txt"]))] + restored, 0,
             dict(mine_tree, **RESTORED)),
            (old_b, ["--overwrite", "--dry-run"], self.head(target, dry_run=True) + [
                "Would overwrite 1 file in the target folder \"%s\" : %s"
                % (shown, quoted_list(["docs/b.txt"])),
                "RESTORE \\a.txt", "RESTORE \\docs", "RESTORE \\docs\\b.txt",
                "RESTORE \\docs\\c.txt", "Would restore 3 files and 1 folder", checks.DONE], 0,
             old_b_tree),
            ({"a.txt/x": "x", "docs": "a file"}, [], self.head(target) + [in_the_way], 1,
             {"a.txt": None, "a.txt/x": b"x", "docs": b"a file"}),
            ({"a.txt/x": "x", "docs": "a file"}, ["--overwrite"], self.head(target) + [in_the_way],
             1, {"a.txt": None, "a.txt/x": b"x", "docs": b"a file"}),
        ]
        for number, (holds, arguments, lines, status, after) in enumerate(cases):
            with self.subTest(holds=holds, arguments=arguments):
                if os.path.exists(target):
                    harness.remove_tree(target)
                make_tree(target, holds)
                run = self.restore("--to", program_path(target), *arguments)
                self.assertStatus(run, status)
                self.assertLines(run, lines)
                self.assertEqual(read_tree(target), after)
                self.assertEqual(harness.read_tree_with_times(self.destination), store)

    @unittest.skipIf(harness.is_windows_build(), "links are made on the Linux side, where Wine "
                     "shows them as plain files and folders")
    def test_a_link_in_the_target_is_never_followed(self):
        outside = self.path("outside")
        make_tree(outside, {"a.txt": "outside a", "docs/b.txt": "outside b"})
        outside_tree = read_tree(outside)
        target = self.path("target")
        shown = harness.shown_path(target)
        # (links made in the target: name -> where it leads, arguments, lines, status)
        cases = [
            ({"docs": os.path.join(outside, "docs")}, ["--overwrite"], self.head(target) + [
                "Error : the target folder \"%s\" holds entries in the way, which a restore never "
                "removes nor follows : \"docs\" (a link, where the restore puts a folder)"
                % shown], 1),
            ({"a.txt": os.path.join(outside, "docs")}, [], self.head(target) + [
                "Error : the target folder \"%s\" holds entries in the way, which a restore never "
                "removes nor follows : \"a.txt\" (a link, where the restore puts a file)" % shown],
             1),
            ({"a.txt": os.path.join(outside, "a.txt")}, [], self.head(target) + [
                "Error : the restore would overwrite 1 file in the target folder \"%s\" : "
                "\"a.txt\"; restore into another folder, or add --overwrite to replace them"
                % shown], 1),
            # Overwritten, the link itself is replaced by the file; what it led to stays.
            ({"a.txt": os.path.join(outside, "a.txt")}, ["--overwrite"], self.head(target) + [
                "Overwriting 1 file in the target folder \"%s\" : \"a.txt\"" % shown,
                "Restored 3 files and 1 folder", checks.DONE], 0),
        ]
        for links, arguments, lines, status in cases:
            with self.subTest(links=links, arguments=arguments):
                if os.path.exists(target):
                    harness.remove_tree(target)
                os.makedirs(target)
                for name, leads_to in links.items():
                    os.symlink(leads_to, os.path.join(target, name))
                run = self.restore("--to", program_path(target), *arguments)
                self.assertStatus(run, status)
                self.assertLines(run, lines)
                self.assertEqual(read_tree(outside), outside_tree)
                if status == 0:
                    self.assertFalse(os.path.islink(os.path.join(target, "a.txt")))
                    self.assertEqual(read_tree(target), RESTORED)
                else:
                    self.assertEqual(sorted(os.listdir(target)), sorted(links))


if __name__ == "__main__":
    harness.main()
