"""The restore program gives back every run's source, as the backup saw it.

A source is changed at random between backup runs (files added, changed and removed, folders
added and removed, files turned into folders and back, renames, case-only renames, names that
Windows-1252 cannot show, exclusion rules that change), with a dry run (which must leave the
store as it was, so that its time names no run) and a run whose copy fails among them (a file
whose copy in the mirror is made immutable, where chattr can). The test keeps each run's
source aside (with its rules applied), then
restores the whole source and a sub-folder as of every run and compares names, contents and
last-write times.

TESSALEAF_RESTORE_ROUNDS sets the number of runs (default 9), TESSALEAF_RESTORE_SEED repeats
the random changes a failed test printed.
"""

import os
import random
import shutil
import subprocess
import sys
import time

import harness
from harness import ProgramTestCase, program_path, run_program, run_restore

ROUNDS = int(os.environ.get("TESSALEAF_RESTORE_ROUNDS", "9"))
DRY_RUN_ROUND = 3
FAILED_COPY_ROUND = 5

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
    """What a backup of `root` with `rules` sees: relative path -> None for a folder, or
    (content, whole-second mtime) for a file."""
    seen = {}

    def walk(folder, prefix):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            relative = prefix + name
            is_folder = os.path.isdir(path)
            if excluded(relative, is_folder, rules):
                continue
            if is_folder:
                seen[relative] = None
                walk(path, relative + "/")
            else:
                with open(path, "rb") as file:
                    seen[relative] = (file.read(), int(os.stat(path).st_mtime))

    walk(root, "")
    return seen


def store_state(root):
    """Every entry of the store with its content and exact mtime."""
    state = restored_tree(root)
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            path = os.path.join(folder, name)
            state[os.path.relpath(path, root) + "@"] = os.stat(path).st_mtime_ns
    return state


def restored_tree(root):
    tree = {}
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        prefix = "" if relative_folder == "." else relative_folder + "/"
        for name in subfolders:
            tree[prefix + name] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                tree[prefix + name] = (file.read(), int(os.stat(path).st_mtime))
    return tree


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


def wait_for_the_next_second():
    """Lets the clock pass into a new second, so that the run after a dry run cannot take the
    dry run's name (the store names runs by the second; a dry run claims none)."""
    start = int(time.time())
    while int(time.time()) == start:
        time.sleep(0.05)


def run_name(run):
    for line in run.lines:
        if line.startswith("Destination sub-folder : latest_"):
            return line[len("Destination sub-folder : latest_"):]
    raise AssertionError("no mirror name in\n" + run.describe())


class RestorePropertyTest(ProgramTestCase):

    def test_every_run_comes_back_as_the_backup_saw_it(self):
        seed = int(os.environ.get("TESSALEAF_RESTORE_SEED", random.randrange(1 << 30)))
        print("TESSALEAF_RESTORE_SEED=%d" % seed, file=sys.stderr)
        source = self.path("source")
        store = self.path("store")
        rules_file = self.path("rules.txt")
        os.mkdir(source)
        os.mkdir(store)
        changer = SourceChanger(source, seed)
        for _ in range(6):
            changer.add_file()
            changer.add_folder()
        changer.write_file(ANCHOR)
        rules = []
        runs = []  # (name, expected snapshot or None for a dry run, expected failing entry)
        for round_number in range(ROUNDS):
            if round_number:
                changer.change_some()
            if changer.random.random() < 0.4:
                rules = changer.random.sample(RULE_CHOICES, changer.random.randint(0, 2))
            with open(rules_file, "w", encoding="utf-8") as file:
                file.write("\n".join(rules) + "\n")
            failing = None
            if round_number == FAILED_COPY_ROUND:
                # The mirror's copy of a changed file cannot be replaced: REPLACE fails.
                changer.write_file(ANCHOR)
                mirror = os.path.join(store, "latest_" + runs[-1][0], ANCHOR)
                if set_immutable(mirror, True):
                    failing = ANCHOR
                else:
                    print("no failed copy: chattr +i is not possible here", file=sys.stderr)
            arguments = ["--exclude", program_path(rules_file)]
            if round_number == DRY_RUN_ROUND:
                arguments.insert(0, "--dry-run")
                wait_for_the_next_second()
                store_before_dry_run = store_state(store)
            run = run_program(*arguments, program_path(source), program_path(store))
            if round_number == DRY_RUN_ROUND:
                self.assertEqual(store_state(store), store_before_dry_run,
                                 "the dry run changed the store\n" + run.describe())
                wait_for_the_next_second()
            if failing:
                set_immutable(os.path.join(store, "latest_" + run_name(run), ANCHOR), False)
                self.assertStatus(run, 2)
                self.assertIn("REPLACE \\%s\n   COPY ERROR : " % ANCHOR, run.text, run.describe())
            else:
                self.assertStatus(run, 0)
            expected = None if round_number == DRY_RUN_ROUND else snapshot(source, rules)
            if failing:
                del expected[failing]
            runs.append((run_name(run), expected, failing))

        store_before_restores = store_state(store)
        restores = 0
        for index, (name, expected, failing) in enumerate(runs):
            target = self.path("restored-%d" % index)
            restore = run_restore("--to", program_path(target), "--as-of", name,
                                  program_path(store))
            restores += 1
            if expected is None:
                # The dry run left no run in the store: its time names none.
                self.assertStatus(restore, 1)
                self.assertLines(restore, ["Error : no run %s in the store; the oldest run that "
                                           "can be restored is %s" % (name, runs[0][0])])
                self.assertFalse(os.path.exists(target))
                continue
            message = "seed %d, run %d (%s)\n%s" % (seed, index, name, restore.describe())
            if failing:
                self.assertStatus(restore, 2)
                self.assertIn("   NOT BACKED UP : \\%s : run %s could not copy it"
                              % (failing, name), restore.lines, message)
            else:
                self.assertStatus(restore, 0)
            self.assertEqual(restored_tree(target), expected, message)

            folders = sorted(rel for rel, value in expected.items() if value is None)
            if folders:
                folder = changer.random.choice(folders)
                target = self.path("restored-%d-folder" % index)
                restore = run_restore("--to", program_path(target), "--entry", "\\" +
                                      folder.replace("/", "\\"), "--as-of", name,
                                      program_path(store))
                restores += 1
                self.assertStatus(restore, 0)
                self.assertEqual(restored_tree(target), subtree(expected, folder), message)

        # "The run before" the run after the dry run is the one before the dry run.
        after_dry = runs[DRY_RUN_ROUND + 1][0]
        target = self.path("restored-before")
        restore = run_restore("--to", program_path(target), "--before", after_dry,
                              program_path(store))
        restores += 1
        self.assertStatus(restore, 0)
        self.assertEqual(restored_tree(target), runs[DRY_RUN_ROUND - 1][1])
        self.assertEqual(store_state(store), store_before_restores, "a restore changed the store")
        print("%d runs, %d restores checked" % (len(runs), restores), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
