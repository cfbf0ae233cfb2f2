"""A source file that changes between the scan and its copy: removed, truncated, grown, or
replaced by a folder, a FIFO or a link. The run neither hangs nor loses a version, a copy that
cannot be made is reported, and the next run settles.

The run is held still (SIGSTOP through strace) right after the source scan has read the
file's size and time, the file is changed, and the run goes on (SIGCONT).
"""

import os
import re

import fault_tools
import harness
from backup_checks import copy_error, skipped_link
from harness import BASE_TIME, make_tree

VICTIM = "victim.txt"  # a name no other entry of these trees has: strace stops on it
RELATIVE = "folder/" + VICTIM


def replace_with_folder(path, outside):
    os.remove(path)
    make_tree(path, {"inner.txt": "a folder now"})


def replace_with_fifo(path, outside):
    os.remove(path)
    os.mkfifo(path)


def replace_with_link(path, outside):
    os.remove(path)
    os.symlink(os.path.join(outside, "keep.txt"), path)


def replace_with_dangling_link(path, outside):
    os.remove(path)
    os.symlink(os.path.join(outside, "nothing-here"), path)


def truncate(path, outside):
    os.truncate(path, 3)


def grow(path, outside):
    with open(path, "ab") as file:
        file.write(b"more" * 5000)


def remove(path, outside):
    os.remove(path)


# name, change, whether the copy of the file fails, whether the source then holds a link whose
# target is missing (which every later run reports, without failing, keeping the mirror's file).
CHANGES = [
    ("removed", remove, True, False),
    ("truncated", truncate, False, False),
    ("grown", grow, False, False),
    # What the scan saw (a file) is what is copied: the folder is the next run's to copy.
    ("replaced by a folder", replace_with_folder, True, False),
    ("replaced by a FIFO", replace_with_fifo, True, False),
    ("replaced by a link to a file outside", replace_with_link, False, False),
    ("replaced by a link to nothing", replace_with_dangling_link, True, True),
]


class SourceChangesDuringRunTest(fault_tools.FaultTestCase):
    TOOLS = ("strace",)

    def victim_path(self):
        return os.path.join(self.source, *RELATIVE.split("/"))

    def write_victim(self, text, seconds):
        make_tree(self.source, {RELATIVE: text}, seconds)

    def held_run(self, change):
        """A run stopped right after the source scan read the victim, changed, then let go on."""
        trace = self.b.trace_file("held")
        process = self.b.start(prefix=fault_tools.pause_prefix(trace, VICTIM))
        hold = fault_tools.Hold(process, trace, VICTIM, os.path.dirname(self.victim_path()))
        change(self.victim_path(), self.b.outside)
        hold.release()
        return self.b.finish(process)

    def check_change(self, change, copy_fails, uncopyable, in_mirror):
        held = self.held_run(change)
        victim_line = (r"REPLACE \\folder\\" if in_mirror else r"ADD \\folder\\") + re.escape(
            VICTIM)
        if copy_fails:
            self.assertEqual(held.status, 2, held.describe())
            lines = held.lines
            self.assertTrue(any(re.fullmatch(victim_line, line) and index + 1 < len(lines) and
                                copy_error().fullmatch(lines[index + 1])
                                for index, line in enumerate(lines)),
                            "no COPY ERROR right after the victim's line\n" + held.describe())
        else:
            self.assertEqual(held.status, 0, held.describe())
        after = self.backup()
        if uncopyable:
            # The source holds a link that leads nowhere, and says so every time; the mirror
            # keeps the last file it had there.
            self.assertEqual(after.status, 0, after.describe())
            self.assertIn(skipped_link("\\folder\\" + VICTIM, "target missing"), after.lines)
            self.assertNothingLost(leave_out=[RELATIVE])
        else:
            self.assertEqual(after.status, 0, after.describe())
            self.assertNothingLost()
        if copy_fails:
            self.assertFaultReported(held, copy_error())

    def test_a_file_new_since_the_last_run_changes_before_its_copy(self):
        for name, change, copy_fails, uncopyable in CHANGES:
            with self.subTest(name):
                self.fresh(name)
                make_tree(self.source, {"folder/other.txt": "other"})
                self.assertEqual(self.backup().status, 0)
                self.write_victim("new since the last run", BASE_TIME)
                self.b.start_watch()
                self.check_change(change, copy_fails, uncopyable, in_mirror=False)

    def test_a_changed_file_changes_again_before_its_copy(self):
        for name, change, copy_fails, uncopyable in CHANGES:
            with self.subTest(name):
                self.fresh(name)
                self.write_victim("the version in the mirror", BASE_TIME)
                self.assertEqual(self.backup().status, 0)
                self.write_victim("changed since the last run", BASE_TIME + 60)
                self.b.start_watch()
                self.check_change(change, copy_fails, uncopyable, in_mirror=True)


if __name__ == "__main__":
    harness.main()
