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

import backup_checks as checks
import fault_tools
import harness
import store_layout
from harness import RUN_TIMEOUT_SECONDS, make_tree
from store_layout import mirror_name_of, run_name, stamp_of

HELD_ENTRY = "held-here"  # the entry whose status query strace delays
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
    return delay_prefix(HELD_ENTRY, fault_tools.STATUS_CALLS)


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
    return fault_tools.strace_prefix(
        "/dev/null", "--seccomp-bpf", "-P", name, "-e", "trace=" + calls,
        "-e", "inject=%s:delay_enter=%d:when=1" % (calls, HOLD_SECONDS * 1_000_000))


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
    OWN_TEMPORARY_FOLDER = True

    def setUp(self):
        super().setUp()
        self.output = self.path("output.txt")
        self.process = None
        self.addCleanup(self.end_process)

    def start(self, prefix=()):
        """Starts a run with standard output redirected to the file self.output."""
        with open(self.output, "wb") as output:
            self.process = harness.start_program(
                harness.program_path(self.source), harness.program_path(self.destination),
                prefix=prefix, env={"TMPDIR": self.temporary}, stdout=output,
                stderr=subprocess.DEVNULL)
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
        return self.clean_backup()

    def assertKilledLogArchived(self, run, killed_name, killed_output):
        lines = run.lines
        self.assertGreaterEqual(len(lines), 2, run.describe())
        killed = stamp_of(killed_name)
        self.assertEqual(lines[1], checks.archived_log_line(killed), run.describe())
        with open(store_layout.log_path(self.destination, killed), "rb") as file:
            archived = file.read()
        # The log file is written before standard output, entry by entry.
        self.assertTrue(archived and archived.startswith(killed_output),
                        "archived %r\nkilled run's output %r" % (archived, killed_output))
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "logs"))),
                         sorted([store_layout.log_name(killed),
                                 store_layout.log_name(run_name(run))]))
        if not harness.is_windows_build():
            self.assertEqual(os.listdir(store_layout.temporary_logs(self.temporary)), [])

    def test_lines_reach_redirected_output_while_the_run_is_held_and_survive_a_kill(self):
        reason = strace_missing_reason()
        if reason:
            self.skipTest(reason)
        make_tree(self.source, {"folder/" + HELD_ENTRY: "held", "a.txt": "a"})
        process = self.start(prefix=hold_prefix())

        harness.wait_for_output(self.output, b"Scanning source... ", process,
                                RUN_TIMEOUT_SECONDS)

        # The run is held in its source scan: what it wrote so far is in the file already.
        self.assertIsNone(process.poll())
        output = self.killed_output()
        match = re.fullmatch(rb"Destination sub-folder : (latest_%s)\nScanning source\.\.\. "
                             % store_layout.STAMP.encode(), output)
        self.assertIsNotNone(match, output)
        self.kill()
        self.assertEqual(self.killed_output(), output)

        run = self.next_run()
        self.assertKilledLogArchived(run, match.group(1).decode(), output)
        self.assertMirrors(mirror_name_of(run))

    def kill_while_copying(self):
        """Starts a run on a large tree and kills it part-way through its copies; its output
        and its mirror's name.

        Where strace can, the run is held at the copy of a file half-way through, so it is
        killed there whatever the machine's speed. Without strace, enough files that the copies
        take far longer than noticing that they have begun (under Wine each copy takes many
        times as long)."""
        count = 600 if harness.EMULATOR else 4000
        make_tree(self.source, {"f%05d.txt" % i: "x" * 100 for i in range(count)})
        if strace_missing_reason(wine_too=True):
            process = self.start()
            harness.wait_for_output(self.output, b"Executing : ", process, RUN_TIMEOUT_SECONDS)
        else:
            held = "f%05d.txt" % (count // 2)
            process = self.start(prefix=copy_hold_prefix(os.path.join(self.source, held)))
            # Listed before its copy begins; the copies before it are done.
            harness.wait_for_output(self.output, harness.console_bytes("ADD \\%s\n" % held),
                                    process, RUN_TIMEOUT_SECONDS)
            self.assertIsNone(process.poll())
        self.kill()

        output = self.killed_output()
        self.assertNotIn(b"Done in", output, "the run ended before it was killed")
        return output, mirror_name_of(harness.Run([], 0, output, b""))

    def test_a_run_killed_while_copying_leaves_its_output_and_the_next_run_its_log(self):
        output, killed_name = self.kill_while_copying()
        run = self.next_run()
        self.assertKilledLogArchived(run, killed_name, output)
        self.assertMirrors(mirror_name_of(run))

    def test_a_store_reached_under_another_path_still_gets_its_killed_runs_log(self):
        # Another drive letter or mount point: the claim names the store by an identity the
        # store holds, not only by its path.
        output, killed_name = self.kill_while_copying()
        moved = self.path("moved")
        os.rename(self.destination, moved)
        self.destination = moved
        run = self.next_run()
        self.assertKilledLogArchived(run, killed_name, output)
        self.assertMirrors(mirror_name_of(run))


if __name__ == "__main__":
    harness.main()
