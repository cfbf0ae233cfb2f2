"""Files moved or renamed in the source: the run saves the old path into history as always and
gives the mirror the new path as a hard link to that saved version, copying nothing; a file
that also changed is copied. Every run restores exactly as its mirror stood, --verify passes,
and a later run changes the mirror's files only by replacing them, so history keeps what it
saved.

Links are seen from the host (the mirror's and history's names of one file share its link
count), under Wine too, which links on the host's file system.
"""

import os
import re

import backup_checks as checks
import harness
from harness import BASE_TIME, make_tree, read_tree_with_times
from store_layout import mirror_name_of, run_name

MIB = 1024 * 1024
FRACTION_NS = 123_456_700  # a time between two seconds: a file system that keeps fractions


def move(root, old, new):
    old_path = os.path.join(root, *old.split("/"))
    new_path = os.path.join(root, *new.split("/"))
    os.makedirs(os.path.dirname(new_path), exist_ok=True)
    os.rename(old_path, new_path)


def totals_counts(run):
    """The numbers of a run's "Totals : " line."""
    line = next(line for line in run.lines if line.startswith("Totals : "))
    return re.findall(r"[0-9.]+", line)


def linked_files(mirror):
    """The files of the mirror that share their data with another name (in history)."""
    linked = set()
    for folder, _, files in os.walk(mirror):
        for name in files:
            path = os.path.join(folder, name)
            if os.stat(path).st_nlink > 1:
                linked.add(os.path.relpath(path, mirror).replace(os.sep, "/"))
    return linked


PHOTOS = {"photos/a.jpg": "a" * 300, "photos/2025/b.jpg": "b" * 200, "photos/2025/c.jpg": "c" * 100}


def set_fraction_time(root, relative):
    os.utime(os.path.join(root, *relative.split("/")),
             ns=(BASE_TIME * 10**9 + FRACTION_NS, BASE_TIME * 10**9 + FRACTION_NS))


def film(root, relative):
    make_tree(root, {relative: bytes(range(256)) * (6 * MIB // 256)})
    set_fraction_time(root, relative)


# Each case: the first tree, the changes before each later run (a function of the source), and
# the files the last run links (paths in its mirror).
CASES = [
    ("a folder renamed", PHOTOS,
     [lambda s: move(s, "photos", "pictures")],
     {"pictures/a.jpg", "pictures/2025/b.jpg", "pictures/2025/c.jpg"}),
    ("a folder moved deeper", PHOTOS,
     [lambda s: move(s, "photos", "pictures/2026/photos")],
     {"pictures/2026/photos/a.jpg", "pictures/2026/photos/2025/b.jpg",
      "pictures/2026/photos/2025/c.jpg"}),
    ("a folder moved up", {"deep/down/" + k: v for k, v in PHOTOS.items()},
     [lambda s: move(s, "deep/down/photos", "photos")],
     {"photos/a.jpg", "photos/2025/b.jpg", "photos/2025/c.jpg"}),
    ("files moved between two folders", {"one/a.txt": "aaaa", "two/b.txt": "bb", "two/c.txt": "c"},
     [lambda s: (move(s, "one/a.txt", "two/a.txt"), move(s, "two/b.txt", "one/b.txt"))],
     {"two/a.txt", "one/b.txt"}),
    ("a folder renamed with one file changed", PHOTOS,
     [lambda s: (move(s, "photos", "album"),
                 make_tree(s, {"album/2025/c.jpg": "changed"}, BASE_TIME + 60))],
     {"album/a.jpg", "album/2025/b.jpg"}),
    ("a large file renamed", {"keep.txt": "k"},
     [lambda s: film(s, "film.bin"), lambda s: move(s, "film.bin", "movie.bin")],
     {"movie.bin"}),
    ("a file renamed after an earlier run replaced it", {"notes.txt": "first"},
     [lambda s: make_tree(s, {"notes.txt": "second, longer"}, BASE_TIME + 60),
      lambda s: move(s, "notes.txt", "old/notes.txt")],
     {"old/notes.txt"}),
]


class RenameTest(checks.BackupTestCase):
    def assertEveryRunRestores(self, states):
        """Each run (name: the source's tree as it backed it up) restores exactly, and
        --verify as of it finds nothing wrong."""
        for name, expected in states.items():
            target = os.path.join(os.path.dirname(self.destination), "restored-" + name)
            restore = self.restore("--as-of", name, "--to", harness.program_path(target))
            self.assertStatus(restore, 0)
            self.assertEqual(read_tree_with_times(target), expected, name)
            verify = self.restore("--verify", "--as-of", name)
            self.assertStatus(verify, 0)
            self.assertIn(" : 0 damaged, 0 missing, 0 unchecked", verify.text, name)

    def test_moved_and_renamed_files_are_linked_and_every_run_restores(self):
        for name, first, changes, linked in CASES:
            with self.subTest(name):
                self.fresh(name)
                make_tree(self.source, first)
                states = {self.backed_up(): read_tree_with_times(self.source)}
                for change in changes:
                    change(self.source)
                    harness.wait_for_next_second()
                    dry = self.clean_backup("--dry-run")
                    run = self.clean_backup()
                    states[run_name(run)] = read_tree_with_times(self.source)
                mirror = mirror_name_of(run)
                self.assertMirrors(mirror)
                self.assertEqual(linked_files(self.mirror_path(mirror)), linked)
                self.assertNotIn("ERROR", run.text)
                # The dry run lists what the run then does, and both say how many files the
                # links spare a copy of.
                listing = [line for line in run.lines if line.split(" ")[0] in ("ADD", "DELETE",
                                                                                "REPLACE")]
                self.assertEqual([line for line in dry.lines
                                  if line.split(" ")[0] in ("ADD", "DELETE", "REPLACE")], listing)
                count = "%d file%s (" % (len(linked), "" if len(linked) == 1 else "s")
                self.assertIn("Linked instead of copied : " + count, run.text)
                self.assertIn("To link instead of copy : " + count, dry.text)
                # The dry run's totals count what the run then does, the linked files not
                # among those copied (its words say what it would do).
                self.assertEqual(totals_counts(dry), totals_counts(run))
                self.assertEveryRunRestores(states)

    # The mirror's file is replaced by a later run, never written into: the version it shares
    # its data with stays as it was saved, and a damage made in place is found.
    def test_a_linked_file_changed_later_leaves_its_saved_version_as_it_was(self):
        make_tree(self.source, PHOTOS)
        states = {self.backed_up(): read_tree_with_times(self.source)}
        move(self.source, "photos", "pictures")
        harness.wait_for_next_second()
        states[self.backed_up()] = read_tree_with_times(self.source)
        make_tree(self.source, {"pictures/a.jpg": "edited"}, BASE_TIME + 60)
        harness.wait_for_next_second()
        run = self.clean_backup()
        states[run_name(run)] = read_tree_with_times(self.source)
        self.assertMirrors(mirror_name_of(run))
        self.assertEveryRunRestores(states)

        with open(os.path.join(self.mirror_path(mirror_name_of(run)), "pictures", "2025",
                               "b.jpg"), "r+b") as shared:
            shared.write(b"X")
        for name in states:
            verify = self.restore("--verify", "--as-of", name)
            self.assertIn("   DAMAGED : ", verify.text, name)


if __name__ == "__main__":
    harness.main()
