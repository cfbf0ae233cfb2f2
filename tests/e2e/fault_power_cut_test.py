"""A power cut at any moment of a run loses no version, and never leaves a mirror file that
looks copied (its source's size and time) while its content is something else.

The store lies on an ext4 file system in an image file, mounted through a loop device. A run
with every kind of change is stopped (SIGSTOP injected by strace) at a chosen call of a system
call through which it changes or flushes the store, and once right after it has exited. The
image file is copied as it stands, once at once and once after the file system's journal has
committed (mounted with commit=1): what the kernel still holds in memory is not in the image,
so each copy is the disk as a power cut at that moment leaves it. The kernel's write-back delays
are raised for the test, so that file data stays in memory until something flushes it.

Versions leave the mirror for history by renames, so the sample always holds the cuts right
after each rename: between a move and the copy or the move that follows it.

Each copy is mounted (the journal replays) and checked: every version the store held before
the run is byte-identical in the mirror or a history folder; for the cut after the run ended,
its archived log holds what it printed. Then a clean run on the copy, after which again every
earlier version is there, the mirror equals the source, no mirror file has its source's size
and time with other content, and every run the store lists is restored exactly (the first run
and the clean run as their mirrors stood) or refused with its reason, with --verify finding
nothing wrong.

Both with ext4's default ordering of data before sizes and with the journal recording sizes
before data (as NTFS does), and with the store on an exFAT volume (exfat-fuse on a loop
device, as a USB drive is used), cut while the run saves the versions it replaces into
history: exFAT keeps no journal and its change times say nothing, so only what the run flushed
and its record survive. CI cuts at a sample of the calls (evenly spread over the run, about
a minute for each);
TESSALEAF_FULL_SWEEP=1 cuts at every one. Linux only, as root, with loop devices. The Windows
build cannot be cut this way under Wine (strace would stop Wine's own processes, and Wine maps
the Win32 flushes onto Linux calls, so the image would show Wine's behaviour, not NTFS's); its
flush-and-move copies are covered by the platform tests and tests/e2e/unfinished_run_test.py.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

import fault_tools
import harness
import manifest
import store_layout
from harness import BASE_TIME, make_tree, remove_entry, wait_for_next_second

FULL_SWEEP = os.environ.get("TESSALEAF_FULL_SWEEP") == "1"
SAMPLE_POINTS = 10  # cut points of a CI run, besides the one after the run
IMAGE_MIB = 32
COMMIT_SECONDS = 1  # the journal's commit interval on the store (mount option commit=)
# Long enough for the journal to commit what the run had done when it was cut.
SETTLE_SECONDS = 3 * COMMIT_SECONDS + 0.5
# Write-back of dirty file data only after an hour: within a trial, only what the program
# flushes, and what the journal commits, reaches the image.
WRITEBACK_DELAY_CENTISECS = "360000"
WRITEBACK_SETTINGS = ("/proc/sys/vm/dirty_expire_centisecs",
                      "/proc/sys/vm/dirty_writeback_centisecs")

KIB = 1024

# Calls through which a run changes or flushes the store. strace skips the ones this
# architecture lacks ("?").
CUT_SYSCALLS = fault_tools.CHANGING_SYSCALLS + ("fsync", "fdatasync", "syncfs", "sync")

STOPPED = "--- stopped by SIGSTOP ---"


def data(seed, size):
    """`size` bytes that differ for every seed (not zeros: a lost block reads as zeros)."""
    block = (b"%08d" % seed) * 512
    return (block * (size // len(block) + 1))[:size]


# The store before the cut run holds the first state; the run brings it to the second, which
# replaces files in place and by size, removes files and a folder, adds files and a folder,
# and turns a file into a folder; and its rules now keep a folder out (EXCLUDED).
FIRST_STATE = {
    "archive/list.txt": data(8, 3 * KIB),
    "archive/2023/report.pdf": data(9, 24 * KIB),
    "contract.pdf": data(1, 48 * KIB),
    "notes.db": data(2, 20 * KIB),
    "keep/same.txt": data(3, 8 * KIB),
    "keep/touched.bin": data(4, 12 * KIB),
    "old/a.txt": data(5, 6 * KIB),
    "old/sub/b.txt": data(6, 9 * KIB),
    "turns": data(7, 5 * KIB),
}
SECOND_STATE = {
    "contract.pdf": data(11, 64 * KIB),
    "keep/touched.bin": data(14, 12 * KIB),
    "added.txt": data(15, 7 * KIB),
    "new/one.bin": data(16, 30 * KIB),
    "new/deep/two.bin": data(17, 11 * KIB),
    "turns/inner.txt": data(18, 4 * KIB),
}
REMOVED = ("notes.db", "old", "turns")
EXCLUDED = "archive"


def command(arguments, check=True):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=check)


# How the store's file system is mounted. ext4's own default (data=ordered, delayed
# allocation) writes a file's data before the journal records its size; with data=writeback and
# blocks allocated at once, the journal records size and time while the data is still in memory,
# as NTFS does: a file can come back with its full size, its time, and zeros for content.
ORDERED = "commit=%d" % COMMIT_SECONDS
SIZE_BEFORE_DATA = ORDERED + ",data=writeback,nodelalloc"


def mount_image(image, folder, options=ORDERED):
    """Mounts the ext4 image on `folder`; returns why it could not, or None."""
    done = command(["mount", "-t", "ext4", "-o", "loop," + options, image, folder],
                   check=False)
    if done.returncode != 0:
        return done.stdout.decode(errors="replace").strip()
    return None


def unmount(folder):
    command(["umount", folder], check=False)


def loop_devices_reason():
    """Why this machine cannot hold a store on a loop-mounted ext4 image, or None."""
    if os.geteuid() != 0:
        return "a loop-mounted file system needs root"
    missing = fault_tools.tool_missing_reason("strace", "mkfs.ext4", "mount", "umount")
    if missing:
        return missing
    if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
        return "this machine has no loop devices"
    return None


def cut_points(trace):
    """Every call of CUT_SYSCALLS that the run's main thread makes after the loader, in the
    order made, as (syscall, count) with count as strace counts it for injection."""
    counts = fault_tools.count_syscalls(trace)
    return [(syscall, count) for syscall, count, _ in fault_tools.main_thread_calls(trace)
            if syscall in counts and count >= counts[syscall][0]]


def after_renames(points):
    """The calls right after each rename among `points`."""
    return [points[i + 1] for i in range(len(points) - 1)
            if points[i][0] in ("rename", "renameat", "renameat2")]


def spread(points, count):
    """`count` points spread evenly over `points`, the last one included."""
    if len(points) <= count:
        return points
    return [points[round(k * (len(points) - 1) / (count - 1))] for k in range(count)]


def same_content(first, second):
    with open(first, "rb") as one, open(second, "rb") as other:
        while True:
            block = one.read(1 << 20)
            if block != other.read(1 << 20):
                return False
            if not block:
                return True


def copy_still_image(image, target):
    """Copies `image` as it stands at one moment. The kernel may write to it while it is read (a
    journal commit, at any time): such a copy could hold a later block beside an earlier one that
    the disk never held together. So it is read again until two readings agree: no block then
    changed between its two readings, and both hold the image as it was when the first ended."""
    again = target + ".again"
    shutil.copyfile(image, target)
    for _ in range(100):
        shutil.copyfile(image, again)
        if same_content(target, again):
            os.remove(again)
            return
        os.replace(again, target)
    raise harness.Hang("%s kept changing while it was copied" % image)


def versions(root):
    """{(relative path, digest)} of the files below `root`."""
    return {(path, entry.digest) for path, entry in manifest.manifest(root).items()
            if entry.kind == manifest.FILE}


def look_alikes(source, mirror):
    """Mirror files with their source's size and a time less than a second off (the program
    takes them as copied) but other content."""
    source_files = manifest.manifest(source)
    found = []
    for path, entry in manifest.manifest(mirror).items():
        original = source_files.get(path)
        if (entry.kind == manifest.FILE and original is not None and
                original.kind == manifest.FILE and original.size == entry.size and
                abs(original.mtime_ns - entry.mtime_ns) < 1_000_000_000 and
                original.digest != entry.digest):
            found.append(path)
    return found


class PowerCutTest(fault_tools.FaultTestCase):
    def setUp(self):
        super().setUp()
        reason = loop_devices_reason()
        if reason:
            self.skipTest(reason)
        self.raise_writeback_delays()
        self.mounted = self.path("mounted")
        os.makedirs(self.mounted)
        self.template = self.path("template.img")
        self.rules = os.path.join(self.b.root, "rules.txt")
        reason = self.make_template()
        if reason:
            self.skipTest("cannot mount an ext4 image through a loop device: " + reason)

    def raise_writeback_delays(self):
        saved = {}
        for setting in WRITEBACK_SETTINGS:
            with open(setting) as file:
                saved[setting] = file.read().strip()

        def restore():
            for setting, value in saved.items():
                with open(setting, "w") as file:
                    file.write(value)

        self.addCleanup(restore)
        for setting in WRITEBACK_SETTINGS:
            with open(setting, "w") as file:
                file.write(WRITEBACK_DELAY_CENTISECS)

    def make_template(self):
        """An image whose store holds a backup of the first state, with the source in its
        second state; the versions the store holds are in `self.before`."""
        with open(self.template, "wb") as image:
            image.truncate(IMAGE_MIB << 20)
        command(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                 self.template])
        return self.make_template_on_mounted()

    def make_template_on_mounted(self):
        """Mounts the formatted template and makes the store on it."""
        reason = self.mount(self.template, ORDERED)
        if reason:
            return reason
        try:
            if os.path.isdir(os.path.join(self.mounted, "lost+found")):
                os.rmdir(os.path.join(self.mounted, "lost+found"))  # not the store's
            make_tree(self.source, FIRST_STATE)
            self.first_run = self.backed_up(destination=self.mounted)
            self.states = mirror_states(manifest.Store(self.mounted))
            for relative in REMOVED:
                remove_entry(self.source, relative)
            make_tree(self.source, SECOND_STATE, BASE_TIME + 3600)
            with open(self.rules, "w") as rules:
                rules.write("\\%s\\\n" % EXCLUDED)
            self.before = set()
            store = manifest.Store(self.mounted)
            for folder in [store.mirror_path()] + store.history_folders():
                self.before |= versions(folder)
        finally:
            os.sync()
            self.unmount()
        return None

    def mount(self, image, options):
        """Mounts `image` on `self.mounted`; returns why it could not, or None."""
        return mount_image(image, self.mounted, options)

    def unmount(self):
        unmount(self.mounted)

    # --- One cut -----------------------------------------------------------------------------

    def start_run(self, prefix=()):
        # The run must not wait for the next second (the first backup's name), which would
        # leave the cut points of the waiting loop meaningless.
        wait_for_next_second()
        return self.b.start(*self.rules_option(), prefix=prefix, destination=self.mounted)

    def rules_option(self):
        return ("--exclude", harness.program_path(self.rules))

    def cut(self, name, point, options):
        """Runs on a fresh copy of the template, cut at `point` ((syscall, count)) or right
        after the run when `point` is None; returns the two images (at once, after a commit),
        whether the cut landed, and the run (its output when it was not cut)."""
        trial = self.path(name + ".img")
        shutil.copyfile(self.template, trial)
        reason = self.mount(trial, options)
        self.assertIsNone(reason, reason)
        try:
            if point is None:
                run = self.b.finish(self.start_run())
                landed = True
            else:
                trace = self.b.trace_file(name)
                syscall, count = point
                prefix = fault_tools.strace_prefix(
                    trace, "-e", "trace=" + syscall,
                    "-e", "inject=%s:signal=STOP:when=%d" % (syscall, count))
                process = self.start_run(prefix)
                # Whether the run stopped at its cut point, or ended before it.
                landed = harness.wait_for_output(trace, STOPPED, process,
                                                 fault_tools.RUN_TIMEOUT_SECONDS, or_end=True)
                run = None
            images = []
            for moment in ("now", "later"):
                if moment == "later":
                    time.sleep(SETTLE_SECONDS)
                images.append(self.path("%s-%s.img" % (name, moment)))
                copy_still_image(trial, images[-1])
            if point is not None:
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
        finally:
            self.unmount()
            os.remove(trial)
        return images, landed, run

    def check(self, image, finished_run, options):
        """What is wrong in the store of `image`, before and after a clean run on it."""
        reason = self.mount(image, options)
        self.assertIsNone(reason, reason)
        problems = []
        try:
            store = manifest.Store(self.mounted)
            problems += self.lost(store, "after the power cut")
            if finished_run is not None:
                problems += self.log_problems(store, finished_run)
            clean = self.backup(*self.rules_option(), destination=self.mounted)
            if clean.status != 0:
                problems.append("the clean run after the power cut failed\n" + clean.describe())
            problems += self.lost(store, "after the clean run")
            mirror = store.mirror_path()
            wrong = look_alikes(self.source, mirror)
            if wrong:
                problems.append("mirror files that look copied but hold other content: %s" %
                                wrong)
            problems += manifest.mirror_problems(self.source, store, leave_out=(EXCLUDED,))
            if clean.status == 0:
                states = dict(self.states, **mirror_states(store))
                problems += fault_tools.restore_problems(self.mounted, states)
        finally:
            self.unmount()
            os.remove(image)
        return problems

    def lost(self, store, when):
        present = set()
        for folder in [store.mirror_path()] + store.history_folders():
            if folder is not None:
                present |= versions(folder)
        missing = sorted(path for path, _ in self.before - present)
        return ["versions lost %s: %s" % (when, missing)] if missing else []

    @staticmethod
    def log_problems(store, run):
        """The archived log of a run that ended holds what it printed."""
        path = store_layout.log_path(store.root, store_layout.printed_run_name(run) or "?")
        try:
            with open(path, "rb") as file:
                archived = file.read()
        except OSError as error:
            return ["the run's archived log is missing: %s" % error]
        if not run.stdout.startswith(archived) or b"Done in" not in archived:
            return ["the run's archived log (%d bytes) does not hold what it printed (%d bytes)"
                    % (len(archived), len(run.stdout))]
        return []

    # --- The test ----------------------------------------------------------------------------

    def count_points(self, options):
        trace = self.b.trace_file("count")
        trial = self.path("count.img")
        shutil.copyfile(self.template, trial)
        self.assertIsNone(self.mount(trial, options))
        try:
            run = self.b.finish(self.start_run(fault_tools.strace_prefix(
                trace, "-e", "trace=" + ",".join("?" + name for name in CUT_SYSCALLS))))
            self.assertEqual(run.status, 0, run.describe())
        finally:
            self.unmount()
            os.remove(trial)
        return cut_points(trace)

    def sweep(self, options, during=None):
        every = self.count_points(options)
        if during is not None:
            every = during(every)
        if FULL_SWEEP:
            points = every
        else:
            # Besides the spread, every cut right after a rename: between a version's move into
            # history and what follows it (the next move, the flush before the mirror changes,
            # the copy of a replaced file).
            chosen = set(spread(every, SAMPLE_POINTS)) | set(after_renames(every))
            points = [point for point in every if point in chosen]
        problems = []
        landed = 0
        report = []
        for number, point in enumerate(points + [None]):
            label = "after the run" if point is None else "%s #%d" % point
            images, was_cut, run = self.cut("cut-%d" % number, point, options)
            landed += was_cut
            for image, moment in zip(images, ("at once", "after a commit")):
                found = self.check(image, run, options)
                report.append("  %s, %s: %s" % (label, moment, "; ".join(found) or "nothing lost"))
                problems += ["cut at %s, image %s: %s" % (label, moment, problem)
                             for problem in found]
        print("\nstore mounted with %s; power cuts at %d of %d calls (%s) and after the run:\n%s"
              % (options, len(points), len(every), "all" if FULL_SWEEP else "a sample",
                 "\n".join(report)), file=sys.stderr)
        self.assertEqual(problems, [])
        # Cuts that never land prove nothing.
        self.assertGreater(landed, len(points) // 2)

    def test_a_power_cut_at_any_moment_of_a_run_loses_no_version(self):
        self.sweep(ORDERED)

    # Cut just before the mirror's rename and right after it, then the machine comes back with
    # its temporary folder emptied, so the run's log is gone: its record, on disk before the
    # rename, tells the next runs that it changed nothing but the mirror's name, and the run
    # before it restores as it was.
    def test_a_power_cut_at_the_mirror_rename_leaves_the_earlier_run_restorable(self):
        if not harness.RESTORE_EXECUTABLE:
            self.skipTest("no restore program")
        every = self.count_points(ORDERED)
        rename = next(k for k, (syscall, _) in enumerate(every) if syscall.startswith("rename"))
        problems = []
        for number, point in enumerate(every[rename:rename + 2]):
            images, landed, _ = self.cut("mirror-%d" % number, point, ORDERED)
            self.assertTrue(landed)
            for image, moment in zip(images, ("at once", "after a commit")):
                problems += ["cut at %s #%d, %s: %s" % (point + (moment, problem))
                             for problem in self.restore_problems(image, ORDERED)]
        self.assertEqual(problems, [])

    def restore_problems(self, image, options):
        """Whether the first run restores as it was, after a reboot and a clean run."""
        self.b.empty_temporary()
        reason = self.mount(image, options)
        self.assertIsNone(reason, reason)
        target = self.path("restored")
        try:
            clean = self.backup(*self.rules_option(), destination=self.mounted)
            if clean.status != 0:
                return ["the clean run failed\n" + clean.describe()]
            restore = self.restore("--to", harness.program_path(target), "--as-of",
                                   self.first_run, destination=self.mounted)
            if restore.status != 0:
                return ["the first run cannot be restored\n" + restore.describe()]
            restored = {path: data for path, data in harness.read_tree(target).items()
                        if data is not None}
            return [] if restored == FIRST_STATE else ["the first run restores other files"]
        finally:
            self.unmount()
            os.remove(image)
            shutil.rmtree(target, ignore_errors=True)

    def test_a_power_cut_where_the_journal_records_sizes_before_data(self):
        self.sweep(SIZE_BEFORE_DATA)


def mirror_states(store):
    """{run name: its state} for the run the store's mirror is named after."""
    mirror = store.mirror_path()
    return {store_layout.stamp_of(mirror): fault_tools.mirror_state(mirror)}


def exfat_reason():
    """Why this machine cannot hold a store on an exFAT loop image, or None."""
    if os.geteuid() != 0:
        return "a loop-mounted file system needs root"
    missing = fault_tools.tool_missing_reason("strace", "mkfs.exfat", "mount.exfat-fuse",
                                              "losetup", "umount")
    if missing:
        return missing + " (exfatprogs, exfat-fuse)"
    if not os.path.exists("/dev/fuse"):
        return "this machine has no /dev/fuse"
    if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
        return "this machine has no loop devices"
    return None


EXFAT = "exfat"  # the options argument of the exFAT sweep: a mount through exfat-fuse


class ExfatPowerCutTest(PowerCutTest):
    """The same cuts with the store on exFAT, at the calls a run makes while it saves the
    versions it replaces into history (from its first call on history\T to its last)."""

    def setUp(self):
        reason = exfat_reason()
        if reason:
            self.skipTest("cannot mount an exFAT image: " + reason)
        self.device = None
        super().setUp()

    def make_template(self):
        with open(self.template, "wb") as image:
            image.truncate(IMAGE_MIB << 20)
        done = command(["mkfs.exfat", self.template], check=False)
        if done.returncode != 0:
            return done.stdout.decode(errors="replace").strip()
        return PowerCutTest.make_template_on_mounted(self)

    def mount(self, image, options):
        done = command(["losetup", "-f", "--show", image], check=False)
        if done.returncode != 0:
            return done.stdout.decode(errors="replace").strip()
        self.device = done.stdout.decode().strip().splitlines()[-1]
        done = command(["mount.exfat-fuse", self.device, self.mounted], check=False)
        if done.returncode != 0:
            command(["losetup", "-d", self.device], check=False)
            return done.stdout.decode(errors="replace").strip()
        return None

    def unmount(self):
        # The run's processes and the file system's own may hold the volume for a moment.
        for _ in range(50):
            if command(["umount", self.mounted], check=False).returncode == 0:
                break
            time.sleep(0.1)
        else:
            command(["umount", "-l", self.mounted], check=False)
        command(["losetup", "-d", self.device], check=False)

    test_a_power_cut_at_any_moment_of_a_run_loses_no_version = None
    test_a_power_cut_where_the_journal_records_sizes_before_data = None
    test_a_power_cut_at_the_mirror_rename_leaves_the_earlier_run_restorable = None

    def test_a_power_cut_while_history_is_saved_on_exfat_loses_no_version(self):
        self.sweep(EXFAT, during=self.history_saving)

    def history_saving(self, points):
        calls = fault_tools.main_thread_calls(self.b.trace_file("count"))
        # cut_points numbers the main thread's calls in the same order, from the loader's end.
        offset = len(calls) - len(points)
        touching = [k - offset for k, (_, _, arguments) in enumerate(calls)
                    if "/history/" in arguments]
        touching = [k for k in touching if k >= 0]
        self.assertTrue(touching, "the run saved nothing into history")
        return points[touching[0]:touching[-1] + 1]


if __name__ == "__main__":
    harness.main()
