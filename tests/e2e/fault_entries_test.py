"""Entries a backup cannot copy as files or folders: links whose target is missing, links that
lead back above the source or into the machine's own file systems (/proc, /sys), FIFOs, and a
tree deeper than a process has descriptors. Each is one line of the output, none stops the
rest, and the skipped ones do not by themselves make the run fail.
"""

import os
import subprocess

import fault_tools
import harness

BASE = 1_700_000_000
DEPTH = 10_000
DESCRIPTORS = 64  # far fewer than the levels of the deep tree


def skipped(relative, reason):
    if reason == "not a file or folder":
        return "   SKIPPED ENTRY : %s : %s" % (relative, reason)
    return "   SKIPPED LINK : %s : %s" % (relative, reason)


def scan_lines(run):
    """The lines between "Scanning source..." and "Scanning destination...": what the source
    scan reported."""
    lines = run.lines
    start = next(i for i, line in enumerate(lines) if line.startswith("Scanning source... "))
    end = next(i for i, line in enumerate(lines) if line.startswith("Scanning destination... "))
    return lines[start + 1:end]


def listing(run):
    lines = run.lines
    start = lines.index("Executing : ")
    return lines[start + 1:lines.index("Applying retention policy")]


def make_chain(root, depth, name="d"):
    """Folders `name` inside each other, `depth` levels below `root`, with a file at the
    bottom; reached one level at a time (the whole path is far longer than the system takes)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
        file = os.open("bottom.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(file, b"bottom")
        os.close(file)
        os.utime("bottom.txt", (BASE, BASE), dir_fd=fd)
    finally:
        os.close(fd)


def chain_depth(root, name="d"):
    """How many levels of `name` lie below `root`, and the content of the bottom file."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    try:
        while True:
            try:
                child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            except FileNotFoundError:
                break
            os.close(fd)
            fd = child
            depth += 1
        try:
            file = os.open("bottom.txt", os.O_RDONLY, dir_fd=fd)
        except FileNotFoundError:
            return depth, None
        content = os.read(file, 100)
        os.close(file)
        return depth, content
    finally:
        os.close(fd)


def remove_tree(path):
    # rm copes with any depth; Python's rmtree recurses and gives up near 1,000 levels.
    subprocess.run(["rm", "-rf", path], check=True)


@fault_tools.skip_unless_linux
class EntriesTest(fault_tools.FaultTestCase):
    def link(self, target, relative):
        os.symlink(target, os.path.join(self.b.source, *relative.split("/")))

    def write(self, relative, content, seconds=BASE):
        path = os.path.join(self.b.source, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(content)
        harness.set_mtime(path, seconds)

    def mirror(self, *parts):
        return os.path.join(self.b.store.mirror_path(), *parts)

    # A link to / (as Wine's dosdevices/z: is) used to make even a dry run walk the whole
    # machine; a link into /proc used to be read until the store's disk was full.
    def test_links_and_special_entries_are_each_one_line_and_not_a_failure(self):
        self.write("kept.txt", "kept")
        self.link("/nothing/here", "dangling")
        os.mkfifo(os.path.join(self.b.source, "fifo"))
        self.link("/proc/self/pagemap", "pagemap")
        self.link("..", "toParent")
        self.link("/proc/self", "toProc")
        self.link(".", "toRoot")
        self.link(self.b.destination, "toStore")
        self.link("/sys", "toSys")
        self.link("/", "toTop")
        expected = [skipped(r"\dangling", "target missing"),
                    skipped(r"\fifo", "not a file or folder"),
                    skipped(r"\pagemap", "into a system file system"),
                    skipped(r"\toParent", "loop"),
                    skipped(r"\toProc", "into a system file system"),
                    skipped(r"\toRoot", "loop"),
                    skipped(r"\toStore", "into the store"),
                    skipped(r"\toSys", "into a system file system"),
                    skipped(r"\toTop", "loop")]

        for dry in (True, False):
            run = self.b.backup(*(["--dry-run"] if dry else []), timeout=120)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(scan_lines(run), expected, run.describe())
            self.assertEqual(listing(run), [r"ADD \kept.txt"], run.describe())
        self.assertEqual(sorted(os.listdir(self.mirror())), ["kept.txt"])

        settled = self.b.backup(timeout=120)
        self.assertEqual(settled.status, 0, settled.describe())
        self.assertEqual(scan_lines(settled), expected, settled.describe())
        self.assertEqual(listing(settled), [], settled.describe())

    # An unplugged drive: its link leads nowhere for a while, and the mirror keeps its copy.
    def test_a_link_whose_target_went_missing_keeps_its_copy_in_the_mirror(self):
        drive = self.path("drive")
        harness.make_tree(drive, {"photos/a.jpg": "a", "b.txt": "b"})
        self.link(drive, "drive")
        self.link(os.path.join(drive, "b.txt"), "b-link.txt")
        self.write("kept.txt", "kept")
        self.clean_backup()
        copied = fault_tools.manifest.manifest(self.mirror())

        os.rename(drive, self.path("drive-unplugged"))
        run = self.b.backup()
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(scan_lines(run), [skipped(r"\b-link.txt", "target missing"),
                                           skipped(r"\drive", "target missing")],
                         run.describe())
        self.assertEqual(listing(run), [], run.describe())
        self.assertEqual(fault_tools.manifest.manifest(self.mirror()), copied)

        os.rename(self.path("drive-unplugged"), drive)
        self.clean_backup()
        self.assertEqual(fault_tools.manifest.manifest(self.mirror()), copied)

    def deep_backup(self, prefix):
        """A run without the version ledger, whose walk of the tree recurses in Python."""
        process = self.b.start(prefix=prefix)
        return fault_tools.finish_process(process, process.arguments, 600)

    # Deeper than the process has descriptors: the copy into the mirror, the copy into history
    # and the removal from the mirror must each work level after level.
    def test_a_tree_deeper_than_the_descriptor_limit_is_copied_saved_and_removed(self):
        self.write("top.txt", "top")
        make_chain(self.b.source, DEPTH)
        self.addCleanup(remove_tree, self.b.source)
        self.addCleanup(remove_tree, self.b.destination)
        limited = ["sh", "-c", 'ulimit -n %d && exec "$@"' % DESCRIPTORS, "sh"]

        first = self.deep_backup(limited)
        self.assertEqual(first.status, 0, first.describe())
        self.assertEqual(listing(first), [r"ADD \d", r"ADD \top.txt"])
        self.assertEqual(chain_depth(self.mirror()), (DEPTH, b"bottom"))

        remove_tree(os.path.join(self.b.source, "d"))
        second = self.deep_backup(limited)
        self.assertEqual(second.status, 0, second.describe())
        self.assertEqual(listing(second), [r"DELETE \d"])
        self.assertFalse(os.path.lexists(self.mirror("d")))
        [history] = self.b.store.history_folders()
        self.assertEqual(chain_depth(history), (DEPTH, b"bottom"))


if __name__ == "__main__":
    harness.main()
