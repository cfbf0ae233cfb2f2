"""A run killed at any moment loses nothing, and the next run finishes its work.

The program is killed just before each call of each system call through which it changes
anything on disk (strace counts the calls of each thread; the run is killed at the N-th call of
one of them, before that call does anything), and also at random moments. After each killed
run, one clean run: it must succeed, and then the mirror equals the source, every version the
mirror ever held is in the mirror or in a history folder, nothing outside was touched, and
every run the store lists is restored exactly as its mirror stood, or refused with its reason,
with --verify finding nothing wrong.

CI sweeps a sample of the kill points (the first and last five calls of each system call and
every seventh in between); TESSALEAF_FULL_SWEEP=1 sweeps them all and kills at more random
moments. TESSALEAF_KILL_SEED repeats the random moments of an earlier run.
"""

import concurrent.futures
import os
import random
import shutil
import signal
import sys
import tempfile
import time

import fault_tools
import harness
from harness import BASE_TIME, make_tree, remove_entry, wait_for_next_second

FULL_SWEEP = os.environ.get("TESSALEAF_FULL_SWEEP") == "1"
PARALLEL_TRIALS = 3  # trials mostly wait for the next second (a run's name), not for a core

KILLED = -signal.SIGKILL


# The first state of the source, and what changes in it before the run that is killed: files
# added, changed (content and size; same size with a new time), removed, a folder added and one
# removed, a file that becomes a folder and a folder that becomes a file.
FIRST_STATE = {
    "keep/same.txt": "never changes",
    "keep/changed.txt": "first version",
    "keep/touched.txt": "1111",
    "gone.txt": "removed before the second run",
    "gone-folder/a.txt": "a",
    "gone-folder/sub/b.txt": "b",
    "turns/into-folder": "a file first",
    "turns/into-file/inside.txt": "a folder first",
    "big.bin": bytes(range(256)) * 800,
    "deep/a/b/c/d.txt": "deep and unchanged",
    "empty-folder": None,
}


def change_source(source):
    for relative in ("gone.txt", "gone-folder", "turns/into-folder", "turns/into-file"):
        remove_entry(source, relative)
    make_tree(source, {
        "keep/changed.txt": "the second version, longer",
        "keep/touched.txt": "2222",
        "turns/into-folder/inner.txt": "a folder now",
        "turns/into-file": "a file now",
        "big.bin": bytes(range(255, -1, -1)) * 900,
        "new.txt": "added",
        "added-folder/one.txt": "one",
        "added-folder/two/three.txt": "three",
    }, BASE_TIME + 3600)


def sample(first, last):
    """The calls first..last that CI kills at."""
    return [n for n in range(first, last + 1)
            if n < first + 5 or n > last - 5 or (n - first) % 7 == 6]


class Sweep:
    """Kill points of one kind of run, swept in copies of a template folder."""

    def __init__(self, test, template, options=(), leave_out=()):
        self.test = test
        self.template = template  # a Backups root: the store and source just before the run
        self.options = tuple(options)  # of every run, paths relative to the Backups root
        self.leave_out = tuple(leave_out)  # source entries the rules keep out of the mirror
        self.trials = tempfile.mkdtemp(prefix="tessaleaf-e2e-trials-")
        test.addCleanup(shutil.rmtree, self.trials, ignore_errors=True)

    def copy(self, name):
        root = os.path.join(self.trials, name)
        shutil.copytree(self.template, root, symlinks=True)
        trial = fault_tools.Backups(root, existing=True)
        trial.start_watch()
        return trial

    def count_points(self):
        """{syscall: (first, last) call to kill at} of a run that is not killed (see
        fault_tools.count_syscalls); that run must succeed and lose nothing."""
        trial = self.copy("counting")
        trace = trial.trace_file("count")
        run = trial.backup(*self.options, prefix=fault_tools.counting_prefix(trace))
        self.test.assertEqual(run.status, 0, run.describe())
        self.test.assertEqual(trial.problems(leave_out=self.leave_out), [])
        return fault_tools.count_syscalls(trace)

    def trial(self, syscall, count):
        """Kills one run at the count-th call of syscall, then runs clean; returns whether the
        kill happened and what went wrong."""
        trial = self.copy("kill-%s-%d" % (syscall, count))
        problems = ["the trial did not finish"]
        try:
            killed = trial.backup(*self.options, prefix=fault_tools.kill_prefix(syscall, count))
            problems = []
            if killed.status not in (KILLED, 0):
                problems.append("the killed run ended with %d\n%s" % (killed.status,
                                                                      killed.describe()))
            clean = trial.backup(*self.options)
            if clean.status != 0:
                problems.append("the clean run after it failed\n" + clean.describe())
            problems += trial.problems(leave_out=self.leave_out)
            problems += trial.restore_problems()
            if killed.status == KILLED:
                problems += fault_tools.manifest.report_problems(killed)
            return killed.status == KILLED, ["killed at %s #%d: %s" % (syscall, count, problem)
                                             for problem in problems]
        finally:
            trial.close()
            if not problems:
                shutil.rmtree(trial.root, ignore_errors=True)

    def run(self, points):
        problems = []
        killed = 0
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_TRIALS) as pool:
            for was_killed, found in pool.map(lambda point: self.trial(*point), points):
                killed += was_killed
                problems += found
        return killed, problems


def calls_around_mirror_rename(trace_file):
    """From a counting trace, the kill points (syscall, count) of the main thread's call that
    creates the run's record, of the mirror's rename and of the next call after it."""
    calls = fault_tools.main_thread_calls(trace_file)
    record = [(syscall, count) for syscall, count, arguments in calls
              if syscall.startswith("open") and '.record"' in arguments and "O_CREAT" in arguments]
    renames = [index for index, (syscall, _, arguments) in enumerate(calls)
               if syscall.startswith("rename") and arguments.count("latest_") == 2]
    assert len(record) == 1 and renames, calls
    return {"the record's creation": record[0], "the mirror's rename": calls[renames[0]][:2],
            "the call after the mirror's rename": calls[renames[0] + 1][:2]}


class KilledRunTest(fault_tools.FaultTestCase):
    TOOLS = ("strace",)

    def template(self, first_run_done):
        """A Backups folder with the source in its second state, and a store that holds the
        first state when `first_run_done`, or nothing."""
        make_tree(self.source, FIRST_STATE)
        if first_run_done:
            self.clean_backup()
        change_source(self.source)
        return self.b.root

    def sweep(self, first_run_done, sweep=None):
        sweep = sweep or Sweep(self, self.template(first_run_done))
        counts = sweep.count_points()
        points = [(syscall, n) for syscall, (first, last) in sorted(counts.items())
                  for n in (range(first, last + 1) if FULL_SWEEP else sample(first, last))]
        calls = sum(last - first + 1 for first, last in counts.values())
        killed, problems = sweep.run(points)
        print("\n%s: %d kill points swept (%s of %d calls: %s), %d killed the run; "
              "(a) to (d) held in every one: %s" % (
                  self._testMethodName, len(points), "all" if FULL_SWEEP else "a sample",
                  calls, counts, killed, not problems), file=sys.stderr)
        self.assertEqual(problems, [])
        # A sweep whose kills never land proves nothing.
        self.assertGreater(killed, len(points) // 2)

    def test_a_run_that_changes_every_kind_of_entry_killed_at_each_call(self):
        self.sweep(first_run_done=True)

    def test_a_first_run_killed_at_each_call(self):
        self.sweep(first_run_done=False)

    def test_a_run_whose_rules_now_exclude_a_folder_killed_at_each_call(self):
        # The folder leaves the mirror for history in one move, beside the usual changes (a
        # folder deleted, files replaced: each a move, then a copy for a replaced file).
        excluded = {"excluded/%d.txt" % number: "kept out %d" % number for number in range(20)}
        excluded["excluded/sub/deep.txt"] = "deep"
        make_tree(self.source, excluded)
        root = self.template(first_run_done=True)
        with open(os.path.join(root, "rules.txt"), "w") as rules:
            rules.write("\\excluded\\\n")
        self.sweep(True, Sweep(self, root, options=("--exclude", "rules.txt"),
                               leave_out=("excluded",)))

    def test_a_run_that_links_moved_files_killed_at_each_call(self):
        # A folder moved deeper beside the usual changes: its files leave the mirror for
        # history in one move, and the mirror gets each new path as a link to its saved version.
        make_tree(self.source, {"photos/%d.jpg" % number: "photo %d" % number * (number + 1)
                                for number in range(12)})
        make_tree(self.source, {"photos/sub/deep.jpg": "deep"})
        root = self.template(first_run_done=True)
        os.makedirs(os.path.join(self.source, "pictures"))
        os.rename(os.path.join(self.source, "photos"),
                  os.path.join(self.source, "pictures", "2026"))
        self.sweep(True, Sweep(self, root))

    # A run cut off before its record, between its record and the mirror's rename, or right
    # after that rename, with the temporary folder emptied (a reboot after a power cut does
    # that): the store knows the run from its record, made before the rename, and every earlier
    # run restores as it was. A record cut off before its "mirror" line is no run that moved the
    # mirror on unless the store shows the rename.
    def test_a_run_cut_around_the_mirror_rename_leaves_every_earlier_run_restorable(self):
        if not harness.RESTORE_EXECUTABLE:
            self.skipTest("no restore program")
        states = {}
        for number in range(2):
            make_tree(self.source, {"a.txt": "state %d" % number,
                                    "only-%d.txt" % number: "only in %d" % number},
                      BASE_TIME + number)
            if number:
                remove_entry(self.source, "only-0.txt")
            wait_for_next_second()
            states[self.backed_up()] = harness.read_tree(self.source)
        make_tree(self.source, {"a.txt": "state 2", "only-2.txt": "only in 2"}, BASE_TIME + 2)
        sweep = Sweep(self, self.b.root)
        counting = sweep.copy("counting")
        trace = counting.trace_file("count")
        self.assertEqual(counting.backup(prefix=fault_tools.counting_prefix(trace)).status, 0)
        points = calls_around_mirror_rename(trace)
        for number, (point, (syscall, count)) in enumerate(points.items()):
            with self.subTest(killed_at=point):
                trial = sweep.copy("point-%d" % number)
                wait_for_next_second()
                killed = trial.backup(prefix=fault_tools.kill_prefix(syscall, count))
                self.assertEqual(killed.status, KILLED, killed.describe())
                trial.empty_temporary()
                clean = trial.backup()
                self.assertEqual(clean.status, 0, clean.describe())
                for name, state in states.items():
                    target = self.path("restored", "%d-%s" % (number, name))
                    restore = harness.run_restore("--to", harness.program_path(target), "--as-of",
                                                  name, harness.program_path(trial.destination))
                    self.assertEqual(restore.status, 0, restore.describe())
                    self.assertEqual(harness.read_tree(target), state)
                self.assertEqual(trial.problems(), [])
                trial.close()

    def test_runs_killed_at_random_moments_one_after_another(self):
        seed = int(os.environ.get("TESSALEAF_KILL_SEED", time.time_ns() % 1_000_000_007))
        chooser = random.Random(seed)
        # Enough entries that a run lasts long enough to be killed in the middle of things.
        first = dict(FIRST_STATE)
        for folder in range(12):
            for number in range(50):
                first["many/%d/%d.txt" % (folder, number)] = "file %d %d " % (folder, number) * 50
        for number in range(4):
            first["large/%d.bin" % number] = os.urandom(4 << 20)
        make_tree(self.source, first)
        self.assertEqual(self.backup().status, 0)
        change_source(self.source)
        changed = {"many/%d/%d.txt" % (folder, number): "changed %d" % number
                   for folder in range(0, 12, 2) for number in range(0, 50, 3)}
        for number in range(4):
            changed["large/%d.bin" % number] = os.urandom(4 << 20)
        make_tree(self.source, changed, BASE_TIME + 7200)
        for folder in range(1, 12, 3):
            remove_entry(self.source, "many/%d" % folder)
        sweep = Sweep(self, self.b.root)

        timing = sweep.copy("timing")
        wait_for_next_second()
        began = time.monotonic()
        self.assertEqual(timing.backup().status, 0)
        duration = time.monotonic() - began

        trials = 40 if FULL_SWEEP else 8
        kills = landed = 0
        problems = []
        for number in range(trials):
            trial = sweep.copy("random-%d" % number)
            # Up to three runs killed in a row, each at a moment within a whole run's time.
            for _ in range(chooser.randint(1, 3)):
                wait_for_next_second()
                process = trial.start()
                time.sleep(chooser.uniform(0, duration))
                process.send_signal(signal.SIGKILL)
                run = trial.finish(process)
                kills += 1
                landed += run.status == KILLED
            clean = trial.backup()
            if clean.status != 0:
                problems.append("trial %d: the clean run failed\n%s" % (number, clean.describe()))
            problems += ["trial %d: %s" % (number, problem)
                         for problem in trial.problems() + trial.restore_problems()]
            trial.close()
            if not problems:
                shutil.rmtree(trial.root, ignore_errors=True)
        print("\nrandom kills (seed %d): %d trials, %d kills, %d landed before the run ended; "
              "(a) to (c) held in every one: %s" % (seed, trials, kills, landed, not problems),
              file=sys.stderr)
        self.assertEqual(problems, [], "seed %d" % seed)


if __name__ == "__main__":
    harness.main()
