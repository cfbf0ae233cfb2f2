"""Restore reads each run's record, kept in the store's .tessaleaf\\runs folder: exact names and
each failure on its own entry, whatever became of the run's log.

- A run whose archived log is lost leaves the runs before it restorable.
- One unreadable file in a new folder: the other files of the folder come back, the failed one
  is named.
- A name with a literal "?" is not taken for a name the log could not show (Linux: Windows
  names hold no "?")."""

import os
import re
import shutil

import fault_tools
import harness
from harness import ProgramTestCase, make_tree, program_path, read_tree, run_program, run_restore

BASE = 1_700_000_000


def run_name(run):
    for line in run.lines:
        if line.startswith("Destination sub-folder : latest_"):
            return line[len("Destination sub-folder : latest_"):]
    raise AssertionError("no mirror name in\n" + run.describe())


class LostLogTest(ProgramTestCase):

    def test_a_run_whose_log_was_lost_leaves_earlier_runs_restorable(self):
        source, store = self.path("source"), self.path("store")
        os.mkdir(store)
        make_tree(source, {"a.txt": "first"})
        harness.set_mtime(os.path.join(source, "a.txt"), BASE)
        first = run_program(program_path(source), program_path(store))
        self.assertStatus(first, 0)
        make_tree(source, {"a.txt": "second version", "b.txt": "added"})
        harness.set_mtime(os.path.join(source, "a.txt"), BASE + 60)
        second = run_program(program_path(source), program_path(store))
        self.assertStatus(second, 0)
        # A reboot that empties the temporary folder, a full disk when archiving: the log of
        # the second run never reaches the store.
        os.remove(os.path.join(store, "logs", "log_%s.txt" % run_name(second)))

        target = self.path("out")
        run = run_restore("--to", program_path(target), "--as-of", run_name(first),
                          program_path(store))
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(target), {"a.txt": b"first"})
        run = run_restore("--to", program_path(self.path("newest")), program_path(store))
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(self.path("newest")),
                         {"a.txt": b"second version", "b.txt": b"added"})

        # Without records (as older builds left the store), the lost log still stops it.
        shutil.rmtree(os.path.join(store, ".tessaleaf"))
        run = run_restore("--to", program_path(self.path("old")), "--as-of", run_name(first),
                          program_path(store))
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : cannot restore as of %s : run %s left no record or "
                               "archived log, so what it added is unknown; no run can be "
                               "restored" % (run_name(first), run_name(second))])


@fault_tools.skip_unless_linux
class FailedEntryTest(fault_tools.NobodyTestCase):
    """Runs as the user nobody, whom a file's permissions stop."""

    def locked(self, relative):
        path = os.path.join(self.b.source, *relative.split("/"))
        os.chmod(path, 0)
        self.addCleanup(lambda: os.path.exists(path) and os.chmod(path, 0o644))

    def restore(self, *arguments):
        return run_restore(*arguments, program_path(self.b.destination))

    def test_one_failed_file_in_a_new_folder_leaves_the_rest_of_the_folder_restorable(self):
        make_tree(self.b.source, {"old.txt": "old"})
        self.assertEqual(self.backup_as_nobody().status, 0)
        photos = {"photos/%d.jpg" % n: "photo %d" % n for n in range(1, 5)}
        make_tree(self.b.source, dict(photos, **{"photos/deep/bad.jpg": "unreadable"}))
        self.nobody.hand_over(self.b.source)
        self.locked("photos/deep/bad.jpg")
        run = self.backup_as_nobody()
        self.assertEqual(run.status, 2, run.describe())
        self.assertIn(r"   COPY ERROR : \photos\deep\bad.jpg : Permission denied", run.lines)

        target = self.path("out")
        restored = self.restore("--to", program_path(target))
        self.assertStatus(restored, 2)
        self.assertIn(r"   NOT BACKED UP : \photos\deep\bad.jpg : run %s could not copy it"
                      % run_name(run), restored.lines)
        self.assertEqual(read_tree(target),
                         dict({"old.txt": b"old", "photos": None, "photos/deep": None},
                              **{path: text.encode() for path, text in photos.items()}))

    def test_a_name_with_a_question_mark_is_not_taken_for_a_name_the_log_could_not_show(self):
        make_tree(self.b.source, {"a?b": "literal question mark"})
        first = self.backup_as_nobody()
        self.assertEqual(first.status, 0, first.describe())
        make_tree(self.b.source, {"a\x01b": "control character"})
        self.nobody.hand_over(self.b.source)
        self.locked("a\x01b")
        second = self.backup_as_nobody()
        self.assertEqual(second.status, 2, second.describe())
        # The log shows both names alike.
        self.assertIn(r"ADD \a?b", second.lines)

        target = self.path("out")
        restored = self.restore("--to", program_path(target), "--as-of", run_name(first))
        self.assertStatus(restored, 0)
        self.assertEqual(read_tree(target), {"a?b": b"literal question mark"})


@fault_tools.skip_unless_linux
class KilledRunTest(fault_tools.FaultTestCase):
    """Runs killed (strace injects SIGKILL) at several moments of saving and updating the
    mirror, their temporary logs lost with them: the next run brings the mirror in line, copying
    again what the killed run may have left cut off, and the run before the killed one restores
    exactly."""

    def test_a_killed_run_whose_log_is_lost_leaves_the_run_before_it_restorable(self):
        reason = fault_tools.tool_missing_reason("strace")
        if reason:
            self.skipTest(reason)
        for point in (12, 20, 28, 36, 40, 44, 50, 56, 62):
            with self.subTest(killed_at_openat=point):
                b = self.fresh("killed-at-%d" % point)
                make_tree(b.source, {"a.txt": "first", "docs/b.txt": "kept"})
                first = b.backup()
                self.assertEqual(first.status, 0, first.describe())
                make_tree(b.source, dict({"a.txt": "second version"},
                                         **{"new/f%02d.bin" % n: "x" * 100_000 * (n + 1)
                                            for n in range(6)},
                                         **{"g%02d.bin" % n: "y" * 50_000 for n in range(8)}))
                os.remove(os.path.join(b.source, "docs", "b.txt"))
                killed = b.backup(prefix=fault_tools.kill_prefix("openat", point))
                self.assertNotEqual(killed.status, 0, killed.describe())
                shutil.rmtree(b.temporary)
                os.makedirs(b.temporary)
                os.chmod(b.temporary, 0o1777)
                settled = self.clean_backup()
                self.assertNothingLost()

                target = self.path("out-%d" % point)
                run = run_restore("--to", program_path(target), "--as-of", run_name(first),
                                  program_path(b.destination))
                self.assertStatus(run, 0)
                self.assertEqual(read_tree(target), {"a.txt": b"first", "docs": None,
                                                     "docs/b.txt": b"kept"})
                self.assertNotIn("Interrupted run", " ".join(settled.lines[:1]))


if __name__ == "__main__":
    harness.main()
