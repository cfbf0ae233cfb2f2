"""Entries a backup cannot copy as files or folders: links whose target is missing, links that
lead back above the source or into the machine's own file systems (/proc, /sys), FIFOs, and a
tree deeper than a process has descriptors. Each is one line of the output, none stops the
rest, and the skipped ones do not by themselves make the run fail.
"""

import os

import fault_tools
import harness
import manifest
from backup_checks import listing, skipped_entry, skipped_link
from harness import BASE_TIME, make_chain, make_tree, read_chain, remove_tree

DEPTH = 10_000
DESCRIPTORS = 64  # far fewer than the levels of the deep tree
# The deep tree: folders d inside each other, the file bottom.txt at the bottom.
FOLDER, FILE, BOTTOM = "d", "bottom.txt", b"bottom"


def scan_lines(run):
    """The lines between "Scanning source..." and "Scanning destination...": what the source
    scan reported."""
    lines = run.lines
    start = next(i for i, line in enumerate(lines) if line.startswith("Scanning source... "))
    end = next(i for i, line in enumerate(lines) if line.startswith("Scanning destination... "))
    return lines[start + 1:end]


class EntriesTest(fault_tools.FaultTestCase):
    # A link to / (as Wine's dosdevices/z: is) used to make even a dry run walk the whole
    # machine; a link into /proc used to be read until the store's disk was full.
    def test_links_and_special_entries_are_each_one_line_and_not_a_failure(self):
        make_tree(self.source, {"kept.txt": "kept"})
        self.link("/nothing/here", "dangling")
        os.mkfifo(os.path.join(self.source, "fifo"))
        self.link("/proc/self/pagemap", "pagemap")
        self.link("..", "toParent")
        self.link("/proc/self", "toProc")
        self.link(".", "toRoot")
        self.link(self.destination, "toStore")
        self.link("/sys", "toSys")
        self.link("/", "toTop")
        expected = [skipped_link(r"\dangling", "target missing"),
                    skipped_entry(r"\fifo", "not a file or folder"),
                    skipped_link(r"\pagemap", "into a system file system"),
                    skipped_link(r"\toParent", "loop"),
                    skipped_link(r"\toProc", "into a system file system"),
                    skipped_link(r"\toRoot", "loop"),
                    skipped_link(r"\toStore", "into the store"),
                    skipped_link(r"\toSys", "into a system file system"),
                    skipped_link(r"\toTop", "loop")]

        for dry in (True, False):
            run = self.backup(*(["--dry-run"] if dry else []), timeout=120)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(scan_lines(run), expected, run.describe())
            self.assertEqual(listing(run), [r"ADD \kept.txt"], run.describe())
        self.assertEqual(sorted(os.listdir(self.mirrored())), ["kept.txt"])

        settled = self.backup(timeout=120)
        self.assertEqual(settled.status, 0, settled.describe())
        self.assertEqual(scan_lines(settled), expected, settled.describe())
        self.assertEqual(listing(settled), [], settled.describe())

    # An unplugged drive: its link leads nowhere for a while, and the mirror keeps its copy.
    def test_a_link_whose_target_went_missing_keeps_its_copy_in_the_mirror(self):
        drive = self.path("drive")
        make_tree(drive, {"photos/a.jpg": "a", "b.txt": "b"})
        self.link(drive, "drive")
        self.link(os.path.join(drive, "b.txt"), "b-link.txt")
        make_tree(self.source, {"kept.txt": "kept"})
        self.clean_backup()
        copied = manifest.manifest(self.mirrored())

        os.rename(drive, self.path("drive-unplugged"))
        run = self.backup()
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(scan_lines(run), [skipped_link(r"\b-link.txt", "target missing"),
                                           skipped_link(r"\drive", "target missing")],
                         run.describe())
        self.assertEqual(listing(run), [], run.describe())
        self.assertEqual(manifest.manifest(self.mirrored()), copied)

        os.rename(self.path("drive-unplugged"), drive)
        self.clean_backup()
        self.assertEqual(manifest.manifest(self.mirrored()), copied)

    def deep_backup(self, prefix):
        """A run without the version ledger, whose walk of the tree recurses in Python."""
        return harness.finish_program(self.b.start(prefix=prefix), 600)

    # Deeper than the process has descriptors: the copy into the mirror, the copy into history
    # and the removal from the mirror must each work level after level.
    def test_a_tree_deeper_than_the_descriptor_limit_is_copied_saved_and_removed(self):
        make_tree(self.source, {"top.txt": "top"})
        make_chain(self.source, DEPTH, BOTTOM, FOLDER, FILE)
        self.addCleanup(remove_tree, self.source)
        self.addCleanup(remove_tree, self.destination)
        limited = ["sh", "-c", 'ulimit -n %d && exec "$@"' % DESCRIPTORS, "sh"]

        first = self.deep_backup(limited)
        self.assertEqual(first.status, 0, first.describe())
        self.assertEqual(listing(first), [r"ADD \d", r"ADD \top.txt"])
        self.assertEqual(read_chain(self.mirrored(), FOLDER, FILE), (DEPTH, BOTTOM, BASE_TIME))

        remove_tree(os.path.join(self.source, FOLDER))
        second = self.deep_backup(limited)
        self.assertEqual(second.status, 0, second.describe())
        self.assertEqual(listing(second), [r"DELETE \d"])
        self.assertFalse(os.path.lexists(self.mirrored(FOLDER)))
        [history] = self.b.store.history_folders()
        self.assertEqual(read_chain(history, FOLDER, FILE), (DEPTH, BOTTOM, BASE_TIME))


if __name__ == "__main__":
    harness.main()
