"""A run's own record survives it: with standard output redirected to a file, as a scheduler
runs the program, each line is in the file as soon as the run writes it; a run killed part-way
leaves the lines it wrote, and the next run on the same store archives the killed run's log into
logs\\ under the killed run's own name.

The runs are held by strace, each time for longer than the test can take, so what the test sees
does not depend on how fast the machine is: the Linux build in its source scan (the scan's
status query of one entry is delayed), and both builds in their copies (the first read of one
source file is delayed), where they are killed."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import backup_checks as checks
import harness
from backup_checks import stamp_of

HELD_ENTRY = "held-here"  # the entry whose status query strace delays
RUN_TIMEOUT_SECONDS = 300
WAIT_SECONDS = RUN_TIMEOUT_SECONDS  # guards against a hang only
# A held run stays held far longer than the test can wait for its lines, however slow the
# machine; the test kills it at the end.
HOLD_SECONDS = 3600


def strace_missing_reason(wine_too=False):
    if harness.is_windows_build() and not (wine_too and harness.EMULATOR):
        return "the run is held with strace, which holds this only in the Linux build"
    if not sys.platform.startswith("linux"):
        return "the run is held with strace, a Linux tool"
    if shutil.which("strace") is None:
        return "strace is missing"
    return None


def hold_prefix():
    """Delays the program's first status query of an entry named HELD_ENTRY by HOLD_SECONDS,
    in the thread that makes it (the main thread, scanning); the log worker goes on."""
    calls = "?newfstatat,?fstatat64,?statx,?lstat,?stat"
    return delay_prefix(HELD_ENTRY, calls)


def copy_hold_prefix(path):
    """Delays the program's first read of the source file `path` by HOLD_SECONDS (only its copy
    reads a file's content; the Linux build copies by copy_file_range, whose descriptor strace
    matches too): the copies listed before it are done, the run cannot end, and the log
    worker goes on. Under Wine the Windows program reads through a descriptor that the Wine
    server opened, in its own process, which strace follows."""
    calls = "?read,?pread64,?readv,?preadv,?preadv2,?copy_file_range,?sendfile,?splice"
    return delay_prefix(os.path.realpath(path), calls)


def delay_prefix(name, calls):
    """Delays the first of `calls` that names `name` (an entry of that name in any folder, or
    a path; or a descriptor of it) by HOLD_SECONDS, in the thread that makes it. Only those
    calls stop the program (seccomp), so that Wine's many others keep their speed."""
    return ["strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-P", name,
            "-e", "trace=" + calls,
            "-e", "inject=%s:delay_enter=%d:when=1" % (calls, HOLD_SECONDS * 1_000_000)]


def wait_for_output(path, text, process, timeout=WAIT_SECONDS):
    """Waits until the file `path` holds `text` (bytes) while `process` runs; fails when it ends
    first or after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as file:
            if text in file.read():
                return
        if process.poll() is not None:
            raise AssertionError("the run ended before %r reached its output file" % text)
        time.sleep(0.005)
    raise AssertionError("%r did not reach the output file within %d s while the run went on"
                         % (text, timeout))


def living_in_group(group):
    """Whether a process of the process group `group` is alive (not yet a zombie, which holds
    no file or lock any more)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


class RunRecordTest(checks.BackupTestCase):
    def setUp(self):
        super().setUp()
        self.temporary = self.path("tmp")
        os.makedirs(self.temporary, mode=0o700)
        self.output = self.path("output.txt")
        self.process = None
        self.addCleanup(self.end_process)

    def start(self, prefix=()):
        """Starts a run with standard output redirected to the file self.output."""
        arguments = [harness.program_path(self.source), harness.program_path(self.destination)]
        environment = harness.program_environment({"TMPDIR": self.temporary})
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(list(prefix) + harness.command_for(arguments),
                                            env=environment, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
        return self.process

    def kill(self):
        """Kills the run's whole process group and waits until none of it is left: a program
        held by strace dies after strace, and holds the store's lock until it has."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=RUN_TIMEOUT_SECONDS)
        deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
        while living_in_group(self.process.pid):
            if time.monotonic() > deadline:
                raise AssertionError("the killed run's processes did not end")
            time.sleep(0.01)

    def end_process(self):
        if self.process is not None and self.process.poll() is None:
            self.kill()

    def killed_output(self):
        with open(self.output, "rb") as file:
            return file.read()

    def next_run(self):
        """The run after the killed one; its log is archived and it says which log it
        archived."""
        run = self.run_program(harness.program_path(self.source),
                               harness.program_path(self.destination),
                               env={"TMPDIR": self.temporary})
        self.assertStatus(run, 0)
        return run

    def assertKilledLogArchived(self, run, killed_name, killed_output):
        lines = run.lines
        self.assertGreaterEqual(len(lines), 2, run.describe())
        self.assertEqual(lines[1], "Log of an interrupted run archived : log_%s.txt"
                         % stamp_of(killed_name), run.describe())
        with open(os.path.join(self.destination, "logs", "log_%s.txt" % stamp_of(killed_name)),
                  "rb") as file:
            archived = file.read()
        # The log file is written before standard output, entry by entry.
        self.assertTrue(archived and archived.startswith(killed_output),
                        "archived %r\nkilled run's output %r" % (archived, killed_output))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "logs"))),
                         sorted(["log_%s.txt" % stamp_of(killed_name),
                                 "log_%s.txt" % stamp_of(checks.mirror_name_of(run))]))
        if not harness.is_windows_build():
            self.assertEqual(os.listdir(os.path.join(
                self.temporary, "Tessaleaf-%d" % os.getuid())), [])

    def test_lines_reach_redirected_output_while_the_run_is_held_and_survive_a_kill(self):
        reason = strace_missing_reason()
        if reason:
            self.skipTest(reason)
        checks.make_tree(self.source, {"folder/" + HELD_ENTRY: "held", "a.txt": "a"})
        process = self.start(prefix=hold_prefix())

        wait_for_output(self.output, b"Scanning source... ", process)

        # The run is held in its source scan: what it wrote so far is in the file already.
        self.assertIsNone(process.poll())
        output = self.killed_output()
        match = re.fullmatch(rb"Destination sub-folder : (latest_%s)\nScanning source\.\.\. "
                             % checks.STAMP.encode(), output)
        self.assertIsNotNone(match, output)
        self.kill()
        self.assertEqual(self.killed_output(), output)

        run = self.next_run()
        self.assertKilledLogArchived(run, match.group(1).decode(), output)
        self.assertMirrors(checks.mirror_name_of(run))

    def kill_while_copying(self):
        """Starts a run on a large tree and kills it part-way through its copies; its output
        and its mirror's name.

        Where strace can, the run is held at the copy of a file half-way through, so it is
        killed there whatever the machine's speed. Without strace, enough files that the copies
        take far longer than noticing that they have begun (under Wine each copy takes many
        times as long)."""
        count = 600 if harness.EMULATOR else 4000
        checks.make_tree(self.source, {"f%05d.txt" % i: "x" * 100 for i in range(count)})
        if strace_missing_reason(wine_too=True):
            process = self.start()
            wait_for_output(self.output, b"Executing : ", process, timeout=RUN_TIMEOUT_SECONDS)
        else:
            held = "f%05d.txt" % (count // 2)
            process = self.start(prefix=copy_hold_prefix(os.path.join(self.source, held)))
            # Listed before its copy begins; the copies before it are done.
            wait_for_output(self.output, harness.console_bytes("ADD \\%s\n" % held), process,
                            timeout=RUN_TIMEOUT_SECONDS)
            self.assertIsNone(process.poll())
        self.kill()

        output = self.killed_output()
        self.assertNotIn(b"Done in", output, "the run ended before it was killed")
        return output, checks.mirror_name_of(harness.Run([], 0, output, b""))

    def test_a_run_killed_while_copying_leaves_its_output_and_the_next_run_its_log(self):
        output, killed_name = self.kill_while_copying()
        run = self.next_run()
        self.assertKilledLogArchived(run, killed_name, output)
        self.assertMirrors(checks.mirror_name_of(run))

    def test_a_store_reached_under_another_path_still_gets_its_killed_runs_log(self):
        # Another drive letter or mount point: the claim names the store by an identity the
        # store holds, not only by its path.
        output, killed_name = self.kill_while_copying()
        moved = self.path("moved")
        os.rename(self.destination, moved)
        self.destination = moved
        run = self.next_run()
        self.assertKilledLogArchived(run, killed_name, output)
        self.assertMirrors(checks.mirror_name_of(run))

if __name__ == "__main__":
    harness.main()
