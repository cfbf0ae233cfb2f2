"""Runs on a clock that lies: a small library loaded before the C library (LD_PRELOAD) moves
the time that clock_gettime, gettimeofday and time report by a number of seconds, so the real
program reads a wrong clock exactly as it would on a machine with a wrong clock. Built by the
test with the system's C compiler; the test is skipped where there is none. Under Wine the same
library moves the clock of the Wine process that runs the program.

Standard library only.
"""

import os
import shutil
import subprocess
import tempfile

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
