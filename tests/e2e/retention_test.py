"""Retention at the end of a run: history folders and archived logs older than 30 days (720
hours from the run's start) are deleted, the newest of each always kept; a dry run lists the
history folders a real run would delete and changes nothing. A history folder history\\P is
as old as the run that filled it (the next history folder's time, or this run's start for the
newest); a log is as old as its own name. A run whose clock is behind the store's newest run
takes the name after it and deletes nothing. The old entries are made by hand, named with
timestamps from the past (or the future, for a clock set back)."""

import os
import re
import time

import backup_checks as checks
import harness
import store_layout
from backup_checks import run_output
from harness import BASE_TIME, make_tree, read_tree_with_times
from moved_clock import MovedClock
from store_layout import mirror_name_of, stamp_of, stamp_seconds, stamp_text

HOUR = 3600
DAY = 24 * HOUR


class RetentionTest(checks.BackupTestCase):
    def prepare_old_store(self):
        """A store after one run, with history folders and logs of earlier runs added, named
        relative to now. Returns (first mirror, names expected to expire oldest first, names
        expected to stay), each as a pair: (history folders, logs)."""
        make_tree(self.source, {"a.txt": "a"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = mirror_name_of(run)

        now = int(time.time())
        old = [stamp_text(now - 60 * DAY), stamp_text(now - 45 * DAY),
               stamp_text(now - 721 * HOUR)]
        # Not older than 720 whole hours when the next run starts, unless it starts half an
        # hour from now.
        recent = [stamp_text(now - 720 * HOUR - 30 * 60), stamp_text(now - 10 * DAY)]
        history = os.path.join(self.destination, "history")
        logs = os.path.join(self.destination, "logs")
        for name in old + recent:
            make_tree(history, {name + "/saved.txt": "saved", name + "/sub": None})
            make_tree(logs, {store_layout.log_name(name): "log"})
        # Names the patterns do not recognise belong to the user.
        make_tree(history, {"notes.txt": "mine", "2024-01-01T000000+0000 (2)": None})
        make_tree(logs, {"readme.txt": "mine", "log_2019-01-01T000000+0000.TXT": "mine"})
        # history\\<721 hours ago> holds what the run of 720 1/2 hours ago replaced: the versions
        # in it left the mirror less than 720 whole hours ago.
        return first, (old[:2], old), (old[2:] + recent, recent)

    def test_expired_history_folders_and_logs_are_deleted_and_recent_ones_kept(self):
        first, (expiring, expiring_logs), (staying, staying_logs) = self.prepare_old_store()

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [], deleting=expiring))
        user_history = ["notes.txt", "2024-01-01T000000+0000 (2)"]
        user_logs = ["readme.txt", "log_2019-01-01T000000+0000.TXT"]
        self.assertStoreHolds(second, history=staying + [stamp_of(first)] + user_history,
                              logs=staying_logs + [stamp_of(first), stamp_of(second)],
                              other_logs=user_logs)
        for name in staying:
            self.assertHistory(name, {"saved.txt": (b"saved", BASE_TIME * 10**7),
                                      "sub": None})
        self.assertLogArchived(run, stamp_of(second))

    def test_a_dry_run_lists_expired_history_folders_and_changes_nothing(self):
        first, (expiring, _), _ = self.prepare_old_store()
        before = read_tree_with_times(self.destination)

        run = self.backup("--dry-run")

        self.assertStatus(run, 0)
        dry = mirror_name_of(run)
        self.assertOutputIs(run, run_output(dry, [], dry_run=True, deleting=expiring))
        self.assertUntouched(self.destination, before)

    def test_a_dry_run_lists_what_the_real_run_after_it_deletes(self):
        # The mirror was last brought up to date 40 days ago. A real run makes the history
        # folder for it, which ages the one before it from that run: both older ones go. A dry
        # run does not make it, but must list the same.
        make_tree(self.source, {"a.txt": "a"})
        run = self.backup()
        self.assertStatus(run, 0)
        now = int(time.time())
        os.rename(self.mirror_path(mirror_name_of(run)),
                  self.mirror_path("latest_" + stamp_text(now - 40 * DAY)))
        expiring = [stamp_text(now - 90 * DAY), stamp_text(now - 60 * DAY)]
        for name in expiring:
            make_tree(os.path.join(self.destination, "history"), {name + "/saved.txt": "s"})
        before = read_tree_with_times(self.destination)

        dry_run = self.backup("--dry-run")
        self.assertOutputIs(dry_run, run_output(mirror_name_of(dry_run), [], dry_run=True,
                                                deleting=expiring))
        self.assertUntouched(self.destination, before)

        real_run = self.backup()
        self.assertOutputIs(real_run, run_output(mirror_name_of(real_run), [],
                                                 deleting=expiring))

    def test_after_a_pause_longer_than_retention_history_stays_one_run_longer(self):
        # A store left alone for two months: the mirror was last brought up to date then. A
        # clock far ahead of the store looks the same, so this run deletes nothing; the next
        # run, a day later by the same clock, deletes what has aged out, and the newest
        # history folder stays however old.
        make_tree(self.source, {"a.txt": "a"})
        first = mirror_name_of(self.clean_backup())
        now = int(time.time())
        long_ago, longer_ago = stamp_text(now - 60 * DAY), stamp_text(now - 90 * DAY)
        os.rename(self.mirror_path(first), self.mirror_path("latest_" + long_ago))
        os.rename(store_layout.log_path(self.destination, stamp_of(first)),
                  store_layout.log_path(self.destination, long_ago))
        os.rename(store_layout.record_path(self.destination, stamp_of(first)),
                  store_layout.record_path(self.destination, long_ago))
        make_tree(self.destination, {"history/" + longer_ago: None,
                                     "logs/" + store_layout.log_name(longer_ago): "log"})

        run = self.backup()

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        expected = run_output(second, [])
        expected.head = [re.compile(
            r"Warning : the clock reads %s, more than 30 days after the newest run in the store "
            r"\(%s\): retention deletes nothing in this run"
            % (store_layout.STAMP, re.escape(long_ago)))
        ] + expected.head
        self.assertOutputIs(run, expected)
        self.assertStoreHolds(second, history=[longer_ago, long_ago],
                              logs=[longer_ago, long_ago, stamp_of(second)])

        # The next run: the history folder of this run is named after the old mirror, old but
        # the newest; the older one and the old logs go.
        os.rename(self.mirror_path(second), self.mirror_path("latest_" + stamp_text(now - DAY)))
        os.rename(store_layout.log_path(self.destination, stamp_of(second)),
                  store_layout.log_path(self.destination, stamp_text(now - DAY)))
        run = self.backup()
        self.assertStatus(run, 0)
        third = mirror_name_of(run)
        self.assertOutputIs(run, run_output(third, [], deleting=[longer_ago]))
        self.assertStoreHolds(third, history=[long_ago, stamp_text(now - DAY)],
                              logs=[stamp_text(now - DAY), stamp_of(third)])

    def age_store(self, run, seconds_ago):
        """Gives the mirror and log of `run` the name of a run `seconds_ago` seconds ago
        (negative: ahead of the clock); returns that name."""
        name = mirror_name_of(run)
        moved = stamp_text(int(time.time()) - seconds_ago)
        os.rename(self.mirror_path(name), self.mirror_path("latest_" + moved))
        os.rename(store_layout.log_path(self.destination, stamp_of(name)),
                  store_layout.log_path(self.destination, moved))
        return moved

    def change_source(self, content, seconds):
        make_tree(self.source, {"a.txt": content}, BASE_TIME + seconds)

    def test_a_version_replaced_yesterday_stays_whatever_its_history_folder_is_named(self):
        # Runs 60 days ago, yesterday and today: yesterday's run saved the version of 60 days
        # ago into history\\<60 days ago>, and it left the mirror only yesterday.
        self.change_source("version of 60 days ago", 0)
        long_ago = self.age_store(self.backup(), 60 * DAY)
        self.change_source("version of yesterday", 1)
        run = self.backup()
        self.assertStatus(run, 0)
        yesterday = self.age_store(run, DAY)
        self.change_source("version of today", 2)

        run = self.backup()

        self.assertStatus(run, 0)
        today = mirror_name_of(run)
        self.assertOutputIs(run, run_output(today, ["REPLACE \\a.txt"]))
        self.assertHistory(long_ago, {"a.txt": (b"version of 60 days ago", BASE_TIME * 10**7)})
        self.assertHistory(yesterday, {"a.txt": (b"version of yesterday",
                                                 (BASE_TIME + 1) * 10**7)})
        # The log of 60 days ago is as old as its run.
        self.assertStoreHolds(today, history=[long_ago, yesterday],
                              logs=[yesterday, stamp_of(today)])

    def test_a_clock_behind_the_store_never_reuses_a_name_nor_deletes_by_retention(self):
        # The newest run in the store was named two hours from now, by a clock that has since
        # been set back; a history folder and the log of the run an hour from now are there too,
        # and a log 40 days old that a run with a trusted clock would delete.
        self.change_source("first", 0)
        ahead = self.age_store(self.backup(), -2 * HOUR)
        hour_ahead = stamp_text(int(time.time()) + HOUR)
        old = stamp_text(int(time.time()) - 40 * DAY)
        make_tree(os.path.join(self.destination, "history"),
                  {hour_ahead + "/a.txt": "saved an hour ahead"})
        make_tree(os.path.join(self.destination, "logs"),
                  {store_layout.log_name(old): "old log",
                   store_layout.log_name(hour_ahead): "log of an hour ahead"})
        self.change_source("second", 1)
        before = int(time.time())

        run = self.backup()

        after = time.time()
        self.assertStatus(run, 0)
        named = mirror_name_of(run)
        self.assertEqual(stamp_seconds(stamp_of(named)), stamp_seconds(ahead) + 1)
        self.assertEqual(run.lines[0][:len("Warning : the clock reads ")],
                         "Warning : the clock reads ", run.describe())
        clock = run.lines[0].split(" ")[5].rstrip(",")
        self.assertStartedDuring(clock, before, after)
        self.assertEqual(run.lines[0], "Warning : the clock reads %s, before the newest run in "
                         "the store (%s): this run is named %s and retention deletes nothing"
                         % (clock, ahead, stamp_of(named)))
        expected = run_output(named, ["REPLACE \\a.txt"])
        expected.head = [run.lines[0]] + expected.head
        self.assertOutputIs(run, expected)
        self.assertStoreHolds(named, history=[hour_ahead, ahead],
                              logs=[old, hour_ahead, ahead, stamp_of(named)])
        self.assertHistory(hour_ahead, {"a.txt": (b"saved an hour ahead",
                                                  BASE_TIME * 10**7)})
        self.assertHistory(ahead, {"a.txt": (b"first", BASE_TIME * 10**7)})
        with open(store_layout.log_path(self.destination, hour_ahead), "rb") as log:
            self.assertEqual(log.read(), b"log of an hour ahead")
        self.assertLogArchived(run, stamp_of(named))


class CarriedHashesTest(MovedClock, checks.BackupTestCase):
    """The records of runs older than every history folder left go with retention; the hashes
    they hold of files still in the store are carried forward, so that --verify checks those
    files as long as they stay, through more than one retention. Runs are made on a moved clock
    (see moved_clock.py), so that records and hashes carried name the same runs."""

    def backup_days_ago(self, days, changes):
        """Writes `changes` into the source, then one run on a clock `days` days behind;
        returns the run's name."""
        make_tree(self.source, changes, BASE_TIME - days)
        return self.backed_up(env=self.clock_moved_by(-days * DAY))

    def make_store(self):
        """Five runs, 100, 65, 40 and 25 days ago and now. The run of 25 days ago removes the
        first run's history folder and record; the run of now the second's. keep.txt and
        sub/deep.txt were written by the first run only, a.txt last by the second; the first
        version of sub/deep.txt lies in the history folder of the run of 25 days ago."""
        self.runs = [
            self.backup_days_ago(100, {"a.txt": "a, first", "b.txt": "b, first",
                                       "keep.txt": "kept since the first run",
                                       "sub/deep.txt": "deep, first"}),
            self.backup_days_ago(65, {"a.txt": "a, second"}),
            self.backup_days_ago(40, {"b.txt": "b, third"}),
            self.backup_days_ago(25, {"c.txt": "c, fourth"}),
            self.backup_days_ago(0, {"sub/deep.txt": "deep, fifth"}),
        ]
        self.assertEqual(sorted(os.listdir(os.path.join(self.destination, "history"))),
                         self.runs[2:4])
        self.mirror = os.path.join(self.destination, "latest_" + self.runs[4])

    def verify(self, *arguments):
        return self.restore("--verify", *arguments)

    def assertAllChecked(self, run, files):
        self.assertStatus(run, 0)
        self.assertEqual(len(run.lines), 3, run.describe())
        self.assertRegex(run.lines[1], r"^Checked %d files \(\d+ bytes\) : 0 damaged, 0 missing, "
                         r"0 unchecked$" % files)

    def test_files_of_runs_whose_records_retention_removed_are_checked(self):
        self.make_store()
        self.assertAllChecked(self.verify(), 5)
        # As of the fourth run: sub/deep.txt as the first run wrote it, in history.
        self.assertAllChecked(self.verify("--as-of", self.runs[3]), 5)
        runs_folder = os.path.join(self.destination, store_layout.OWN_FOLDER, "runs")
        self.assertEqual(sorted(os.listdir(runs_folder)),
                         sorted(["carried.hashes"] + [name + ".record" for name in self.runs[2:]]))

        for path in (os.path.join(self.mirror, "keep.txt"),
                     os.path.join(self.destination, "history", self.runs[3], "sub", "deep.txt")):
            times = os.stat(path)
            with open(path, "r+b") as file:
                file.write(b"K")
            os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))
        run = self.verify("--as-of", self.runs[3])
        self.assertStatus(run, 2)
        self.assertEqual(sorted(run.lines[1:3]), [
            "   DAMAGED : history\\%s\\sub\\deep.txt : its content is not what run %s wrote "
            "(11 bytes, 11 written)" % (self.runs[3], self.runs[0]),
            "   DAMAGED : latest_%s\\keep.txt : its content is not what run %s wrote "
            "(24 bytes, 24 written)" % (self.runs[4], self.runs[0]),
        ])
        self.assertRegex(run.lines[3], r"^Checked 5 files \(\d+ bytes\) : 2 damaged, 0 missing, "
                         r"0 unchecked$")

    def test_damaged_carried_hashes_are_named_and_not_trusted(self):
        self.make_store()
        carried = os.path.join(self.destination, store_layout.OWN_FOLDER, "runs", "carried.hashes")
        with open(carried, "rb") as file:
            data = bytearray(file.read())
        at = data.index(b"keep.txt")
        data[at] = ord("K")
        with open(carried, "wb") as file:
            file.write(bytes(data))

        run = self.verify()

        self.assertStatus(run, 2)
        self.assertEqual(run.lines[1], "   DAMAGED : .tessaleaf\\runs\\carried.hashes : its check "
                         "does not match what it holds : the hashes it carries are not used")
        self.assertEqual(sorted(run.lines[2:-2]), sorted(
            "   UNCHECKED : latest_%s\\%s : no run record vouches for its content" % (
                self.runs[4], name) for name in ("a.txt", "keep.txt")))
        self.assertRegex(run.lines[-2], r"^Checked 3 files \(\d+ bytes\) : 1 damaged, 0 missing, "
                         r"2 unchecked$")


if __name__ == "__main__":
    harness.main()
