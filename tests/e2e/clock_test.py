"""Whole runs on a clock that lies: a small library loaded before the C library (LD_PRELOAD)
moves the time that clock_gettime, gettimeofday and time report by a number of seconds, so the
real program reads a wrong clock exactly as it would on a machine with a wrong clock. Built by
the test with the system's C compiler; the test is skipped where there is none. Under Wine the
same library moves the clock of the Wine process that runs the program."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import backup_checks as checks
import fault_tools
import harness

DAY = 24 * 3600
YEAR = 365 * DAY

SHIM_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long long Shift(void) {
  const char* text = getenv("TESSALEAF_TEST_CLOCK_SHIFT");
  return text ? atoll(text) : 0;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*real)(clockid_t, struct timespec*);
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += Shift();
  }
  return result;
}

int gettimeofday(struct timeval* now, void* zone) {
  struct timespec precise;
  (void)zone;
  if (clock_gettime(CLOCK_REALTIME, &precise) != 0) return -1;
  now->tv_sec = precise.tv_sec;
  now->tv_usec = precise.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* out) {
  struct timespec precise;
  clock_gettime(CLOCK_REALTIME, &precise);
  if (out) *out = precise.tv_sec;
  return precise.tv_sec;
}
"""

STAMP = "(" + checks.STAMP + ")"
REPAIR = (r"Warning : the newest run in the store \(%s\) is named more than 30 days after the "
          r"clock \(%s\) and every other run: its clock was ahead, so its entries are renamed %s "
          r"to keep the store's runs in order" % (STAMP, STAMP, STAMP))


def build_shim(folder):
    """The clock-moving library, built into `folder`; None when no C compiler is there."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None or os.name == "nt":
        return None
    source = os.path.join(folder, "clock_shift.c")
    library = os.path.join(folder, "clock_shift.so")
    with open(source, "w") as out:
        out.write(SHIM_SOURCE)
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl"],
                   check=True)
    return library


class MovedClock:
    """For a test case whose runs read a moved clock: the library is built once per class, and
    each test is skipped where it cannot be."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.shim_folder = tempfile.mkdtemp(prefix="tessaleaf-clock-")
        cls.shim = build_shim(cls.shim_folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shim_folder, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if self.shim is None:
            self.skipTest("no C compiler to build the clock-moving library")

    def clock_moved_by(self, shift):
        """The environment of a run whose clock reads `shift` seconds off."""
        return {"LD_PRELOAD": self.shim, "TESSALEAF_TEST_CLOCK_SHIFT": str(shift)}


class WrongClockTest(MovedClock, checks.BackupTestCase):
    def backup_at(self, shift, version):
        """Writes version `version` of a.txt, then one run on a clock `shift` seconds off."""
        checks.make_tree(self.source, {"a.txt": "version %d" % version},
                         seconds=checks.BASE_TIME + version)
        run = self.run_program(harness.program_path(self.source),
                               harness.program_path(self.destination), env=self.shifted(shift))
        self.assertStatus(run, 0)
        return run

    def shifted(self, shift):
        """The environment of a run on a clock `shift` seconds off; the temporary logs that
        killed runs leave stay in the test's folder."""
        temporary = self.path("tmp")
        os.makedirs(temporary, exist_ok=True)
        return dict(self.clock_moved_by(shift), TMPDIR=temporary)

    def killed_at(self, shift, syscall, count):
        """One run on a clock `shift` seconds off, killed on entering its `count`-th call of
        `syscall`, before that call does anything."""
        reason = fault_tools.linux_only_reason() or fault_tools.tool_missing_reason("strace")
        if reason:
            self.skipTest(reason)
        arguments = [harness.program_path(self.source), harness.program_path(self.destination)]
        completed = subprocess.run(
            fault_tools.kill_prefix(syscall, count) + harness.command_for(arguments),
            env=harness.program_environment(self.shifted(shift)), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=harness.RUN_TIMEOUT_SECONDS)
        run = harness.finished_run(arguments, completed)
        self.assertEqual(run.status, -9, run.describe())
        return run

    def assertRestoresAs(self, versions):
        """Every run of `versions` ({run name, or None for the newest: version of a.txt})
        restores as it was, and no restore blames retention."""
        if not harness.RESTORE_EXECUTABLE:
            return
        for name, version in versions.items():
            target = self.path("restored_%s" % name)
            as_of = ["--as-of", name] if name else []
            restore = harness.run_restore("--to", harness.program_path(target), *as_of,
                                          harness.program_path(self.destination))
            self.assertEqual(restore.status, 0, restore.describe())
            self.assertNotIn("retention", restore.stdout.decode(errors="replace"))
            self.assertEqual(harness.read_tree(target), {"a.txt": b"version %d" % version})
            shutil.rmtree(target)

    def names_in(self, folder):
        return sorted(os.listdir(os.path.join(self.destination, folder)))

    def assertNoDeletion(self, run):
        for line in run.lines:
            self.assertFalse(line.startswith("Deleting "), run.describe())

    def test_one_run_far_ahead_costs_no_version_and_the_next_right_clock_mends_the_store(self):
        daily = [checks.stamp_of(checks.mirror_name_of(self.backup_at(-day * DAY, version)))
                 for version, day in enumerate([4, 3, 2, 1])]

        ahead = self.backup_at(75 * YEAR, 4)
        match = re.fullmatch(r"Warning : the clock reads %s, more than 30 days after the newest "
                             r"run in the store \(%s\): retention deletes nothing in this run"
                             % (STAMP, STAMP), ahead.lines[0])
        self.assertIsNotNone(match, ahead.describe())
        wrong = checks.stamp_of(checks.mirror_name_of(ahead))
        self.assertEqual(match.group(1), wrong)
        self.assertEqual(match.group(2), daily[-1])
        self.assertNoDeletion(ahead)
        self.assertEqual(self.names_in("history"), daily)

        right = self.backup_at(0, 5)
        match = re.fullmatch(r"Warning : the newest run in the store \(%s\) is named more than 30 "
                             r"days after the clock \(%s\) and every other run: its clock was "
                             r"ahead, so its entries are renamed %s to keep the store's runs in "
                             r"order" % (STAMP, STAMP, STAMP), right.lines[0])
        self.assertIsNotNone(match, right.describe())
        self.assertEqual(match.group(1), wrong)
        now = checks.stamp_of(checks.mirror_name_of(right))
        self.assertEqual(match.group(2), now)
        renamed = match.group(3)
        self.assertEqual(checks.stamp_seconds(renamed), checks.stamp_seconds(now) - 1)
        self.assertNoDeletion(right)
        runs = daily + [renamed]
        self.assertStoreHolds("latest_" + now, history=runs, logs=runs + [now])
        for version, name in enumerate(runs):
            self.assertHistory(name, {"a.txt": (b"version %d" % version,
                                                (checks.BASE_TIME + version) * 10**7)})

        # Every run restores as it was, the renamed one included: the names are in the order
        # of the runs again.
        if harness.RESTORE_EXECUTABLE:
            for version, name in enumerate(runs + [now]):
                target = self.path("restored_%d" % version)
                restore = harness.run_restore("--to", harness.program_path(target), "--as-of",
                                              name, harness.program_path(self.destination))
                self.assertEqual(restore.status, 0, restore.describe())
                self.assertEqual(harness.read_tree(target), {"a.txt": b"version %d" % version})

        # The next runs are named by their own clock, and retention works again: 45 days on,
        # every history folder older than the run of 20 days on has aged out, by the order of
        # the runs.
        later = self.backup_at(20 * DAY, 6)
        middle = checks.stamp_of(checks.mirror_name_of(later))
        self.assertEqual(later.lines[0], "Destination sub-folder : latest_" + middle)
        self.assertNoDeletion(later)
        latest = self.backup_at(45 * DAY, 7)
        deleted = [line[len("Deleting "):] for line in latest.lines
                   if line.startswith("Deleting ")]
        self.assertEqual(deleted, runs, latest.describe())
        self.assertEqual(self.names_in("history"), [now, middle])

    # The repair renames the far-ahead run's mirror, then its log, then its record. A run
    # killed before each of those renames (and before the mirror's own rename, once the repair
    # is done) leaves the store for the next run to finish: every run restores as it was, and
    # nothing says that retention removed anything.
    def test_a_repair_cut_at_each_of_its_renames_is_finished_by_the_next_run(self):
        daily = [checks.stamp_of(checks.mirror_name_of(self.backup_at(-day * DAY, version)))
                 for version, day in enumerate([4, 3, 2, 1])]
        wrong = checks.stamp_of(checks.mirror_name_of(self.backup_at(75 * YEAR, 4)))
        template = self.path("template")
        shutil.copytree(self.destination, template, symlinks=True)
        for rename in range(1, 5):
            with self.subTest(killed_at_rename=rename):
                shutil.rmtree(self.destination)
                shutil.copytree(template, self.destination, symlinks=True)
                checks.make_tree(self.source, {"a.txt": "version 5"},
                                 seconds=checks.BASE_TIME + 5)
                # Its output may not reach the pipe before the kill: the store tells the rest.
                self.killed_at(0, "renameat", rename)

                # Before any run finishes the repair, restore reads each entry of the renamed run
                # under either name as that run, the newest.
                self.assertRestoresAs(dict(zip(daily, range(4))))
                self.assertRestoresAs({None: 4})

                # A dry run reads the store as the repair leaves it, and renames nothing.
                before = sorted(os.walk(self.destination))
                dry = self.run_program("--dry-run", harness.program_path(self.source),
                                       harness.program_path(self.destination),
                                       env=self.shifted(1))
                self.assertStatus(dry, 0)
                self.assertEqual(sorted(os.walk(self.destination)), before)
                cut_dry = re.fullmatch(
                    r"Warning : the renaming of the entries of run %s to %s, begun by an earlier "
                    r"run, was cut off : a real run finishes it \(a dry run renames nothing\)"
                    % (re.escape(wrong), STAMP), dry.lines[1])
                self.assertEqual(cut_dry is not None, rename < 4, dry.describe())
                self.assertRegex(dry.lines[2 if rename < 4 else 1],
                                 r"^Destination sub-folder : latest_" + checks.STAMP + "$")

                finishing = self.backup_at(1, 6)
                now = checks.stamp_of(checks.mirror_name_of(finishing))
                renamed = sorted(set(self.names_in("history")) - set(daily))
                self.assertEqual(len(renamed), 1, self.names_in("history"))
                renamed = renamed[0]
                runs = daily + [renamed]
                self.assertRestoresAs({**dict(zip(runs, range(5))), now: 6})
                cut = ("Warning : the renaming of the entries of run %s to %s, begun by an earlier "
                       "run, was cut off : this run finishes it" % (wrong, renamed))
                # The fourth rename is the mirror's, once the repair is done.
                self.assertEqual(finishing.lines[0] == cut, rename < 4, finishing.describe())
                # Killed at the mirror's rename, the run had made its record: its log is
                # archived.
                logs = [name[len("log_"):-len(".txt")] for name in self.names_in("logs")]
                killed = sorted(set(logs) - set(runs + [now]))
                self.assertEqual([checks.stamp_seconds(name) for name in killed],
                                 [checks.stamp_seconds(renamed) + 1] if rename == 4 else [])
                self.assertStoreHolds("latest_" + now, history=runs, logs=runs + killed + [now])
                self.assertFalse(os.path.exists(os.path.join(self.destination, ".tessaleaf",
                                                             "renaming")))

    # A far-ahead run cut off inside an ADD leaves a file that, after a power cut on exFAT, FAT
    # or a share, has its source's size and time and zeros for content. The repair renames
    # that run: its record must still lead the recovery to the file.
    def test_a_far_ahead_run_cut_inside_an_add_has_its_copy_made_again_after_the_repair(self):
        for version, day in enumerate([2, 1]):
            self.backup_at(-day * DAY, version)
        added = b"the content of the added file"
        checks.make_tree(self.source, {"a.txt": "version 2", "b.txt": added.decode()},
                         seconds=checks.BASE_TIME + 2)
        # Its first pwrite writes the lock file's mark, its second the copy of b.txt.
        self.killed_at(75 * YEAR, "pwrite64", 2)
        # Its output may not reach the pipe before the kill: its mirror is the store's only one.
        [mirror] = [name for name in self.names_in(".") if name.startswith("latest_")]
        wrong = checks.stamp_of(mirror)
        with open(checks.record_path(self.destination, wrong), encoding="utf-8") as record:
            lines = record.read().split("\n")
        planned = [fields[1] for fields in (line.split("\t") for line in lines)
                   if fields[0] == "plan" and fields[2:4] == ["ADD", "\\b.txt"]]
        self.assertEqual(len(planned), 1, lines)
        self.assertFalse([line for line in lines if line.startswith("end\t%s\t" % planned[0])])
        cut = os.path.join(self.mirror_path("latest_" + wrong), "b.txt")
        with open(cut, "wb") as file:
            file.write(b"\0" * len(added))
        harness.set_mtime(cut, checks.BASE_TIME + 2)

        right = self.backup_at(0, 2)
        match = re.fullmatch(REPAIR, right.lines[0])
        self.assertIsNotNone(match, right.describe())
        renamed = match.group(3)
        self.assertIn("Interrupted run %s left 1 entry unfinished : copying them again" % renamed,
                      right.lines, right.describe())
        self.assertIn("REPLACE \\b.txt", right.lines, right.describe())
        # The cut run's log, left in the temporary folder, is archived under its new name.
        self.assertIn("Log of an interrupted run archived : log_%s.txt" % renamed, right.lines,
                      right.describe())
        self.assertIn("log_%s.txt" % renamed, self.names_in("logs"))
        mirror = checks.mirror_name_of(right)
        with open(os.path.join(self.mirror_path(mirror), "b.txt"), "rb") as file:
            self.assertEqual(file.read(), added)
        if harness.RESTORE_EXECUTABLE:
            target = self.path("restored")
            restore = harness.run_restore("--to", harness.program_path(target),
                                          harness.program_path(self.destination))
            self.assertEqual(restore.status, 0, restore.describe())
            self.assertEqual(harness.read_tree(target), {"a.txt": b"version 2", "b.txt": added})

    def test_a_clock_set_back_a_year_loses_nothing_and_the_next_right_run_follows_on(self):
        first = checks.stamp_of(checks.mirror_name_of(self.backup_at(-DAY, 0)))
        second = checks.stamp_of(checks.mirror_name_of(self.backup_at(0, 1)))

        behind = self.backup_at(-YEAR, 2)
        named = checks.stamp_of(checks.mirror_name_of(behind))
        self.assertEqual(checks.stamp_seconds(named), checks.stamp_seconds(second) + 1)
        self.assertRegex(behind.lines[0], r"^Warning : the clock reads %s, before the newest run "
                         r"in the store \(%s\): this run is named %s and retention deletes "
                         r"nothing$" % (checks.STAMP, re.escape(second), re.escape(named)))
        self.assertNoDeletion(behind)

        right = self.backup_at(2, 3)
        now = checks.stamp_of(checks.mirror_name_of(right))
        self.assertEqual(right.lines[0], "Destination sub-folder : latest_" + now)
        self.assertStoreHolds("latest_" + now, history=[first, second, named],
                              logs=[first, second, named, now])
        for version, name in enumerate([first, second, named]):
            self.assertHistory(name, {"a.txt": (b"version %d" % version,
                                                (checks.BASE_TIME + version) * 10**7)})


if __name__ == "__main__":
    harness.main()
