"""The restore program gives back every run's source, as the backup saw it.

A source is changed at random between backup runs (files added, changed and removed, folders
added and removed, files turned into folders and back, renames, case-only renames, names that
Windows-1252 cannot show, exclusion rules that change), with a dry run (which must leave the
store as it was, so that its time names no run) and a run whose copy fails among them (a file
whose copy in the mirror is made immutable, where chattr can). The test keeps each run's
source aside (with its rules applied), then
restores the whole source and a sub-folder as of every run and compares names, contents and
last-write times; one file of each run is restored alone too.

The runs are also disturbed, at random: a run is killed at a random moment (strace injects
SIGKILL at a call of the kinds that save history copies and update the mirror, counted in the
run before), after which its temporary log may be lost (as a reboot empties a temporary
folder); archived logs of earlier runs are deleted; and one run writes into a pipe whose reader
stops reading. Whatever happened, every run that the store lists as one that can be restored
comes back exactly as the backup saw its source, and every other run is refused with the
reason the listing gives, never restored.

TESSALEAF_RESTORE_ROUNDS sets the number of rounds (default 12; under Wine 8, without kills and
the held pipe, which need Linux tools), TESSALEAF_RESTORE_SEED repeats the random changes a
failed test printed.
"""

import os
import random
import shutil
import subprocess
import sys
import time

import backup_checks as checks
import fault_tools
import harness
import manifest
from harness import program_path, read_tree_with_times, wait_for_next_second
from store_layout import printed_run_name, run_name, stamp_seconds

ROUNDS = int(os.environ.get("TESSALEAF_RESTORE_ROUNDS", "8" if harness.EMULATOR else "12"))
DRY_RUN_ROUND = 3
FAILED_COPY_ROUND = 5
HELD_PIPE_ROUND = 7
# Rounds whose neighbours the checks of the dry run and the failed copy rely on.
UNDISTURBED = {DRY_RUN_ROUND - 1, DRY_RUN_ROUND, DRY_RUN_ROUND + 1, FAILED_COPY_ROUND}
# Calls made while history copies are saved and the mirror is updated, where a kill may fall.
KILL_CALLS = ("openat", "write", "rename", "renameat", "renameat2", "unlinkat", "unlink",
              "mkdir", "mkdirat", "utimensat", "copy_file_range", "pwrite64", "ftruncate", "fchmod")
# Files enough for more output than the held pipe takes, at the root (one ADD line each).
HELD_FILES = ["held-%03d-%s.txt" % (n, "x" * 40) for n in range(200)]

# Names with distinct console forms: Windows-1252 letters, best-fit letters, characters with
# no place in it (one UTF-16 unit and a surrogate pair), case variants met by case-only renames.
NAMES = ["a.txt", "b.bin", "Report.txt", "\u00e9t\u00e9.txt", "\u6587\u4ef6.txt",
         "\u03a9mega", "\U0001f600.dat", "data", "sub", "cache", "x y.txt", "skip", "notes"]
RULE_CHOICES = ["cache\\", "\\skip", "notes", "b.bin"]
# A file the random changes leave alone, changed in the run whose copy fails.
ANCHOR = "anchor.txt"


def components_of(relative):
    return relative.split("/")


def excluded(relative, is_folder, rules):
    parts = components_of(relative)
    name = parts[-1]
    for rule in rules:
        if rule.endswith("\\"):
            if is_folder and name == rule[:-1]:
                return True
        elif rule.startswith("\\"):
            if len(parts) == 1 and name == rule[1:]:
                return True
        elif name == rule:
            return True
    return False


def snapshot(root, rules):
    """What a backup of `root` with `rules` sees, as read_tree_with_times gives it: the entries
    that neither the rules nor a folder above them keep out."""
    tree = read_tree_with_times(root)

    def kept(relative):
        parts = components_of(relative)
        return not any(excluded(above, tree[above] is None, rules)
                       for above in ("/".join(parts[:end]) for end in range(1, len(parts) + 1)))

    return {relative: entry for relative, entry in tree.items() if kept(relative)}


def store_state(root):
    """Every entry of the store with its content and exact last-write time."""
    return {relative: (entry, os.stat(os.path.join(root, *relative.split("/"))).st_mtime_ns)
            for relative, entry in read_tree_with_times(root).items()}


def subtree(tree, folder):
    """The entries below `folder`, relative to its parent (as a restore of it writes them)."""
    parent = folder.rsplit("/", 1)[0] + "/" if "/" in folder else ""
    return {rel[len(parent):]: value for rel, value in tree.items()
            if rel == folder or rel.startswith(folder + "/")}


class SourceChanger:
    """Random changes to a source folder; every file gets a distinct whole-second mtime."""

    def __init__(self, root, seed):
        self.root = root
        self.random = random.Random(seed)
        self.clock = 1_600_000_000
        self.counter = 0

    def path(self, relative):
        return os.path.join(self.root, *components_of(relative))

    def entries(self, want_folders):
        found = []
        for folder, subfolders, files in os.walk(self.root):
            relative_folder = os.path.relpath(folder, self.root).replace(os.sep, "/")
            prefix = "" if relative_folder == "." else relative_folder + "/"
            names = subfolders if want_folders else files
            found.extend(prefix + name for name in names if prefix + name != ANCHOR)
        return sorted(found)

    def folders(self):
        return [""] + self.entries(True)

    def free_name(self, folder):
        taken = {name.lower() for name in os.listdir(self.path(folder) if folder else self.root)}
        choices = [name for name in NAMES if name.lower() not in taken]
        if not choices:
            return None
        return self.random.choice(choices)

    def write_file(self, relative):
        self.counter += 1
        self.clock += 100
        data = ("%s version %d\n" % (relative, self.counter)).encode("utf-8")
        data *= self.random.randint(1, 4)
        with open(self.path(relative), "wb") as file:
            file.write(data)
        os.utime(self.path(relative), (self.clock, self.clock))

    def join(self, folder, name):
        return folder + "/" + name if folder else name

    def add_file(self):
        folder = self.random.choice(self.folders())
        name = self.free_name(folder)
        if name:
            self.write_file(self.join(folder, name))

    def add_folder(self):
        folder = self.random.choice(self.folders())
        name = self.free_name(folder)
        if not name:
            return
        relative = self.join(folder, name)
        os.mkdir(self.path(relative))
        for _ in range(self.random.randint(0, 3)):
            inner = self.free_name(relative)
            if inner:
                self.write_file(self.join(relative, inner))

    def change_file(self):
        files = self.entries(False)
        if files:
            self.write_file(self.random.choice(files))

    def remove_file(self):
        files = self.entries(False)
        if files:
            os.remove(self.path(self.random.choice(files)))

    def remove_folder(self):
        folders = self.entries(True)
        if folders:
            shutil.rmtree(self.path(self.random.choice(folders)))

    def file_to_folder(self):
        files = self.entries(False)
        if files:
            relative = self.random.choice(files)
            os.remove(self.path(relative))
            os.mkdir(self.path(relative))
            self.write_file(self.join(relative, "a.txt"))

    def folder_to_file(self):
        folders = self.entries(True)
        if folders:
            relative = self.random.choice(folders)
            shutil.rmtree(self.path(relative))
            self.write_file(relative)

    def rename(self):
        entries = self.entries(False) + self.entries(True)
        if not entries:
            return
        relative = self.random.choice(entries)
        folder = relative.rsplit("/", 1)[0] if "/" in relative else ""
        name = self.free_name(folder)
        if name:
            os.rename(self.path(relative), self.path(self.join(folder, name)))

    def case_rename(self):
        entries = [e for e in self.entries(False) + self.entries(True)
                   if components_of(e)[-1].lower() != components_of(e)[-1].upper()]
        if not entries:
            return
        relative = self.random.choice(entries)
        parts = components_of(relative)
        parts[-1] = parts[-1].swapcase()
        os.rename(self.path(relative), self.path("/".join(parts)))

    def change_some(self):
        steps = [self.add_file, self.add_file, self.add_folder, self.change_file,
                 self.change_file, self.remove_file, self.remove_folder, self.file_to_folder,
                 self.folder_to_file, self.rename, self.case_rename]
        for _ in range(self.random.randint(3, 7)):
            self.random.choice(steps)()


def set_immutable(path, immutable):
    """Makes the file unchangeable even for root (the store's copy of it then fails), or
    changeable again. False when the file system or the machine cannot do it."""
    flag = "+i" if immutable else "-i"
    try:
        return subprocess.run(["chattr", flag, path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def kills_unavailable_reason():
    """Why runs cannot be killed at chosen calls here, or None."""
    return fault_tools.linux_only_reason() or fault_tools.tool_missing_reason("strace")


class RestorePropertyTest(checks.BackupTestCase):
    # Killed runs leave their temporary logs in the test's folder, which a round empties as a
    # reboot does.
    OWN_TEMPORARY_FOLDER = True

    def test_every_run_comes_back_as_the_backup_saw_it(self):
        seed = int(os.environ.get("TESSALEAF_RESTORE_SEED", random.randrange(1 << 30)))
        print("TESSALEAF_RESTORE_SEED=%d" % seed, file=sys.stderr)
        no_kills = kills_unavailable_reason()
        if no_kills:
            print("no killed runs and no held pipe: " + no_kills, file=sys.stderr)
        source, store = self.source, self.destination
        rules_file = self.path("rules.txt")
        changer = SourceChanger(source, seed)
        for _ in range(6):
            changer.add_file()
            changer.add_folder()
        changer.write_file(ANCHOR)
        rules = []
        runs = []  # (name, expected snapshot or None for a dry run, expected failing entry)
        killed = {}  # run name (when it printed one) -> the source as it saw it
        kill_points = {}  # syscall -> (first, last) call of the last traced run
        disturbances = []
        for round_number in range(ROUNDS):
            for name in HELD_FILES:
                if os.path.exists(os.path.join(source, name)):
                    os.remove(os.path.join(source, name))
            if round_number:
                changer.change_some()
            if changer.random.random() < 0.4:
                rules = changer.random.sample(RULE_CHOICES, changer.random.randint(0, 2))
            with open(rules_file, "w", encoding="utf-8") as file:
                file.write("\n".join(rules) + "\n")
            options = ["--exclude", program_path(rules_file)]
            disturbed = round_number not in UNDISTURBED
            if disturbed and runs and changer.random.random() < 0.5:
                self.delete_a_log(store, changer.random, disturbances)
            if disturbed and not no_kills and kill_points and changer.random.random() < 0.5:
                calls = sorted(set(kill_points) & set(KILL_CALLS))
                call = changer.random.choice(calls)
                first, last = kill_points[call]
                when = changer.random.randint(first, last)
                wait_for_next_second()
                run = self.backup(*options, prefix=fault_tools.kill_prefix(call, when))
                name = printed_run_name(run)
                if run.status == 0:
                    # The run made fewer such calls than the one before: it was not killed.
                    runs.append((run_name(run), snapshot(source, rules), None))
                    disturbances.append("round %d: %s call %d not reached" % (
                        round_number, call, when))
                else:
                    disturbances.append("round %d: run %s killed at %s call %d" % (
                        round_number, name, call, when))
                    if name:
                        killed[name] = snapshot(source, rules)
                    if changer.random.random() < 0.5:
                        shutil.rmtree(self.temporary)
                        os.mkdir(self.temporary)
                        disturbances.append("its temporary folder emptied")
                if changer.random.random() < 0.5:
                    changer.change_some()
            failing = None
            if round_number == FAILED_COPY_ROUND:
                # The mirror's copy of a changed file cannot be replaced: REPLACE fails.
                changer.write_file(ANCHOR)
                if set_immutable(os.path.join(manifest.Store(store).mirror_path(), ANCHOR), True):
                    failing = ANCHOR
                else:
                    print("no failed copy: chattr +i is not possible here", file=sys.stderr)
            if round_number == DRY_RUN_ROUND:
                options.insert(0, "--dry-run")
                wait_for_next_second()
                store_before_dry_run = store_state(store)
            if round_number == HELD_PIPE_ROUND and not no_kills:
                for name in HELD_FILES:
                    changer.write_file(name)
                run = self.run_into_a_stopped_reader(
                    options + [program_path(source), program_path(store)], store)
                disturbances.append("round %d: output into a pipe that stopped reading" %
                                    round_number)
            elif no_kills:
                run = self.backup(*options)
            else:
                trace = self.path("trace-%d" % round_number)
                run = self.backup(*options, prefix=fault_tools.counting_prefix(trace))
                kill_points = fault_tools.count_syscalls(trace)
                os.remove(trace)
            if round_number == DRY_RUN_ROUND:
                self.assertEqual(store_state(store), store_before_dry_run,
                                 "the dry run changed the store\n" + run.describe())
                wait_for_next_second()
            if failing:
                set_immutable(os.path.join(store, "latest_" + run_name(run), ANCHOR), False)
                self.assertStatus(run, 2)
                self.assertIn("REPLACE \\%s\n   COPY ERROR : " % ANCHOR, run.text, run.describe())
            else:
                self.assertStatus(run, 0)
            expected = None if round_number == DRY_RUN_ROUND else snapshot(source, rules)
            if failing:
                del expected[failing]
            if round_number == DRY_RUN_ROUND:
                dry_run = len(runs)
            runs.append((run_name(run), expected, failing))

        store_before_restores = store_state(store)
        history = "seed %d; %s" % (seed, "; ".join(disturbances) or "no disturbance")
        listing = self.restore()
        self.assertStatus(listing, 0)
        listed = checks.listed_runs(listing)
        restores = 0
        for index, (name, expected, failing) in enumerate(runs):
            target = self.path("restored-%d" % index)
            restore = self.restore("--to", program_path(target), "--as-of", name)
            restores += 1
            if expected is None:
                # The dry run left no run in the store: its time is the state of the newest
                # run before it that can be restored.
                taken = max((n for n, reason in listed.items() if reason is None and
                             stamp_seconds(n) < stamp_seconds(name)), key=stamp_seconds)
                known_trees = {n: (tree, fail) for n, tree, fail in runs if tree is not None}
                known_trees.update({n: (tree, None) for n, tree in killed.items()})
                tree, failed = known_trees[taken]
                message = "%s, dry run %s\n%s" % (history, name, restore.describe())
                self.assertStatus(restore, 2 if failed else 0)
                self.assertEqual(restore.lines[0], "Newest run that can be restored as of %s : "
                                 "%s" % (name, taken), message)
                self.assertEqual(read_tree_with_times(target), tree, message)
                continue
            message = "%s, run %d (%s)\n%s\n%s" % (history, index, name, listing.describe(),
                                                 restore.describe())
            # Whatever happened around it, a run that ended is one the store can restore.
            self.assertIn(name, listed, message)
            self.assertIsNone(listed[name], message)
            if failing:
                self.assertStatus(restore, 2)
                self.assertIn("   NOT BACKED UP : \\%s : run %s could not copy it"
                              % (failing, name), restore.lines, message)
            else:
                self.assertStatus(restore, 0)
            self.assertEqual(read_tree_with_times(target), expected, message)

            # One folder and one file of the run, each restored alone.
            for kind, is_folder in (("folder", True), ("file", False)):
                entries = sorted(rel for rel, value in expected.items()
                                 if (value is None) == is_folder)
                if not entries:
                    continue
                entry = changer.random.choice(entries)
                target = self.path("restored-%d-%s" % (index, kind))
                restore = self.restore("--to", program_path(target), "--entry",
                                       "\\" + entry.replace("/", "\\"), "--as-of", name)
                restores += 1
                self.assertStatus(restore, 0)
                self.assertEqual(read_tree_with_times(target), subtree(expected, entry), message)

        # The runs that were killed: restored exactly if the store says they can be, else
        # refused with the listing's reason.
        known = {name for name, _, _ in runs}
        for name, reason in sorted(listed.items()):
            if name in known:
                continue
            target = self.path("restored-%s" % name.replace(":", "-"))
            restore = self.restore("--to", program_path(target), "--as-of", name)
            restores += 1
            message = "%s, killed run %s\n%s\n%s" % (history, name, listing.describe(),
                                                   restore.describe())
            if reason is None:
                self.assertIn(name, killed, "the store can restore a run the test does not "
                              "know: " + message)
                self.assertStatus(restore, 0)
                self.assertEqual(read_tree_with_times(target), killed[name], message)
            else:
                self.assertStatus(restore, 1)
                self.assertTrue(restore.lines and restore.lines[-1].startswith(
                    "Error : cannot restore as of %s : %s; " % (name, reason)), message)
                self.assertFalse(os.path.exists(target), message)

        # "The run before" the run after the dry run is the one before the dry run.
        after_dry = runs[dry_run + 1][0]
        target = self.path("restored-before")
        restore = self.restore("--to", program_path(target), "--before", after_dry)
        restores += 1
        self.assertStatus(restore, 0)
        self.assertEqual(read_tree_with_times(target), runs[dry_run - 1][1], history)
        self.assertEqual(store_state(store), store_before_restores, "a restore changed the store")
        print("%d runs, %d restores checked; %s" % (len(runs), restores, history),
              file=sys.stderr)

    def delete_a_log(self, store, chooser, disturbances):
        """Deletes one archived log, as a user tidying the store might."""
        logs = os.path.join(store, "logs")
        names = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        if names:
            name = chooser.choice(names)
            os.remove(os.path.join(logs, name))
            disturbances.append("log %s deleted" % name)

    def run_into_a_stopped_reader(self, arguments, store):
        """A run whose standard output is a pipe that nobody reads until the run's log is
        archived: the run does its whole work; then the reader takes the rest."""
        held = harness.HeldRun(arguments)
        self.addCleanup(held.close)
        deadline = time.monotonic() + harness.RUN_TIMEOUT_SECONDS
        while time.monotonic() < deadline and held.process.poll() is None:
            if self.archived_with(store, HELD_FILES[-1].encode("ascii")):
                break
            time.sleep(0.05)
        self.assertTrue(self.archived_with(store, HELD_FILES[-1].encode("ascii")),
                        "the run did not end its work while its output waited")
        return held.finish()

    def archived_with(self, store, text):
        logs = os.path.join(store, "logs")
        if not os.path.isdir(logs):
            return False
        for name in os.listdir(logs):
            try:
                with open(os.path.join(logs, name), "rb") as file:
                    data = file.read()
            except FileNotFoundError:
                continue  # a log's temporary copy, renamed since the listing

            if text in data and b"Done in " in data:
                return True
        return False


if __name__ == "__main__":
    harness.main()
