"""Restore reads each run's record, kept in the store's .tessaleaf\\runs folder: exact names and
each failure on its own entry, whatever became of the run's log.

- A run whose archived log is lost leaves the runs before it restorable.
- One unreadable file in a new folder: the other files of the folder come back, the failed one
  is named.
- A name with a literal "?" is not taken for a name the log could not show (Linux: Windows
  names hold no "?")."""

import os
import shutil

import backup_checks as checks
import fault_tools
import harness
import store_layout
from harness import BASE_TIME, make_tree, program_path, read_tree
from other_user import Unprivileged
from store_layout import run_name


class LostLogTest(checks.BackupTestCase):

    def test_a_run_whose_log_was_lost_leaves_earlier_runs_restorable(self):
        make_tree(self.source, {"a.txt": "first"})
        first = self.backed_up()
        make_tree(self.source, {"a.txt": "second version", "b.txt": "added"}, BASE_TIME + 60)
        second = self.backed_up()
        # A reboot that empties the temporary folder, a full disk when archiving: the log of
        # the second run never reaches the store.
        os.remove(store_layout.log_path(self.destination, second))

        target = self.path("out")
        run = self.restore("--to", program_path(target), "--as-of", first)
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(target), {"a.txt": b"first"})
        run = self.restore("--to", program_path(self.path("newest")))
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(self.path("newest")),
                         {"a.txt": b"second version", "b.txt": b"added"})

        # Without records (as older builds left the store), the lost log still stops it.
        shutil.rmtree(os.path.join(self.destination, store_layout.OWN_FOLDER))
        run = self.restore("--to", program_path(self.path("old")), "--as-of", first)
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : cannot restore as of %s : run %s left no record or "
                               "archived log, so what it added is unknown; no run can be "
                               "restored" % (first, second)])


class FailedEntryTest(Unprivileged, fault_tools.FaultTestCase):
    """Runs as the user nobody, whom a file's permissions stop."""

    ONLY_AS_NOBODY = True

    def test_one_failed_file_in_a_new_folder_leaves_the_rest_of_the_folder_restorable(self):
        make_tree(self.source, {"old.txt": "old"})
        self.clean_backup()
        photos = {"photos/%d.jpg" % n: "photo %d" % n for n in range(1, 5)}
        make_tree(self.source, dict(photos, **{"photos/deep/bad.jpg": "unreadable"}))
        self.lock_out(os.path.join(self.source, "photos", "deep", "bad.jpg"))
        run = self.backup()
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
        make_tree(self.source, {"a?b": "literal question mark"})
        first = self.clean_backup()
        make_tree(self.source, {"a\x01b": "control character"})
        self.lock_out(os.path.join(self.source, "a\x01b"))
        second = self.backup()
        self.assertEqual(second.status, 2, second.describe())
        # The log shows both names alike.
        self.assertIn(r"ADD \a?b", second.lines)

        target = self.path("out")
        restored = self.restore("--to", program_path(target), "--as-of", run_name(first))
        self.assertStatus(restored, 0)
        self.assertEqual(read_tree(target), {"a?b": b"literal question mark"})


class KilledRunTest(fault_tools.FaultTestCase):
    """Runs killed (strace injects SIGKILL) at several moments of saving and updating the
    mirror, their temporary logs lost with them: the next run brings the mirror in line, copying
    again what the killed run may have left cut off, and the run before the killed one restores
    exactly."""

    TOOLS = ("strace",)

    def test_a_killed_run_whose_log_is_lost_leaves_the_run_before_it_restorable(self):
        for point in (12, 20, 28, 36, 40, 44, 50, 56, 62):
            with self.subTest(killed_at_openat=point):
                self.fresh("killed-at-%d" % point)
                make_tree(self.source, {"a.txt": "first", "docs/b.txt": "kept"})
                first = self.backed_up()
                make_tree(self.source, dict({"a.txt": "second version"},
                                            **{"new/f%02d.bin" % n: "x" * 100_000 * (n + 1)
                                            for n in range(6)},
                                            **{"g%02d.bin" % n: "y" * 50_000 for n in range(8)}))
                os.remove(os.path.join(self.source, "docs", "b.txt"))
                # One copy at a time: each point is the same moment of the run every time
                # (strace counts each thread's calls apart).
                killed = self.backup("--threads", "1",
                                     prefix=fault_tools.kill_prefix("openat", point))
                self.assertNotEqual(killed.status, 0, killed.describe())
                self.b.empty_temporary()
                settled = self.clean_backup()
                self.assertNothingLost()

                target = self.path("out-%d" % point)
                run = self.restore("--to", program_path(target), "--as-of", first)
                self.assertStatus(run, 0)
                self.assertEqual(read_tree(target), {"a.txt": b"first", "docs": None,
                                                     "docs/b.txt": b"kept"})
                self.assertNotIn("Interrupted run", " ".join(settled.lines[:1]))


if __name__ == "__main__":
    harness.main()
