"""Whole runs on a clock that lies (see moved_clock.py): far ahead of the store's runs, set
back a year, and a run cut off while the next one repairs the names a clock far ahead gave."""

import os
import re
import shutil

import backup_checks as checks
import fault_tools
import harness
import store_layout
from harness import BASE_TIME, make_tree
from moved_clock import MovedClock
from store_layout import mirror_name_of, run_name, stamp_seconds

DAY = 24 * 3600
YEAR = 365 * DAY

STAMP = "(" + store_layout.STAMP + ")"
REPAIR = (r"Warning : the newest run in the store \(%s\) is named more than 30 days after the "
          r"clock \(%s\) and every other run: its clock was ahead, so its entries are renamed %s "
          r"to keep the store's runs in order" % (STAMP, STAMP, STAMP))


class WrongClockTest(MovedClock, checks.BackupTestCase):
    # The temporary logs that killed runs leave stay in the test's folder.
    OWN_TEMPORARY_FOLDER = True

    def backup_at(self, shift, version):
        """Writes version `version` of a.txt, then one run on a clock `shift` seconds off."""
        make_tree(self.source, {"a.txt": "version %d" % version}, BASE_TIME + version)
        return self.clean_backup(env=self.clock_moved_by(shift))

    def killed_at(self, shift, syscall, count):
        """One run on a clock `shift` seconds off, killed on entering its `count`-th call of
        `syscall`, before that call does anything."""
        reason = fault_tools.linux_only_reason() or fault_tools.tool_missing_reason("strace")
        if reason:
            self.skipTest(reason)
        # One copy at a time: the count-th call is the same moment of the run every time
        # (strace counts each thread's calls apart).
        run = self.backup("--threads", "1", prefix=fault_tools.kill_prefix(syscall, count),
                          env=self.clock_moved_by(shift))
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
            restore = self.restore("--to", harness.program_path(target), *as_of)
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
        daily = [run_name(self.backup_at(-day * DAY, version))
                 for version, day in enumerate([4, 3, 2, 1])]

        ahead = self.backup_at(75 * YEAR, 4)
        match = re.fullmatch(r"Warning : the clock reads %s, more than 30 days after the newest "
                             r"run in the store \(%s\): retention deletes nothing in this run"
                             % (STAMP, STAMP), ahead.lines[0])
        self.assertIsNotNone(match, ahead.describe())
        wrong = run_name(ahead)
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
        now = run_name(right)
        self.assertEqual(match.group(2), now)
        renamed = match.group(3)
        self.assertEqual(stamp_seconds(renamed), stamp_seconds(now) - 1)
        self.assertNoDeletion(right)
        runs = daily + [renamed]
        self.assertStoreHolds("latest_" + now, history=runs, logs=runs + [now])
        for version, name in enumerate(runs):
            self.assertHistory(name, {"a.txt": (b"version %d" % version,
                                                (BASE_TIME + version) * 10**7)})

        # Every run restores as it was, the renamed one included: the names are in the order
        # of the runs again.
        if harness.RESTORE_EXECUTABLE:
            for version, name in enumerate(runs + [now]):
                target = self.path("restored_%d" % version)
                restore = self.restore("--to", harness.program_path(target), "--as-of", name)
                self.assertEqual(restore.status, 0, restore.describe())
                self.assertEqual(harness.read_tree(target), {"a.txt": b"version %d" % version})

        # The next runs are named by their own clock, and retention works again: 45 days on,
        # every history folder older than the run of 20 days on has aged out, by the order of
        # the runs.
        later = self.backup_at(20 * DAY, 6)
        middle = run_name(later)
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
        daily = [run_name(self.backup_at(-day * DAY, version))
                 for version, day in enumerate([4, 3, 2, 1])]
        wrong = run_name(self.backup_at(75 * YEAR, 4))
        template = self.path("template")
        shutil.copytree(self.destination, template, symlinks=True)
        for rename in range(1, 5):
            with self.subTest(killed_at_rename=rename):
                shutil.rmtree(self.destination)
                shutil.copytree(template, self.destination, symlinks=True)
                make_tree(self.source, {"a.txt": "version 5"}, BASE_TIME + 5)
                # Its output may not reach the pipe before the kill: the store tells the rest.
                self.killed_at(0, "renameat", rename)

                # Before any run finishes the repair, restore reads each entry of the renamed run
                # under either name as that run, the newest.
                self.assertRestoresAs(dict(zip(daily, range(4))))
                self.assertRestoresAs({None: 4})

                # A dry run reads the store as the repair leaves it, and renames nothing.
                before = sorted(os.walk(self.destination))
                dry = self.backup("--dry-run", env=self.clock_moved_by(1))
                self.assertStatus(dry, 0)
                self.assertEqual(sorted(os.walk(self.destination)), before)
                cut_dry = re.fullmatch(
                    r"Warning : the renaming of the entries of run %s to %s, begun by an earlier "
                    r"run, was cut off : a real run finishes it \(a dry run renames nothing\)"
                    % (re.escape(wrong), STAMP), dry.lines[1])
                self.assertEqual(cut_dry is not None, rename < 4, dry.describe())
                self.assertRegex(dry.lines[2 if rename < 4 else 1],
                                 r"^Destination sub-folder : latest_" + store_layout.STAMP + "$")

                finishing = self.backup_at(1, 6)
                now = run_name(finishing)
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
                self.assertEqual([stamp_seconds(name) for name in killed],
                                 [stamp_seconds(renamed) + 1] if rename == 4 else [])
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
        make_tree(self.source, {"a.txt": "version 2", "b.txt": added.decode()}, BASE_TIME + 2)
        # Its first pwrite writes the lock file's mark, its second the copy of b.txt.
        self.killed_at(75 * YEAR, "pwrite64", 2)
        # Its output may not reach the pipe before the kill: its mirror is the store's only one.
        [mirror] = [name for name in self.names_in(".") if name.startswith("latest_")]
        wrong = store_layout.stamp_of(mirror)
        lines = store_layout.record_lines(self.destination, wrong)
        planned = [fields[1] for fields in
                   store_layout.record_fields(self.destination, wrong, "plan")
                   if fields[2:4] == ["ADD", "\\b.txt"]]
        self.assertEqual(len(planned), 1, lines)
        self.assertFalse([line for line in lines if line.startswith("end\t%s\t" % planned[0])])
        cut = os.path.join(self.mirror_path("latest_" + wrong), "b.txt")
        with open(cut, "wb") as file:
            file.write(b"\0" * len(added))
        harness.set_mtime(cut, BASE_TIME + 2)

        right = self.backup_at(0, 2)
        match = re.fullmatch(REPAIR, right.lines[0])
        self.assertIsNotNone(match, right.describe())
        renamed = match.group(3)
        self.assertIn(checks.recopying_line(renamed, 1), right.lines, right.describe())
        self.assertIn("REPLACE \\b.txt", right.lines, right.describe())
        # The cut run's log, left in the temporary folder, is archived under its new name.
        self.assertIn(checks.archived_log_line(renamed), right.lines, right.describe())
        self.assertIn(store_layout.log_name(renamed), self.names_in("logs"))
        mirror = mirror_name_of(right)
        with open(os.path.join(self.mirror_path(mirror), "b.txt"), "rb") as file:
            self.assertEqual(file.read(), added)
        if harness.RESTORE_EXECUTABLE:
            target = self.path("restored")
            restore = self.restore("--to", harness.program_path(target))
            self.assertEqual(restore.status, 0, restore.describe())
            self.assertEqual(harness.read_tree(target), {"a.txt": b"version 2", "b.txt": added})

    def test_a_clock_set_back_a_year_loses_nothing_and_the_next_right_run_follows_on(self):
        first = run_name(self.backup_at(-DAY, 0))
        second = run_name(self.backup_at(0, 1))

        behind = self.backup_at(-YEAR, 2)
        named = run_name(behind)
        self.assertEqual(stamp_seconds(named), stamp_seconds(second) + 1)
        self.assertRegex(behind.lines[0], r"^Warning : the clock reads %s, before the newest run "
                         r"in the store \(%s\): this run is named %s and retention deletes "
                         r"nothing$" % (store_layout.STAMP, re.escape(second), re.escape(named)))
        self.assertNoDeletion(behind)

        right = self.backup_at(2, 3)
        now = run_name(right)
        self.assertEqual(right.lines[0], "Destination sub-folder : latest_" + now)
        self.assertStoreHolds("latest_" + now, history=[first, second, named],
                              logs=[first, second, named, now])
        for version, name in enumerate([first, second, named]):
            self.assertHistory(name, {"a.txt": (b"version %d" % version,
                                                (BASE_TIME + version) * 10**7)})


if __name__ == "__main__":
    harness.main()
