"""What "nothing lost" means for a backup store, as the fault tests check it after every fault.

A test keeps a VersionLedger for its store and a Watch on every folder the program has no
business touching; after the faulty run and one clean run it asks `NothingLostChecks` that:

  (a) the mirror equals the source (files with content, size and last-write time; folders);
  (b) every version of a file that was ever seen in the mirror and is no longer there is
      byte-identical in a history folder, at the same relative path;
  (c) the watched folders are untouched;
  (d) the faulty run did not end with status 0 and its output names what failed.

Trees are walked through folder descriptors, so that paths longer than the system's limit,
names that are not UTF-8 and links that loop can all be read. Links are followed, as the
program follows them; a link to a folder that is already on the current path is left out.

Standard library only; used by the fault_*_test.py scripts beside it.
"""

import collections
import errno
import hashlib
import os
import re
import stat

from store_layout import (HISTORY_NAME, LOCK_FILE, LOG_NAME, MIRROR_NAME, OWN_FOLDER,
                          TEMPORARY_SUFFIX)

FILE = "file"
FOLDER = "folder"
OTHER = "other"  # FIFO, socket, device, or a link that leads nowhere: the program copies none

# One entry of a tree: `digest` (SHA-256 of the content) and `size` and `mtime_ns` for files.
Entry = collections.namedtuple("Entry", "kind size mtime_ns digest")


def join(relative, name):
    return name if not relative else relative + "/" + name


def _digest(folder_fd, name):
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder_fd)
    try:
        hasher = hashlib.sha256()
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return hasher.hexdigest()
            hasher.update(chunk)
    finally:
        os.close(fd)


def manifest(root, leave_out=()):
    """The tree below `root` as {relative path ("/" separators): Entry}, links followed.

    `leave_out` holds relative paths whose entries (and everything below them) are skipped."""
    result = {}
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        _walk(root_fd, "", [os.fstat(root_fd)], set(leave_out), result)
    finally:
        os.close(root_fd)
    return result


def _walk(folder_fd, relative, on_path, leave_out, result):
    for name in sorted(os.listdir(folder_fd)):
        path = join(relative, name)
        if path in leave_out:
            continue
        try:
            status = os.stat(name, dir_fd=folder_fd)
        except OSError as error:
            if error.errno not in (errno.ENOENT, errno.ELOOP):
                raise
            result[path] = Entry(OTHER, None, None, None)  # a link that leads nowhere
            continue
        if stat.S_ISREG(status.st_mode):
            result[path] = Entry(FILE, status.st_size, status.st_mtime_ns,
                                 _digest(folder_fd, name))
        elif stat.S_ISDIR(status.st_mode):
            # A link back to a folder on the path would repeat the tree without end: it is
            # left out, as the program's scan leaves it out.
            if any(s.st_dev == status.st_dev and s.st_ino == status.st_ino for s in on_path):
                continue
            result[path] = Entry(FOLDER, None, None, None)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=folder_fd)
            try:
                _walk(child, path, on_path + [status], leave_out, result)
            finally:
                os.close(child)
        else:
            result[path] = Entry(OTHER, None, None, None)


def copyable(tree):
    """The entries of a manifest that a backup can hold: files and folders."""
    return {path: entry for path, entry in tree.items() if entry.kind != OTHER}


def describe_difference(expected, actual, limit=20):
    """A few lines saying how two manifests differ, for a failure message."""
    lines = []
    for path in sorted(set(expected) | set(actual)):
        if expected.get(path) != actual.get(path):
            lines.append("  %r: expected %s, found %s" % (path, expected.get(path),
                                                           actual.get(path)))
    if len(lines) > limit:
        lines = lines[:limit] + ["  ... and %d more" % (len(lines) - limit)]
    return "\n".join(lines)


# --- The store -----------------------------------------------------------------------------------

class Store:
    """The entries of a destination folder as the program lays them out."""

    def __init__(self, root):
        self.root = root

    def _names(self, folder, pattern):
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            return []
        return sorted(name for name in names if pattern.fullmatch(name))

    def mirrors(self):
        return self._names(self.root, MIRROR_NAME)

    def mirror_path(self):
        """The newest mirror folder (names sort by time within one offset), or None."""
        mirrors = self.mirrors()
        return os.path.join(self.root, mirrors[-1]) if mirrors else None

    def history_folders(self):
        folder = os.path.join(self.root, "history")
        return [os.path.join(folder, name) for name in self._names(folder, HISTORY_NAME)]

    def logs(self):
        return self._names(os.path.join(self.root, "logs"), LOG_NAME)

    def stray_entries(self):
        """What lies in the destination root besides the store's own entries."""
        own = {"history", "logs", LOCK_FILE, OWN_FOLDER}
        return sorted(name for name in os.listdir(self.root)
                      if name not in own and not MIRROR_NAME.fullmatch(name))

    def temporary_files(self):
        """Copies in progress left in the mirror, as relative paths."""
        mirror = self.mirror_path()
        if mirror is None:
            return []
        return sorted(path for path in manifest(mirror) if is_temporary(path))


def is_temporary(path):
    return path.rsplit("/", 1)[-1].endswith(TEMPORARY_SUFFIX)


class VersionLedger:
    """Every version of every file seen in the store's mirror during one test.

    Call `record` before the first run and after every run (faulty or not): a file's version is
    its relative path and the SHA-256 of its content."""

    def __init__(self, store, source):
        self.store = store
        self.source = source
        self.versions = {}  # (relative path, digest) -> the mirror that held it

    def record(self):
        mirror = self.store.mirror_path()
        if mirror is None:
            return
        for path, entry in manifest(mirror).items():
            if entry.kind == FILE and not self.left_by_a_killed_copy(path) \
                    and not self.stopped_short(mirror, path, entry):
                self.versions.setdefault((path, entry.digest), os.path.basename(mirror))

    def left_by_a_killed_copy(self, path):
        """A copy in progress is no version of anything, unless the source has a file of
        that name itself."""
        return is_temporary(path) and not os.path.lexists(
            os.path.join(self.source, *path.split("/")))

    def stopped_short(self, mirror, path, entry):
        """A new file is copied in place: one whose copy was cut off holds the first part of
        its source file, which is no version of anything (the next run copies it again and
        saves nothing)."""
        source = os.path.join(self.source, *path.split("/"))
        try:
            if not os.path.isfile(source) or os.path.getsize(source) <= entry.size:
                return False
            with open(source, "rb") as whole, \
                    open(os.path.join(mirror, *path.split("/")), "rb") as part:
                return whole.read(entry.size) == part.read()
        except OSError:
            return False

    def lost(self):
        """The recorded versions that are neither in the mirror now nor in any history folder
        at their relative path, as "path (seen in mirror)" texts."""
        mirror = self.store.mirror_path()
        present = set()
        if mirror is not None:
            present = {(path, entry.digest) for path, entry in manifest(mirror).items()
                       if entry.kind == FILE}
        for folder in self.store.history_folders():
            present |= {(path, entry.digest) for path, entry in manifest(folder).items()
                        if entry.kind == FILE}
        return sorted("%s (seen in %s)" % (path, seen)
                      for (path, digest), seen in self.versions.items()
                      if (path, digest) not in present)


class Watch:
    """Folders the program must leave alone, as they were when the watch began, and the names
    in `parent` (the test's own folder), which must not grow."""

    def __init__(self, folders, parent=None, parent_names=None):
        self.folders = {folder: self._with_times(folder) for folder in folders}
        self.parent = parent
        self.parent_names = set(parent_names if parent_names is not None else
                                (os.listdir(parent) if parent else ()))

    @staticmethod
    def _with_times(folder):
        tree = manifest(folder)
        # Folders' own times too: a file created and removed again leaves its trace there.
        for path, entry in list(tree.items()):
            if entry.kind == FOLDER:
                tree[path] = entry._replace(
                    mtime_ns=os.stat(os.path.join(folder, path)).st_mtime_ns)
        return tree

    def changes(self):
        found = []
        for folder, before in self.folders.items():
            now = self._with_times(folder)
            if now != before:
                found.append("%s changed:\n%s" % (folder, describe_difference(before, now)))
        if self.parent is not None:
            added = set(os.listdir(self.parent)) - self.parent_names
            if added:
                found.append("new entries in %s: %s" % (self.parent, sorted(added)))
        return found


# --- Checks --------------------------------------------------------------------------------------
# Each check returns what it found wrong, as texts; an empty list means it holds.

def mirror_problems(source, store, leave_out=()):
    """(a) The mirror holds exactly the source's files and folders (FIFOs, sockets and links to
    nothing left out, as no backup holds them), there is one mirror, and nothing unknown lies in
    the destination. The relative paths `leave_out` are compared on neither side."""
    mirror = store.mirror_path()
    if mirror is None:
        return ["no mirror in %s" % store.root]
    problems = []
    if len(store.mirrors()) != 1:
        problems.append("more than one mirror: %s" % store.mirrors())
    expected = copyable(manifest(source, leave_out))
    actual = manifest(mirror, leave_out)
    if expected != actual:
        problems.append("the mirror %s differs from the source:\n%s" % (
            mirror, describe_difference(expected, actual)))
    if store.stray_entries():
        problems.append("unknown entries in the destination: %s" % store.stray_entries())
    return problems


def version_problems(ledger):
    """(b) Every version the mirror ever held is still in the mirror or in history."""
    lost = ledger.lost()
    return ["versions lost (%d): %s" % (len(lost), lost[:20])] if lost else []


def report_problems(run, *patterns):
    """(d) The faulty run did not report success, and each pattern (a regular expression)
    matches a whole line of its output."""
    if run.status == 0:
        return ["a faulty run reported success\n" + run.describe()]
    return ["no line matches %r\n%s" % (pattern, run.describe()) for pattern in patterns
            if not any(re.fullmatch(pattern, line) for line in run.lines)]


class NothingLostChecks:
    """The checks as assertions of a unittest.TestCase."""

    def _assertNone(self, problems):
        if problems:
            self.fail("\n".join(problems))

    def assertMirrorEqualsSource(self, source, store, leave_out=()):
        self._assertNone(mirror_problems(source, store, leave_out))

    def assertNoVersionLost(self, ledger):
        self._assertNone(version_problems(ledger))

    def assertWatchUnchanged(self, watch):
        """(c) The folders outside the source and the store are as they were."""
        self._assertNone(watch.changes())

    def assertFaultReported(self, run, *patterns):
        self._assertNone(report_problems(run, *patterns))
