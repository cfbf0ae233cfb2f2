"""Which run a restore or a verification takes: the newest that can be restored, also when the
newest backup was cut off (Ctrl-C, a disk that died in the middle), with one line naming the
run taken and why each newer one was passed over; a run named exactly that cannot be restored
is refused, naming the newest run before it that can be.

A run cut off is made by hand, as a kill leaves it: its record without its end, no archived
log."""

import os
import time

import backup_checks as checks
import harness
import store_layout
from harness import SECONDS, make_tree, pattern, program_path, read_tree


def restore_lines(entry, run, target, files, note=None):
    """The lines of a restore of `entry` as of `run` into `target` that wrote `files` files in
    the top folder, after the line `note` when given."""
    return ([note] if note else []) + [
        "Restoring %s as of %s into \"%s\"" % (entry, run, harness.shown_path(target)),
        pattern(r"Reading the store\.\.\. %ss" % SECONDS),
        "Restored %d file%s and 0 folders" % (files, "" if files == 1 else "s"),
        checks.DONE,
    ]


def verify_lines(run, store, files, note=None):
    return ([note] if note else []) + [
        "Verifying \\ as of %s in \"%s\"" % (run, harness.shown_path(store)),
        pattern(r"Checked %d files? \(\d+ bytes\) : 0 damaged, 0 missing, 0 unchecked" % files),
        checks.DONE,
    ]


class CutOffRunTest(checks.BackupTestCase):

    def cut_off(self, run):
        """Makes run `run` look killed part-way: its record loses its end, its log is gone."""
        checks.cut_off_record(self.destination, run, set())
        os.remove(store_layout.log_path(self.destination, run))

    def three_runs_the_last_cut_off(self):
        make_tree(self.source, {"a.txt": "first"}, 1_600_000_000)
        first = self.backed_up()
        make_tree(self.source, {"a.txt": "second", "b.txt": "added"}, 1_600_000_100)
        second = self.backed_up()
        make_tree(self.source, {"a.txt": "third"}, 1_600_000_200)
        third = self.backed_up()
        self.cut_off(third)
        return first, second, third

    def test_the_newest_run_that_can_be_restored_is_taken_and_the_newer_one_named(self):
        first, second, third = self.three_runs_the_last_cut_off()
        store_before = harness.read_tree_with_times(self.destination)
        passed = ("Newest run that can be restored : %s (run %s cannot be restored : it did not "
                  "finish)" % (second, third))
        refused = ("Error : cannot restore as of %s : it did not finish; the newest run before it "
                   "that can be restored is %s" % (third, second))
        day = time.strftime("%Y-%m-%d", time.localtime(store_layout.stamp_seconds(third)))
        day_end = time.strftime("%Y-%m-%dT%H%M%S%z", time.localtime(time.mktime(
            time.strptime(day + " 23:59:59", "%Y-%m-%d %H:%M:%S"))))
        target = self.path("out")
        second_tree = {"a.txt": b"second", "b.txt": b"added"}
        # (arguments before the store, lines, status, target's tree after; None: no target)
        cases = [
            (["--to", target], restore_lines("\\", second, target, 2, passed), 0, second_tree),
            (["--to", target, "--entry", "\\b.txt"],
             restore_lines("\\b.txt", second, target, 1, passed), 0, {"b.txt": b"added"}),
            (["--verify"], verify_lines(second, self.destination, 2, passed), 0, None),
            (["--to", target, "--as-of", third], [refused], 1, None),
            (["--verify", "--as-of", third], [refused], 1, None),
            (["--to", target, "--before", third], restore_lines("\\", second, target, 2), 0,
             second_tree),
            (["--to", target, "--as-of", first], restore_lines("\\", first, target, 1), 0,
             {"a.txt": b"first"}),
            # The state on the day of the cut: the run before it, as the disk died that day.
            (["--to", target, "--as-of", day], restore_lines(
                "\\", second, target, 2, "Newest run that can be restored as of %s : %s (run %s "
                "cannot be restored : it did not finish)" % (day_end, second, third)), 0,
             second_tree),
            ([], [
                "%s : backup, log archived, completed, ADD 1, REPLACE 0, DELETE 0, can be "
                "restored" % first,
                "%s : backup, log archived, completed, ADD 1, REPLACE 1, DELETE 0, can be "
                "restored" % second,
                "%s : backup, log lost, record kept, did not finish, ADD 0, REPLACE 1, DELETE 0, "
                "cannot be restored : it did not finish" % third,
                "Newest run that can be restored : " + second,
                "Oldest run that can be restored : " + first,
            ], 0, None),
        ]
        for arguments, lines, status, tree in cases:
            with self.subTest(arguments=arguments):
                if os.path.exists(target):
                    harness.remove_tree(target)
                typed = [program_path(a) if a == target else a for a in arguments]
                run = self.restore(*typed)
                self.assertStatus(run, status)
                self.assertLines(run, lines)
                if tree is None:
                    self.assertFalse(os.path.exists(target))
                else:
                    self.assertEqual(read_tree(target), tree)
                self.assertEqual(harness.read_tree_with_times(self.destination), store_before)

    def test_every_run_passed_over_is_named_and_none_left_is_refused(self):
        first, second, third = self.three_runs_the_last_cut_off()
        make_tree(self.source, {"a.txt": "fourth"}, 1_600_000_300)
        fourth = self.backed_up()
        self.cut_off(fourth)
        run = self.restore("--to", program_path(self.path("out")))
        self.assertStatus(run, 0)
        self.assertEqual(run.lines[0], "Newest run that can be restored : %s (run %s cannot be "
                         "restored : it did not finish; run %s cannot be restored : it did not "
                         "finish)" % (second, fourth, third))
        self.assertEqual(read_tree(self.path("out")), {"a.txt": b"second", "b.txt": b"added"})

        # A store whose only run was cut off has nothing to give.
        self.fresh("alone")
        make_tree(self.source, {"a.txt": "only"})
        only = self.backed_up()
        self.cut_off(only)
        for arguments in (["--to", program_path(self.path("alone", "out"))], ["--verify"]):
            with self.subTest(arguments=arguments):
                run = self.restore(*arguments)
                self.assertStatus(run, 1)
                self.assertLines(run, ["Error : cannot restore as of %s : it did not finish; no "
                                       "run can be restored" % only])
        self.assertFalse(os.path.exists(self.path("alone", "out")))


if __name__ == "__main__":
    harness.main()
