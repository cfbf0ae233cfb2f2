"""A source file rewritten in place while a run copies it, by another program, at the same size
and with its last-write time put back: the run never stores the mix of two contents it read.
Rewritten during its first copy only, it is copied again and stored whole; rewritten during
every copy, it is one COPY ERROR line, the mirror keeps what it had, and the next run settles.

The run is held still (SIGSTOP through strace) right after the copy's second read of the file
(of three), the file is rewritten, and the run goes on (SIGCONT).
"""

import os
import re
import signal
import time

import fault_tools
import harness
from harness import BASE_TIME, make_tree

VICTIM = "victim.bin"
PIECE = 1 << 20  # what the copy reads at a time
PIECES = 3
STOPPED = "--- SIGSTOP {"  # once per stop; "stopped by SIGSTOP" comes once per thread
COPY_ERROR = "   COPY ERROR : \\%s : it changed while it was copied" % VICTIM


def content(seed):
    """PIECES pieces of bytes that differ from piece to piece and from seed to seed."""
    return b"".join(bytes([(seed * 7 + piece) % 251]) * PIECE for piece in range(PIECES))


def stopping_prefix(trace_file, path, attempts):
    """Stops the program right after the second read of the file at `path` of each of its
    first `attempts` copies (each copy reads it in PIECES reads)."""
    last = 2 + PIECES * (attempts - 1)
    return fault_tools.strace_prefix(trace_file, "-P", path, "-e", "trace=pread64",
                                     "-e", "inject=pread64:signal=STOP:when=2..%d+%d" % (
                                         last, PIECES))


def rewrite_keeping_time(path, seed):
    """Rewrites the file in place with as many bytes and puts its last-write time back, as a
    tool that hides its edits does; only the change time tells. Returns the new content."""
    before = os.stat(path)
    new = content(seed)
    with open(path, "r+b") as file:
        file.write(new)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    # A file system that keeps times by a coarse clock may give the edit the change time the
    # copy saw; the time is put back again until the change time has moved on.
    while os.stat(path).st_ctime_ns == before.st_ctime_ns:
        time.sleep(0.001)
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    return new


def read(path):
    with open(path, "rb") as file:
        return file.read()


class FileRewrittenWhileCopiedTest(fault_tools.FaultTestCase):
    TOOLS = ("strace",)

    def victim(self):
        return os.path.join(self.source, VICTIM)

    def write_victim(self, seed, seconds):
        make_tree(self.source, {VICTIM: content(seed)}, seconds)

    def rewritten_run(self, attempts):
        """A run whose first `attempts` copies of the victim see it rewritten; returns the run
        and what the victim holds in the end."""
        trace = self.b.trace_file("stops")
        process = self.b.start(prefix=stopping_prefix(trace, self.victim(), attempts))
        final = None
        for attempt in range(1, attempts + 1):
            harness.wait_for_output(trace, STOPPED, process, fault_tools.RUN_TIMEOUT_SECONDS,
                                    count=attempt)
            final = rewrite_keeping_time(self.victim(), 100 + attempt)
            os.killpg(process.pid, signal.SIGCONT)
        return self.b.finish(process), final

    def test_a_file_rewritten_while_it_is_copied_is_never_stored_mixed(self):
        # name, whether the mirror holds an older version, copies that see the file rewritten
        for name, in_mirror, attempts in [("new, rewritten once", False, 1),
                                          ("new, rewritten every time", False, 3),
                                          ("changed, rewritten once", True, 1),
                                          ("changed, rewritten every time", True, 3)]:
            with self.subTest(name):
                self.fresh(name)
                self.write_victim(1, BASE_TIME)
                if in_mirror:
                    self.clean_backup()
                    self.write_victim(2, BASE_TIME + 50)
                old = read(self.mirrored(VICTIM)) if in_mirror else None
                self.b.start_watch()
                run, final = self.rewritten_run(attempts)
                action = ("REPLACE \\" if in_mirror else "ADD \\") + VICTIM
                lines = run.lines
                self.assertIn(action, lines, run.describe())
                if attempts == 1:
                    # Copied again, whole.
                    self.assertEqual(run.status, 0, run.describe())
                    self.assertTrue(read(self.mirrored(VICTIM)) == final,
                                    "the mirror holds what the file never held\n" +
                                    run.describe())
                else:
                    self.assertEqual(run.status, 2, run.describe())
                    self.assertEqual(lines[lines.index(action) + 1], COPY_ERROR, run.describe())
                    self.assertEqual([line for line in lines if "COPY ERROR" in line],
                                     [COPY_ERROR])
                    # The mirror keeps what it had: nothing, or the previous run's copy.
                    if in_mirror:
                        self.assertTrue(read(self.mirrored(VICTIM)) == old)
                    else:
                        self.assertFalse(os.path.lexists(self.mirrored(VICTIM)))
                    self.clean_backup()
                    self.assertTrue(read(self.mirrored(VICTIM)) == final)
                    self.assertFaultReported(run, re.escape(COPY_ERROR))
                self.assertNothingLost()


if __name__ == "__main__":
    harness.main()
