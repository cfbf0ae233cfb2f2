"""A run cut off (Ctrl-C pressed twice, which sends SIGINT twice, or SIGKILL) while it copies a
new folder of big files leaves one file half-written under its real name: on Linux a new file is
written in place. The next run copies that file again without saving it into history (it is no version
of anything the source held), and copies nothing that the cut run's record shows finished: a
file whose hash line a "synced" line follows was whole, and on disk.

Each MiB the program reads waits (strace delay injection), so that copying one file takes
longer than the second between the record's commits while copies go on: each file's hash line
is followed by a "synced" line before the next file begins. The run is cut by a signal that
strace sends on a chosen write of the copies (the program copies a MiB at a time), so the cut
lands inside the same file every time: the cut runs copy one file at a time (`--threads 1`), so
that the writes come in one order. One Ctrl-C alone is no cut: the run finishes the file it
copies and stops before the next. Linux only, with strace.
"""

import os
import signal

import fault_tools
import harness
import manifest
from backup_checks import actions, listed_runs, recopying_line
from harness import make_tree
from store_layout import record_fields, stamp_of

MIB = 1 << 20
FILE_SIZE = 4 * MIB  # four writes of the copy each
READ_DELAY_MICROSECONDS = 350_000  # 1.4 s a file: longer than the second between commits
# The lock file's mark of the run is the run's one write of this kind before its copies.
WRITES_BEFORE_COPIES = 1


def content(number):
    """FILE_SIZE bytes that differ for every `number`."""
    block = bytes((number * 7 + i) % 251 for i in range(4096))
    return block * (FILE_SIZE // len(block))


def cut_prefix(signal_name, write, times=1):
    """Reads slowed down, and `signal_name` sent to the run at its `write`-th copy write and the
    `times` - 1 writes after it."""
    return fault_tools.strace_prefix(
        "/dev/null", "-e", "trace=pread64,pwrite64",
        "-e", "inject=pread64:delay_enter=%d" % READ_DELAY_MICROSECONDS,
        "-e", "inject=pwrite64:signal=%s:when=%d..%d" % (signal_name, write, write + times - 1))


def write_in_file(file_number, chunk):
    """The number of the copy write that writes `chunk` (from 1) of the `file_number`-th file
    copied (from 1)."""
    return WRITES_BEFORE_COPIES + (file_number - 1) * (FILE_SIZE // MIB) + chunk


def proven_finished(records):
    """The paths of the files whose hash line a "synced" line follows, of a record's lines
    (record_fields)."""
    proven, pending = set(), set()
    for fields in records:
        if fields[0] == "hash":
            pending.add(fields[2])
        elif fields[0] == "synced":
            proven |= pending
            pending.clear()
    return proven


def hashed(records):
    return sorted(fields[2] for fields in records if fields[0] == "hash")


class CutCopyTest(fault_tools.FaultTestCase):
    TOOLS = ("strace",)

    def add_files(self, folder, count):
        make_tree(self.source, {"%s/f%d.bin" % (folder, number): content(number)
                                for number in range(1, count + 1)})

    def cut_run(self, signal_number, file_number):
        """A run cut by `signal_number` during the second MiB of the `file_number`-th file it
        copies (SIGINT twice, the second ending the run at once, as a kill does); returns the
        cut run's name and its mirror. One file after the other, so that the n-th write is
        always in the same file."""
        times = 2 if signal_number == signal.SIGINT else 1
        run = self.backup("--threads", "1",
                          prefix=cut_prefix(signal.Signals(signal_number).name[3:],
                                            write_in_file(file_number, 2), times))
        self.assertEqual(run.status, -signal_number, run.describe())
        mirror = self.mirrored()
        return stamp_of(mirror), mirror

    def assertHalfWritten(self, mirror, relative):
        """What the cut left: the file under its real name, cut off."""
        size = os.path.getsize(os.path.join(mirror, *relative.split("/")))
        self.assertTrue(0 < size < FILE_SIZE, "%s holds %d bytes" % (relative, size))

    def assertNothingInHistory(self, folder):
        """No history folder holds anything of `folder`, which only the cut run copied."""
        for history in self.b.store.history_folders():
            held = [path for path in manifest.manifest(history)
                    if path == folder or path.startswith(folder + "/")]
            self.assertEqual(held, [], history)

    def assertOnlyTheRecopy(self, entry, stamp):
        """`--versions` of `entry` lists the mirror's whole copy, made by run `stamp`, alone:
        nothing of the cut run."""
        versions = self.restore("--versions", entry)
        self.assertEqual(versions.status, 0, versions.describe())
        listed = [line for line in versions.lines if not line.startswith("Versions of ")]
        self.assertEqual(len(listed), 1, versions.describe())
        self.assertTrue(listed[0].startswith("%s : %d bytes, " % (stamp, FILE_SIZE)),
                        versions.describe())
        self.assertTrue(listed[0].endswith("latest_%s%s" % (stamp, entry)), versions.describe())

    def assertEveryRunRestores(self, first, first_files, files):
        """The run `first` restores to `first_files`, every later run that can be restored
        restores to `files` (relative path -> bytes), and the cut run is the one run that
        cannot be."""
        runs = self.restore()
        listed = listed_runs(runs)
        restorable = [name for name, reason in listed.items() if reason is None]
        self.assertEqual(len(listed) - len(restorable), 1, runs.describe())
        self.assertEqual(restorable[0], first, runs.describe())
        for number, stamp in enumerate(restorable):
            target = os.path.join(self.b.root, "restored-%d" % number)
            restore = self.restore("--as-of", stamp, "--to", harness.program_path(target))
            self.assertEqual(restore.status, 0, restore.describe())
            expected = first_files if stamp == first else files
            got = {path: data for path, data in harness.read_tree(target).items()
                   if data is not None}
            self.assertEqual(sorted(got), sorted(expected), stamp)
            for path, data in expected.items():
                self.assertTrue(got[path] == data, "%s of %s differs" % (path, stamp))

    def test_a_run_cut_while_it_copies_a_new_folder(self):
        for signal_number in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=signal_number.name):
                self.fresh(signal_number.name)
                make_tree(self.source, {"keep.txt": "kept"})
                first = self.backed_up()
                self.add_files("new", 5)

                cut, mirror = self.cut_run(signal_number, 4)
                self.assertHalfWritten(mirror, "new/f4.bin")
                self.assertEqual(proven_finished(record_fields(self.destination, cut)),
                                 {"\\new\\f1.bin", "\\new\\f2.bin", "\\new\\f3.bin"})

                after = self.clean_backup()
                self.assertIn(recopying_line(cut, 1), after.lines)
                self.assertEqual(actions(after), ["ADD \\new\\f5.bin", "REPLACE \\new\\f4.bin"])
                stamp = stamp_of(self.mirrored())
                # The re-copy is an action of this run whose hash is recorded, with no SAVE.
                records = record_fields(self.destination, stamp)
                self.assertEqual(hashed(records), ["\\new\\f4.bin", "\\new\\f5.bin"])
                self.assertFalse([fields for fields in records if "SAVE" in fields])
                self.assertNothingInHistory("new")
                self.assertOnlyTheRecopy("\\new\\f4.bin", stamp)
                self.assertNothingLost()

                self.assertEqual(actions(self.clean_backup()), [])
                files = {path: data for path, data in harness.read_tree(self.source).items()
                         if data is not None}
                self.assertEveryRunRestores(first,
                                            {"keep.txt": b"kept"}, files)

    def test_one_ctrl_c_finishes_the_file_being_copied_and_leaves_nothing_to_copy_again(self):
        make_tree(self.source, {"keep.txt": "kept"})
        self.backed_up()
        self.add_files("new", 5)
        run = self.backup("--threads", "1", prefix=cut_prefix("INT", write_in_file(4, 2)))
        self.assertEqual(run.status, 130, run.describe())
        self.assertEqual(run.lines[-1], "Interrupted : the run stopped after 0 of 1 change to the "
                         "mirror (4 of 5 files copied); the next run finishes the backup")
        stopped = stamp_of(self.mirrored())
        self.assertEqual(proven_finished(record_fields(self.destination, stopped)),
                         {"\\new\\f%d.bin" % number for number in range(1, 5)})
        self.assertEqual(sorted(os.listdir(os.path.join(self.mirrored(), "new"))),
                         ["f%d.bin" % number for number in range(1, 5)])
        after = self.clean_backup()
        self.assertEqual(actions(after), ["ADD \\new\\f5.bin"])
        self.assertFalse([line for line in after.lines if line.startswith("Interrupted run")])
        self.assertNothingLost()

    def test_a_first_backup_cut_near_its_end_copies_again_only_what_it_left_unfinished(self):
        self.add_files("data", 6)
        cut, mirror = self.cut_run(signal.SIGINT, 5)
        self.assertHalfWritten(mirror, "data/f5.bin")
        self.assertEqual(len(proven_finished(record_fields(self.destination, cut))), 4)

        after = self.clean_backup()
        self.assertIn(recopying_line(cut, 1), after.lines)
        self.assertEqual(actions(after), ["ADD \\data\\f6.bin", "REPLACE \\data\\f5.bin"])
        stamp = stamp_of(self.mirrored())
        self.assertEqual(hashed(record_fields(self.destination, stamp)),
                         ["\\data\\f5.bin", "\\data\\f6.bin"])
        self.assertNothingInHistory("data")
        self.assertOnlyTheRecopy("\\data\\f5.bin", stamp)
        self.assertNothingLost()


if __name__ == "__main__":
    harness.main()
