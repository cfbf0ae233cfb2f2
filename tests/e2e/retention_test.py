"""Retention at the end of a run: history folders and archived logs older than 30 days (720
hours from the run's start) are deleted, the newest of each always kept; a dry run lists the
history folders a real run would delete and changes nothing. The old entries are made by hand, named
with timestamps from the past."""

import os
import time

import backup_checks as checks
import harness
from backup_checks import run_output, stamp_of, stamp_text

HOUR = 3600
DAY = 24 * HOUR


class RetentionTest(checks.BackupTestCase):
    def prepare_old_store(self):
        """A store after one run, with history folders and logs of earlier runs added, named
        relative to now. Returns (first mirror, names expected to expire oldest first, names
        expected to stay)."""
        checks.make_tree(self.source, {"a.txt": "a"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)

        now = int(time.time())
        expiring = [stamp_text(now - 60 * DAY), stamp_text(now - 45 * DAY),
                    stamp_text(now - 721 * HOUR)]
        # Not older than 720 whole hours when the next run starts, unless it starts half an
        # hour from now.
        staying = [stamp_text(now - 720 * HOUR - 30 * 60), stamp_text(now - 10 * DAY)]
        history = os.path.join(self.destination, "history")
        logs = os.path.join(self.destination, "logs")
        for name in expiring + staying:
            checks.make_tree(history, {name + "/saved.txt": "saved", name + "/sub": None})
            checks.make_tree(logs, {"log_%s.txt" % name: "log"})
        # Names the patterns do not recognise belong to the user.
        checks.make_tree(history, {"notes.txt": "mine", "2024-01-01T000000+0000 (2)": None})
        checks.make_tree(logs, {"readme.txt": "mine", "log_2019-01-01T000000+0000.TXT": "mine"})
        return first, expiring, staying

    def test_expired_history_folders_and_logs_are_deleted_and_recent_ones_kept(self):
        first, expiring, staying = self.prepare_old_store()

        run = self.backup()

        self.assertStatus(run, 0)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [], deleting=expiring))
        user_history = ["notes.txt", "2024-01-01T000000+0000 (2)"]
        user_logs = ["readme.txt", "log_2019-01-01T000000+0000.TXT"]
        self.assertStoreHolds(second, history=staying + [stamp_of(first)] + user_history,
                              logs=staying + [stamp_of(first), stamp_of(second)],
                              other_logs=user_logs)
        for name in staying:
            self.assertHistory(name, {"saved.txt": (b"saved", checks.BASE_TIME * 10**7),
                                      "sub": None})
        self.assertLogArchived(run, stamp_of(second))

    def test_a_dry_run_lists_expired_history_folders_and_changes_nothing(self):
        first, expiring, _ = self.prepare_old_store()
        before = checks.read_tree_with_times(self.destination)

        run = self.backup("--dry-run")

        self.assertStatus(run, 0)
        dry = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(dry, [], dry_run=True, deleting=expiring))
        self.assertUntouched(self.destination, before)

    def test_a_dry_run_lists_what_the_real_run_after_it_deletes(self):
        # The only history folder is expired; it goes only because a real run makes a newer
        # one (for the previous mirror), which a dry run does not make.
        checks.make_tree(self.source, {"a.txt": "a"})
        run = self.backup()
        self.assertStatus(run, 0)
        expired = stamp_text(int(time.time()) - 60 * DAY)
        checks.make_tree(os.path.join(self.destination, "history"), {expired + "/saved.txt": "s"})
        before = checks.read_tree_with_times(self.destination)

        dry_run = self.backup("--dry-run")
        self.assertOutputIs(dry_run, run_output(checks.mirror_name_of(dry_run), [], dry_run=True,
                                                deleting=[expired]))
        self.assertUntouched(self.destination, before)

        real_run = self.backup()
        self.assertOutputIs(real_run, run_output(checks.mirror_name_of(real_run), [],
                                                 deleting=[expired]))

    def test_the_newest_history_folder_stays_however_old(self):
        # A store left alone for two months: the mirror was last brought up to date then.
        checks.make_tree(self.source, {"a.txt": "a"})
        run = self.backup()
        self.assertStatus(run, 0)
        first = checks.mirror_name_of(run)
        now = int(time.time())
        long_ago, longer_ago = stamp_text(now - 60 * DAY), stamp_text(now - 90 * DAY)
        os.rename(self.mirror_path(first), self.mirror_path("latest_" + long_ago))
        os.rename(os.path.join(self.destination, "logs", "log_%s.txt" % stamp_of(first)),
                  os.path.join(self.destination, "logs", "log_%s.txt" % long_ago))
        checks.make_tree(self.destination, {"history/" + longer_ago: None,
                                            "logs/log_%s.txt" % longer_ago: "log"})

        run = self.backup()

        self.assertStatus(run, 0)
        second = checks.mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, [], deleting=[longer_ago]))
        # The history folder of this run is named after the old mirror: old, but the newest.
        self.assertStoreHolds(second, history=[long_ago], logs=[long_ago, stamp_of(second)])


if __name__ == "__main__":
    harness.main()
