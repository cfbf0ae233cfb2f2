"""What a store holds is what the user had, and restore trusts nothing else in it: a run killed
while it saves a version or replaces a mirror file leaves no half version and no temporary copy
that a later run takes for the user's data; a user's file named like such a copy is left out
with a line saying so; a link inside the store is never followed by the restore program.

The kills use strace (Linux build); the Windows build is checked with the leftovers a killed run
leaves there, made by hand."""

import os
import subprocess
import time
import unittest

import backup_checks as checks
import fault_tools
import harness
import store_layout
from harness import BASE_TIME, make_tree
from store_layout import mirror_name_of, run_name, stamp_of

TEMPORARY = ".big.bin.tessaleaf-tmp"
FIRST = b"first version " * 40000  # half a megabyte: copied in more than one step
SECOND = b"second version " * 40000


def files_named_like_temporary_copies(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root)
                  for name in names if name.endswith(".tessaleaf-tmp"))


def strace_reason():
    return fault_tools.linux_only_reason() or fault_tools.tool_missing_reason("strace")


class StoreTrustCase(checks.BackupTestCase):
    # A killed run's temporary log stays in the test's folder.
    OWN_TEMPORARY_FOLDER = True

    def first_and_changed(self):
        """A first backup of big.bin, then big.bin changed in the source; the first mirror."""
        make_tree(self.source, {"big.bin": FIRST, "a.txt": "a"})
        first = mirror_name_of(self.clean_backup())
        make_tree(self.source, {"big.bin": SECOND}, BASE_TIME + 60)
        return first

    def assertCleanNextRun(self):
        """The next run ends well, lists nothing of the program's own, and leaves the mirror
        equal to the source, with no temporary copy anywhere in the store."""
        run = self.clean_backup()
        self.assertFalse([line for line in run.lines if "tessaleaf-tmp" in line], run.describe())
        mirror = mirror_name_of(run)
        self.assertMirrors(mirror)
        self.assertEqual(files_named_like_temporary_copies(self.destination), [])
        return run

    def assertVersionsOfBigFile(self, sizes):
        run = self.restore("--versions", "\\big.bin")
        self.assertStatus(run, 0)
        self.assertEqual([line.split(" : ")[1].split(",")[0] for line in run.lines[1:]],
                         ["%d bytes" % size for size in sizes], run.describe())
        listed = self.restore("--versions", "\\" + TEMPORARY)
        self.assertStatus(listed, 1)
        self.assertLines(listed, ["Error : the store holds no version of \\" + TEMPORARY])


class KilledCopyTest(StoreTrustCase):
    """A run killed at the first write of its one copy (a run passes the bytes through itself,
    to hash them, so each piece is one pwrite): the old big.bin has moved into history by then
    (a version is saved by a rename), and its new content was going into a temporary copy."""

    def test_a_run_killed_while_replacing_a_file_keeps_its_version_whole(self):
        reason = strace_reason()
        if reason:
            self.skipTest(reason)
        first = self.first_and_changed()
        # The lock note that marks the run unfinished is the run's first pwrite; with one copy at
        # a time the copy's writes are the run's thread's too (strace counts each thread apart).
        killed = self.backup("--threads", "1", prefix=fault_tools.kill_prefix("pwrite64", 2))
        self.assertNotEqual(killed.status, 0, killed.describe())
        self.assertFalse([line for line in killed.lines if line.startswith("Done in")])
        history = os.path.join(self.destination, "history", stamp_of(first))
        with open(os.path.join(history, "big.bin"), "rb") as file:
            self.assertEqual(file.read(), FIRST)
        self.assertEqual(len(files_named_like_temporary_copies(self.destination)), 1)

        run = self.assertCleanNextRun()
        self.assertNotIn("DELETE \\" + TEMPORARY, run.lines)
        self.assertVersionsOfBigFile([len(SECOND), len(FIRST)])


class LeftoverCopyTest(StoreTrustCase):
    """The leftovers of a killed run as the Windows build leaves them (every copy goes through
    a temporary name there), made by hand so that both builds meet them."""

    def test_leftovers_in_the_mirror_and_in_history_are_removed_and_never_restored(self):
        first = self.first_and_changed()
        mirror = os.path.join(self.destination, mirror_name_of(self.clean_backup()))
        history = os.path.join(self.destination, "history", stamp_of(first))
        make_tree(mirror, {TEMPORARY: "cut off"})
        make_tree(history, {TEMPORARY: "cut off"})
        # The store as a killed run leaves it: marked as changed by a run that did not finish.
        with open(os.path.join(self.destination, store_layout.LOCK_FILE), "w") as lock:
            lock.write("unfinished run started at 0\n")

        target = self.path("restored")
        restored = self.restore("--to", harness.program_path(target), "--as-of",
                                stamp_of(first))
        self.assertStatus(restored, 0)
        self.assertEqual(harness.read_tree(target), {"big.bin": FIRST, "a.txt": b"a"})

        self.assertCleanNextRun()
        self.assertVersionsOfBigFile([len(SECOND), len(FIRST)])

    def test_a_dry_run_neither_lists_nor_removes_a_leftover(self):
        first = self.first_and_changed()
        make_tree(os.path.join(self.destination, first), {TEMPORARY: "cut off"})
        dry = self.clean_backup("--dry-run")
        self.assertEqual(checks.actions(dry), ["REPLACE \\big.bin"])
        self.assertTrue(os.path.exists(os.path.join(self.destination, first, TEMPORARY)))

    def test_a_user_file_named_like_a_temporary_copy_is_left_out_with_a_line(self):
        make_tree(self.source, {"a.txt": "a", "docs/.a.txt.tessaleaf-tmp": "mine"})
        run = self.backup()
        self.assertStatus(run, 2)
        self.assertIn(checks.skipped_entry("\\docs\\.a.txt.tessaleaf-tmp",
                                           "named like a temporary copy"), run.lines)
        mirror = mirror_name_of(run)
        self.assertMirrors(mirror, leave_out=["docs/.a.txt.tessaleaf-tmp"])


@unittest.skipIf(harness.is_windows_build(),
                 "links are made on the Linux side, where Wine shows them as plain folders")
class LinkInStoreTest(StoreTrustCase):

    def test_links_inside_the_store_are_named_and_never_followed(self):
        make_tree(self.source, {"docs/a.txt": "a", "b.txt": "b"})
        first = self.backup()
        make_tree(self.source, {"b.txt": "b, second"}, BASE_TIME + 60)
        second = self.backup()
        mirror = os.path.join(self.destination, mirror_name_of(second))
        outside = self.path("outside")
        make_tree(outside, {"secret.txt": "not in any backup"})
        # Two links to the folder that holds them: followed, they make an endless tree.
        os.symlink(".", os.path.join(mirror, "docs", "loop1"))
        os.symlink(".", os.path.join(mirror, "docs", "loop2"))
        os.symlink(outside, os.path.join(self.destination, "history",
                                         run_name(first), "elsewhere"))

        shown = harness.shown_path(self.destination)
        inside = "a link inside the store is not followed"
        link_lines = [checks.skipped_link("%s/%s/docs/%s" % (shown, os.path.basename(mirror), name),
                                          inside) for name in ("loop1", "loop2")]
        history_line = checks.skipped_link("%s/history/%s/elsewhere" % (shown, run_name(first)),
                                           inside)

        dry = self.restore("--dry-run", "--to", harness.program_path(self.path("out")))
        self.assertStatus(dry, 2)
        for line in link_lines:
            self.assertIn(line, dry.lines)
        self.assertNotIn(history_line, dry.lines)  # the newest run reads no history folder

        target = self.path("out-first")
        run = self.restore("--to", harness.program_path(target), "--as-of",
                           run_name(first))
        self.assertStatus(run, 2)
        self.assertEqual(sorted(line for line in run.lines if "SKIPPED LINK" in line),
                         sorted(link_lines + [history_line]))
        self.assertEqual(harness.read_tree(target), {"docs": None, "docs/a.txt": b"a",
                                                     "b.txt": b"b"})


class StandardOutputTest(StoreTrustCase):
    """Standard output never holds back the run: a reader that stops reading, or goes away,
    leaves the run, its log and its status as they would be."""

    def many_files(self):
        names = ["%0100d" % i for i in range(2000)]
        make_tree(self.source, {name: "" for name in names})

    def archived_logs(self):
        folder = os.path.join(self.destination, "logs")
        if not os.path.isdir(folder):
            return []
        return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]

    def test_a_reader_that_goes_away_stops_nothing(self):
        self.many_files()
        # As `tessaleaf ... | head -3` runs it.
        process = harness.start_program(
            harness.program_path(self.source), harness.program_path(self.destination),
            env={"TMPDIR": self.temporary}, stderr=subprocess.DEVNULL)
        for _ in range(3):
            process.stdout.readline()
        process.stdout.close()
        status = process.wait(timeout=harness.RUN_TIMEOUT_SECONDS)
        self.assertEqual(status, 0)
        [log] = self.archived_logs()
        with open(log, "rb") as file:
            lines = harness.normalise_line_ends(file.read()).decode(
                harness.console_encoding()).splitlines()
        self.assertEqual(len([line for line in lines if line.startswith("ADD ")]), 2000)
        self.assertRegex(lines[-1], r"^Done in ")
        mirror = [name for name in os.listdir(self.destination) if name.startswith("latest_")]
        self.assertMirrors(mirror[0])

    def test_a_stopped_reader_holds_back_neither_the_run_nor_its_log(self):
        self.many_files()
        held = harness.HeldRun([harness.program_path(self.source),
                                harness.program_path(self.destination)])
        self.addCleanup(held.close)
        # The whole run, its log archived, while its output waits in the pipe.
        deadline = time.monotonic() + harness.RUN_TIMEOUT_SECONDS
        archived = b""
        while time.monotonic() < deadline:
            logs = self.archived_logs()
            if logs:
                with open(logs[0], "rb") as file:
                    archived = file.read()
                if b"Done in " in archived:
                    break
            time.sleep(0.05)
        self.assertIn(b"Done in ", archived)
        self.assertIsNone(held.process.poll(), "the run ended with its output unread")
        run = held.finish()
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, archived)


if __name__ == "__main__":
    harness.main()
