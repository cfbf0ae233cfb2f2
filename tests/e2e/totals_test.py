"""A run's last lines tell what it did and whether the backup is good: the "Totals : " line (the
mirror's entries added, replaced and deleted, the files and bytes copied, the versions saved; a
dry run's what a real run would do), then the "Failures : " line with the exit status, then
"Done in". Both are in the run's archived log as they were printed (Windows-1252 and CR LF in
the Windows build's log), and the record's "totals" line holds the same counts.
"""

import os

import backup_checks as checks
import harness
from harness import make_tree
from store_layout import record_fields, run_name

# 5,120 bytes in five files: two of 1,000, one of 1,048, one of 2,048, one of 24.
FIRST_TREE = {
    "lib/a.txt": "a" * 1000,
    "lib/b.txt": "b" * 1000,
    "lib/c.txt": "c" * 1048,
    "share/x.bin": "x" * 2048,
    "top.txt": "t" * 24,
}
# A name only the program's own temporary copies have: left out, and a failure.
TEMPORARY_NAME = ".top.txt" + ".tessaleaf-tmp"


def change_tree(source):
    """One file rewritten (100 bytes), one deleted, one added (50 bytes)."""
    make_tree(source, {"top.txt": "T" * 100, "new.txt": "n" * 50})
    os.remove(os.path.join(source, "lib", "b.txt"))


class TotalsTest(checks.BackupTestCase):
    def run_case(self, prepare, options, status, totals, failures):
        """A first backup (unless `prepare` says otherwise: it gets the test case and makes the
        source, and any runs before the one checked), then the run checked with `options`."""
        prepare(self)
        run = self.backup(*options)
        self.assertStatus(run, status)
        self.assertEqual(run.lines[-3:-1], [totals, failures], run.describe())
        self.assertTrue(run.lines[-1].startswith("Done in "), run.describe())
        return run

    def test_the_totals_of_each_kind_of_run(self):
        def first(case):
            make_tree(case.source, FIRST_TREE)

        def changed(case):
            first(case)
            case.backed_up()
            harness.wait_for_next_second()
            change_tree(case.source)

        def unchanged(case):
            first(case)
            case.backed_up()
            harness.wait_for_next_second()

        def named_like_a_temporary_copy(case):
            unchanged(case)
            make_tree(case.source, {TEMPORARY_NAME: "t"})

        def many_files(case):
            make_tree(case.source, {"many/f%04d" % n: "" for n in range(1000)})

        # Each case: its name, how it is made, the options of the run checked, its status, its
        # two lines, and the counts of its record's "totals" line (none for a dry run, which
        # keeps no record).
        cases = [
            ("first backup", first, (), 0,
             "Totals : 3 added, 0 replaced, 0 deleted; 5 files copied (5.0 KB); 0 versions saved",
             "Failures : none (exit status 0)", ["3", "0", "0", "5", "5120", "0", "0"]),
            ("changes", changed, (), 0,
             "Totals : 1 added, 1 replaced, 1 deleted; 2 files copied (150 B); 2 versions saved",
             "Failures : none (exit status 0)", ["1", "1", "1", "2", "150", "2", "0"]),
            ("dry run of the changes", changed, ("--dry-run",), 0,
             "Totals : 1 to add, 1 to replace, 1 to delete; 2 files to copy (150 B); "
             "2 versions to save",
             "Failures : none (exit status 0)", None),
            ("nothing changed", unchanged, (), 0,
             "Totals : 0 added, 0 replaced, 0 deleted; 0 files copied (0 B); 0 versions saved",
             "Failures : none (exit status 0)", ["0", "0", "0", "0", "0", "0", "0"]),
            ("a file left out as a temporary copy", named_like_a_temporary_copy, (), 2,
             "Totals : 0 added, 0 replaced, 0 deleted; 0 files copied (0 B); 0 versions saved",
             "Failures : 1, which the next run tries again (exit status 2)",
             ["0", "0", "0", "0", "0", "0", "1"]),
            ("a thousand files", many_files, (), 0,
             "Totals : 1 added, 0 replaced, 0 deleted; 1,000 files copied (0 B); "
             "0 versions saved",
             "Failures : none (exit status 0)", ["1", "0", "0", "1000", "0", "0", "0"]),
        ]
        for name, prepare, options, status, totals, failures, recorded in cases:
            with self.subTest(name):
                self.fresh(name)
                run = self.run_case(prepare, options, status, totals, failures)
                if recorded is None:
                    continue
                stamp = run_name(run)
                # The log holds the lines byte for byte as printed, in the platform's format.
                self.assertLogArchived(run, stamp)
                counts = record_fields(self.destination, stamp, "totals")
                self.assertEqual([fields[1:8] for fields in counts], [recorded])


if __name__ == "__main__":
    harness.main()
