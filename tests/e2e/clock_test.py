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
                               harness.program_path(self.destination),
                               env=self.clock_moved_by(shift))
        self.assertStatus(run, 0)
        return run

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
