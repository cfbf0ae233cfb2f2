"""The restore program on the cases a user meets: one file's versions, a folder deleted two
runs ago, a name that Windows-1252 cannot show, a store whose oldest history retention
removed, and its command line."""

import os
import re
import shutil
import time
import unittest

import backup_checks as checks
import harness
import store_layout
from harness import SECONDS, make_tree, pattern, program_path, read_tree, run_restore
from store_layout import STAMP, run_name, stamp_seconds


class VersionsTest(checks.BackupTestCase):

    def test_lists_every_version_of_one_file_newest_first(self):
        times = [1_600_000_000, 1_600_100_000, 1_600_200_000]
        runs = []
        for number, mtime in enumerate(times):
            make_tree(self.source, {"docs/a.txt": "v%d" % number * (number + 1)}, mtime)
            runs.append(self.backed_up())
        run = self.restore("--versions", "\\docs\\a.txt")
        self.assertStatus(run, 0)
        time = "(" + STAMP + ")"
        self.assertLines(run, [
            "Versions of \\docs\\a.txt, newest first : ",
            pattern(re.escape("%s : 6 bytes, last written " % runs[2]) + time +
                    re.escape(", latest_%s\\docs\\a.txt" % runs[2])),
            pattern(re.escape("%s : 4 bytes, last written " % runs[1]) + time +
                    re.escape(", history\\%s\\docs\\a.txt" % runs[1])),
            pattern(re.escape("%s : 2 bytes, last written " % runs[0]) + time +
                    re.escape(", history\\%s\\docs\\a.txt" % runs[0])),
        ])
        written = [re.search(r"last written (\S+),", line).group(1) for line in run.lines[1:]]
        self.assertEqual([stamp_seconds(text) for text in written], times[::-1])

    def test_an_entry_the_store_never_held_is_an_error(self):
        make_tree(self.source, {"a.txt": "a"}, 1_600_000_000)
        self.backed_up()
        run = self.restore("--versions", "\\b.txt")
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : the store holds no version of \\b.txt"])

    def test_a_full_path_of_the_source_names_the_entry_below_it(self):
        make_tree(self.source, {"docs/a.txt": "one"}, 1_600_000_000)
        first = self.backed_up()
        make_tree(self.source, {"docs/a.txt": "two"}, 1_600_000_100)
        self.backed_up()
        by_entry = self.restore("--versions", "\\docs\\a.txt")
        self.assertStatus(by_entry, 0)
        self.assertEqual(len(by_entry.lines), 3, by_entry.describe())
        full = program_path(os.path.join(self.source, "docs", "a.txt"))
        # A Windows path in any letter case: the entry's own names as the store spells them.
        source_in_capitals = program_path(self.source).upper() + full[len(program_path(
            self.source)):]
        for typed in (full, source_in_capitals if harness.is_windows_build() else full):
            with self.subTest(typed=typed):
                run = self.restore("--versions", typed)
                self.assertStatus(run, 0)
                self.assertEqual(run.lines, by_entry.lines)
        target = self.path("out")
        run = self.restore("--to", program_path(target), "--as-of", first, "--entry",
                           program_path(os.path.join(self.source, "docs")))
        self.assertStatus(run, 0)
        self.assertEqual(run.lines[0], "Restoring \\docs as of %s into \"%s\""
                         % (first, harness.shown_path(target)))
        self.assertEqual(read_tree(target), {"docs": None, "docs/a.txt": b"one"})

    def test_a_full_path_is_read_against_a_source_recorded_as_it_was_typed(self):
        make_tree(self.source, {"docs/a.txt": "one"}, 1_600_000_000)
        backup = self.run_program("src", program_path(self.destination), cwd=self.folder)
        self.assertStatus(backup, 0)
        run = run_name(backup)
        recorded = store_layout.record_fields(self.destination, run, "source")[0][1]
        full = program_path(os.path.join(self.source, "docs", "a.txt"))
        versions = self.restore("--versions", full)
        if recorded.startswith(("/", "\\")):
            self.assertStatus(versions, 0)  # recorded as a full path: found below it
            self.assertEqual(versions.lines[0], "Versions of \\docs\\a.txt, newest first : ")
            return
        # Relative to the folder the backup ran in, which the store does not know: the path
        # stays as typed, and the error says what the runs backed up.
        self.assertStatus(versions, 1)
        typed = "\\" + "\\".join(part for part in full.split("/") if part)
        self.assertLines(versions, ["Error : the store holds no version of %s; the runs backed up "
                                    "\"%s\", and an entry is written from that folder down, "
                                    "such as \\docs\\a.txt" % (typed, recorded)])


class RestoreFolderTest(checks.BackupTestCase):

    def test_a_folder_deleted_two_runs_ago_comes_back(self):
        make_tree(self.source, {"photos/p1.jpg": "one"}, 1_600_000_000)
        make_tree(self.source, {"photos/sub/p2.jpg": "two"}, 1_600_000_100)
        make_tree(self.source, {"keep.txt": "k"}, 1_600_000_200)
        first = self.backed_up()
        os.remove(os.path.join(self.source, "photos", "sub", "p2.jpg"))
        os.rmdir(os.path.join(self.source, "photos", "sub"))
        os.remove(os.path.join(self.source, "photos", "p1.jpg"))
        os.rmdir(os.path.join(self.source, "photos"))
        second = self.backed_up()
        make_tree(self.source, {"later.txt": "l"}, 1_600_000_300)
        self.backed_up()

        target = self.path("out")
        run = self.restore("--to", program_path(target), "--entry", "\\photos",
                           "--before", second)
        self.assertStatus(run, 0)
        self.assertLines(run, [
            "Restoring \\photos as of %s into \"%s\"" % (first, harness.shown_path(target)),
            pattern(r"Reading the store\.\.\. %ss" % SECONDS),
            "Restored 2 files and 2 folders",
            pattern(r"Done in \d+\.\d{6}s"),
        ])
        self.assertEqual(read_tree(target), {"photos": None, "photos/p1.jpg": b"one",
                                             "photos/sub": None, "photos/sub/p2.jpg": b"two"})
        self.assertEqual(os.stat(os.path.join(target, "photos", "sub", "p2.jpg")).st_mtime,
                         1_600_000_100)

        gone = self.restore("--to", program_path(self.path("out2")), "--entry", "\\photos",
                            "--as-of", second)
        self.assertStatus(gone, 1)
        self.assertLines(gone, [
            "Restoring \\photos as of %s into \"%s\"" % (second,
                                                         harness.shown_path(self.path("out2"))),
            pattern(r"Reading the store\.\.\. %ss" % SECONDS),
            "Error : \\photos did not exist as of %s; the store holds it as of %s" % (second,
                                                                                  first),
        ])

    def test_a_dry_run_lists_and_writes_nothing(self):
        make_tree(self.source, {"d/a.txt": "a"}, 1_600_000_000)
        run_one = self.backed_up()
        target = self.path("out")
        run = self.restore("--dry-run", "--to", program_path(target), "--as-of", run_one)
        self.assertStatus(run, 0)
        self.assertEqual(run.lines[0], "DRY RUN")
        self.assertEqual(run.lines[3:6], ["RESTORE \\d", "RESTORE \\d\\a.txt",
                                          "Would restore 1 file and 1 folder"])
        self.assertFalse(os.path.exists(target))

    def test_a_name_windows_1252_cannot_show(self):
        name = "\u6587\u4ef6.txt"  # ??.txt in Windows-1252
        make_tree(self.source, {name: "first"}, 1_600_000_000)
        first = self.backed_up()
        make_tree(self.source, {name: "second!"}, 1_600_000_100)
        other = "\u5b57\u4ef6.txt"  # also ??.txt
        make_tree(self.source, {other: "added later"}, 1_600_000_200)
        self.backed_up()
        # How lines show the names: Windows-1252 on Windows, UTF-8 on Linux.
        shown = "??.txt" if harness.is_windows_build() else name
        shown_other = "??.txt" if harness.is_windows_build() else other

        versions = self.restore("--versions", "\\" + name)
        self.assertStatus(versions, 0)
        self.assertEqual(versions.lines[0], "Versions of \\%s, newest first : " % shown)
        self.assertEqual(len(versions.lines), 3)

        log_path = store_layout.log_path(self.destination, run_name_of_last(self.destination))
        with open(log_path, "rb") as log:
            log_text = log.read()
        self.assertIn(harness.console_bytes("ADD \\" + shown_other), log_text)
        # The runs' records name the addition exactly, on every platform: nothing is in doubt.
        target = self.path("exact")
        run = self.restore("--to", program_path(target), "--as-of", first)
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(target), {name: b"first"})
        if not harness.is_windows_build():
            # A UTF-8 log names the addition exactly too.
            shutil.rmtree(os.path.join(self.destination, ".tessaleaf"))
            target = self.path("exact-log")
            run = self.restore("--to", program_path(target), "--as-of", first)
            self.assertStatus(run, 0)
            self.assertEqual(read_tree(target), {name: b"first"})
            # The same store as a Linux build from before UTF-8 logs left it.
            with open(log_path, "wb") as log:
                log.write(log_text.replace(name.encode("utf-8"), b"??.txt")
                          .replace(other.encode("utf-8"), b"??.txt"))
        shutil.rmtree(os.path.join(self.destination, ".tessaleaf"), ignore_errors=True)

        # As builds without run records left the store: the log shows both names as ??.txt
        # and one ADD line. The first name's saved copy in
        # the history folder proves it was there; which one the later run added is not known
        # for the other, so it comes back too, reported.
        target = self.path("out")
        run = self.restore("--to", program_path(target), "--as-of", first)
        self.assertStatus(run, 2)
        uncertain = [line for line in run.lines if line.startswith("   UNCERTAIN : ")]
        self.assertEqual(uncertain, ["   UNCERTAIN : \\%s : run %s added 1 of the 2 "
                                     "entries its log shows as \\??.txt"
                                     % (shown_other, run_name_of_last(self.destination))])
        self.assertEqual(read_tree(target), {name: b"first", other: b"added later"})


def run_name_of_last(store):
    logs = sorted(name for name in os.listdir(os.path.join(store, "logs")))
    return logs[-1][len("log_"):-len(".txt")]


class RetentionTest(checks.BackupTestCase):

    def test_history_removed_by_retention_limits_how_far_back(self):
        runs = []
        for number in range(3):
            make_tree(self.source, {"a.txt": "v%d" % number}, 1_600_000_000 + number)
            runs.append(self.backed_up())
        # The first two runs look years old. A log ages from its own run, a history folder from
        # the run that filled it (the run after it): the next run removes both logs and the
        # first history folder, and keeps the second, filled by the third run, which is recent.
        old = ["2020-01-01T000000+0000", "2020-01-02T000000+0000"]
        for number in range(2):
            os.rename(os.path.join(self.destination, "history", runs[number]),
                      os.path.join(self.destination, "history", old[number]))
            os.rename(store_layout.log_path(self.destination, runs[number]),
                      store_layout.log_path(self.destination, old[number]))
            os.rename(store_layout.record_path(self.destination, runs[number]),
                      store_layout.record_path(self.destination, old[number]))
        last = self.clean_backup()
        self.assertIn("Deleting " + old[0], last.lines)
        runs.append(run_name(last))

        run = self.restore("--to", program_path(self.path("out")), "--as-of", old[0])
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : no run started at or before %s in the store; the oldest "
                               "run that can be restored is %s" % (old[0], old[1])])
        run = self.restore("--to", program_path(self.path("out")), "--before", old[1])
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : no run before %s in the store; the oldest run that can "
                               "be restored is %s" % (old[1], old[1])])
        # The second run lost its log but not its history folder: it can still be restored.
        run = self.restore("--to", program_path(self.path("second")), "--as-of", old[1])
        self.assertStatus(run, 0)
        self.assertEqual(read_tree(self.path("second")), {"a.txt": b"v1"})

        # A history folder gone by other means: the runs up to it cannot be worked out.
        os.rename(os.path.join(self.destination, "history", runs[2]),
                  os.path.join(self.destination, "moved-away"))
        run = self.restore("--to", program_path(self.path("out")), "--as-of", runs[2])
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : cannot restore as of %s : history\\%s is missing "
                               "(removed by retention); the oldest run that can be restored "
                               "is %s" % (runs[2], runs[2], runs[3])])
        listing = self.restore("--runs")
        self.assertStatus(listing, 0)
        self.assertEqual(listing.lines[-1], "Oldest run that can be restored : " + runs[3])
        # Its log aged out, its record stays as long as its history folder.
        self.assertEqual(listing.lines[0], old[1] + " : backup, log lost, record kept, "
                         "completed, ADD 0, REPLACE 1, DELETE 0, cannot be restored : "
                         "history\\%s is missing (removed by retention)" % runs[2])


TIME_FORMS = ("write latest, today, yesterday, a date (2026-12-16), a time of today (23:38), a "
              "date and time (2026-12-16T23:38 or \"2026-12-16 23:38:29\"), in local time "
              "unless a zone follows (Z or +01:00), or a run's name (2026-12-16T233829+0100, "
              "or without its zone)")


def local_text(seconds, form):
    """A moment as local time in `form` (strftime), as a person types it."""
    return time.strftime(form, time.localtime(seconds))


def time_in_utc(seconds, form):
    return time.strftime(form, time.gmtime(seconds))


def time_in_zone(seconds, offset_minutes, form):
    """A moment in a zone `offset_minutes` east of UTC, in `form`."""
    return time.strftime(form, time.gmtime(seconds + offset_minutes * 60))


class CommandLineTest(checks.BackupTestCase):

    def test_usage_help_and_version(self):
        program = "tessaleaf-restore.exe" if harness.is_windows_build() else "tessaleaf-restore"
        for option in ("-h", "--help"):
            usage = run_restore(option)
            self.assertStatus(usage, 0)
            self.assertEqual(usage.lines[:2], ["Tessaleaf restore v0.2",
                                               "usage : %s [options] store_path " % program])
            self.assertIn("--as-of T : restore the state at T, from the newest run started by "
                          "then that can be restored; T is latest (the default), today, "
                          "yesterday, a date (2026-12-16), a time of today (23:38), a date and "
                          "time (\"2026-12-16 23:38:29\"), in local time unless a zone follows "
                          "(\"23:38 +01:00\"), or a run's name (2026-12-16T233829+0100)",
                          usage.lines)
            self.assertIn("--to FOLDER : restore into FOLDER, made when missing; what it holds "
                          "stays, and a file there is never overwritten unless --overwrite is "
                          "given", usage.lines)
            self.assertIn("--versions ENTRY : list every version the store holds of ENTRY, such "
                          "as \\docs\\a.txt or its full path", usage.lines)
        version = run_restore("--version")
        self.assertStatus(version, 0)
        self.assertEqual(version.lines, ["Tessaleaf restore v0.2"])

    def test_each_wrong_command_line_says_what_is_wrong_and_changes_nothing(self):
        make_tree(self.source, {"a.txt": "a"}, 1_600_000_000)
        run = self.backed_up()
        before = read_tree(self.destination)
        target = program_path(self.path("out"))
        # (arguments before the store path, first line, status, whole output is that line)
        cases = [
            ([], None, 0, False),
            (["--versions", "\\a", "--to", target], "Invalid argument : --to", -1, False),
            (["--to", target, "--as-of", "last week"],
             "Invalid time for --as-of : last week : " + TIME_FORMS, -1, True),
            (["--to", target, "--before", "latest"], "Invalid time for --before : latest : the "
             "newest run is --as-of latest; --before takes a time", -1, True),
            (["--to", target, "--before", "2026-12-16T23:38:29+1"],
             "Invalid time for --before : 2026-12-16T23:38:29+1 : " + TIME_FORMS, -1, True),
            (["--to", target, "--before", "16.12.2026"],
             "Invalid time for --before : 16.12.2026 : " + TIME_FORMS, -1, True),
            (["--to", target, "--as-of", run, "--before", run], "Invalid argument : --before",
             -1, False),
            (["--as-of", run], "Missing --to FOLDER : --as-of goes with a restore, which needs "
             "the folder to restore into", -1, True),
            (["--entry", "\\a"], "Missing --to FOLDER : --entry goes with a restore, which needs "
             "the folder to restore into", -1, True),
            (["--overwrite"], "Missing --to FOLDER : --overwrite goes with a restore, which "
             "needs the folder to restore into", -1, True),
            (["--verify", "--overwrite"], "Invalid argument : --overwrite", -1, False),
            (["--to", target, "--entry", "\\doc\\.\\git"],
             "Invalid entry for --entry : \\doc\\.\\git : \".\" and \"..\" name no entry of the "
             "store; write the path from the source folder down, such as \\docs\\a.txt", -1, True),
            (["--versions", "a/../b"],
             "Invalid entry for --versions : a/../b : \".\" and \"..\" name no entry of the "
             "store; write the path from the source folder down, such as \\docs\\a.txt", -1, True),
            (["--to", target, "--as-of", "2020-01-01"],
             re.compile(r"Error : no run started at or before 2020-01-01T235959[+-]\d{4} in the "
                        r"store; the oldest run that can be restored is " + re.escape(run)), 1,
             True),
            (["--to", program_path(os.path.join(self.destination, "out"))],
             "Error : the target folder lies inside the store \"%s\" : a restore never changes "
             "a store, restore into a folder outside it" % harness.shown_path(self.destination), 1,
             True),
        ]
        for arguments, first, status, alone in cases:
            with self.subTest(arguments=arguments):
                result = self.restore(*arguments) if arguments else run_restore()
                self.assertStatus(result, -1 if not arguments else status)
                if first is not None:
                    if alone:
                        self.assertLines(result, [first])
                    else:
                        self.assertEqual(result.lines[0], first, result.describe())
                        self.assertEqual(result.lines[1], "Tessaleaf restore v0.2")
                else:
                    self.assertEqual(result.lines[0], "Missing arguments")
                self.assertEqual(read_tree(self.destination), before)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_times_as_a_person_types_them(self):
        make_tree(self.source, {"a.txt": "first"}, 1_600_000_000)
        first = self.backed_up()
        make_tree(self.source, {"a.txt": "second"}, 1_600_000_100)
        second = self.backed_up()
        # The first run moved two days back, so that days and minutes tell the runs apart.
        offset = first[-5:]
        earlier_seconds = stamp_seconds(first) - 2 * 86400
        earlier = local_text(earlier_seconds, "%Y-%m-%dT%H%M%S") + offset
        for folder, name in (("history", "%s"), ("logs", "log_%s.txt"),
                             (os.path.join(".tessaleaf", "runs"), "%s.record")):
            os.rename(os.path.join(self.destination, folder, name % first),
                      os.path.join(self.destination, folder, name % earlier))
        later_seconds = stamp_seconds(second)
        minute_after = later_seconds - later_seconds % 60 + 60

        def as_of(seconds, run):
            """The line naming `run` as the newest run up to the second `seconds` (local)."""
            return "Newest run that can be restored as of %s : %s" % (
                local_text(seconds, "%Y-%m-%dT%H%M%S%z"), run)

        today = local_text(time.time(), "%Y-%m-%d")
        yesterday_end = time.mktime(time.strptime(today, "%Y-%m-%d")) - 1
        # (option and value, run it picks, the line before the restore's own lines or None)
        cases = [
            (["--before", second], earlier, None),
            (["--before", local_text(later_seconds, "%Y-%m-%dT%H:%M")], earlier, None),
            (["--before", local_text(later_seconds, "%Y-%m-%d")], earlier, None),
            (["--before", local_text(later_seconds + 86400, "%Y-%m-%d")], second, None),
            (["--before", local_text(later_seconds + 1, "%Y-%m-%d %H:%M:%S")], second, None),
            (["--before", time_in_utc(later_seconds + 1, "%Y-%m-%dT%H:%M:%SZ")], second, None),
            (["--before", time_in_utc(later_seconds, "%Y-%m-%dT%H%M%SZ")], earlier, None),
            (["--as-of", earlier], earlier, None),
            (["--as-of", " %s \n" % earlier], earlier, None),
            (["--as-of", local_text(earlier_seconds, "%Y-%m-%dT%H%M%S")], earlier, None),
            (["--as-of", local_text(earlier_seconds, "%Y-%m-%d")], earlier, None),
            (["--as-of", local_text(later_seconds, "%Y-%m-%dT%H:%M")], second, None),
            (["--as-of", local_text(later_seconds, "%Y-%m-%dT%H:%M:%S")], second, None),
            (["--as-of", "latest"], second, None),
            # The state at a time between runs, or after the last: the run before it.
            (["--as-of", local_text(minute_after, "%Y-%m-%d %H:%M")], second,
             as_of(minute_after + 59, second)),
            (["--as-of", time_in_zone(later_seconds, 60, "%H:%M") + " +01:00"], second, None),
            (["--as-of", "yesterday"], earlier, as_of(yesterday_end, earlier)),
            (["--as-of", "Yesterday 23:59"], earlier, as_of(yesterday_end, earlier)),
        ]
        if local_text(later_seconds, "%Y-%m-%d") == today:  # not when midnight came between
            cases.append((["--as-of", "today"], second, None))
        for number, (arguments, expected, note) in enumerate(cases):
            with self.subTest(arguments=arguments):
                target = self.path("out%d" % number)
                run = self.restore("--to", program_path(target), *arguments)
                self.assertStatus(run, 0)
                lines = run.lines
                if note is not None:
                    self.assertEqual(lines[0], note, run.describe())
                    lines = lines[1:]
                self.assertEqual(lines[0], "Restoring \\ as of %s into \"%s\""
                                 % (expected, harness.shown_path(target)), run.describe())
                self.assertEqual(lines[2], "Restored 1 file and 0 folders")

    def test_a_target_typed_relative_to_the_current_folder_inside_the_store_is_refused(self):
        make_tree(self.source, {"a.txt": "a"}, 1_600_000_000)
        self.backed_up()
        before = read_tree(self.destination)
        store = os.path.join("..", os.path.basename(self.destination))
        for typed in (os.path.join(store, "newrestore"), store):
            with self.subTest(typed=typed):
                run = run_restore("--to", typed, store, cwd=self.source)
                self.assertStatus(run, 1)
                self.assertEqual(len(run.lines), 1, run.describe())
                self.assertTrue(run.lines[0].startswith("Error : the target folder lies inside "
                                                        "the store "), run.describe())
                self.assertEqual(read_tree(self.destination), before)

    @unittest.skipUnless(harness.is_windows_build(), "the store's volume ignores letter case "
                         "only under Windows")
    def test_entries_are_matched_regardless_of_case_where_the_store_ignores_it(self):
        make_tree(self.source, {"Docs/Note.txt": "n"}, 1_600_000_000)
        run = self.backed_up()
        versions = self.restore("--versions", "\\DOCS\\note.TXT")
        self.assertStatus(versions, 0)
        self.assertEqual(versions.lines[0], "Versions of \\DOCS\\note.TXT, newest first : ")
        target = self.path("out")
        restored = self.restore("--to", program_path(target), "--entry", "\\docs")
        self.assertStatus(restored, 0)
        self.assertEqual(read_tree(target), {"Docs": None, "Docs/Note.txt": b"n"})

    def test_refuses_a_target_that_is_a_file_and_a_missing_store(self):
        make_tree(self.source, {"a.txt": "a"}, 1_600_000_000)
        self.backed_up()
        target = self.path("file")
        make_tree(self.folder, {"file": "x"})
        run = self.restore("--to", program_path(target))
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : the target is not a folder \"%s\""
                               % harness.shown_path(target)])
        self.assertEqual(read_tree(self.folder)["file"], b"x")
        run = run_restore("--runs", program_path(self.path("nothing")))
        self.assertStatus(run, 1)
        self.assertLines(run, ["Error : missing store directory \"%s\""
                               % harness.shown_path(self.path("nothing"))])


class RunningBackupTest(checks.BackupTestCase):
    """A restore while a backup holds the store: the backup is held up at its first output
    line by a pipe nobody reads, the store locked and its mirror renamed."""

    def test_a_running_backup_is_named_and_the_runs_before_it_listed(self):
        make_tree(self.source, {"a.txt": "a"}, 1_600_000_000)
        first = self.backed_up()
        make_tree(self.source, {"a.txt": "b"}, 1_600_000_100)
        second = self.backed_up()
        name_length = 100
        count = max(3 * harness.held_pipe_capacity() // name_length + 1, 2000)
        make_tree(self.source, {"%0*d" % (name_length, i): "" for i in range(count)})
        held = harness.HeldRun([program_path(self.source), program_path(self.destination)])
        self.addCleanup(held.close)
        held.read_until(b"Executing : ")
        held.pause()  # its output no longer holds it: stopped while it changes the store

        listing = self.restore()
        self.assertStatus(listing, 0)
        self.assertEqual(listing.lines[0], "A backup is running on this store : the runs are "
                         "listed as they stood before it")
        self.assertEqual([line.split(" : ")[0] for line in listing.lines[1:3]], [first, second])
        for line in listing.lines[1:3]:
            self.assertTrue(line.endswith(", can be restored once the backup ends"), line)
        self.assertTrue(listing.lines[3].endswith(" : backup running"), listing.describe())
        self.assertEqual(listing.lines[4],
                         "Oldest run that can be restored once the backup ends : " + first)

        restore = self.restore("--to", program_path(self.path("out")))
        self.assertStatus(restore, 1)
        self.assertLines(restore, ["Error : a backup is running on this store, and what it "
                                   "changes is known only once it ends : restore then"])
        self.assertFalse(os.path.exists(self.path("out")))

        self.assertStatus(held.finish(), 0)
        target = self.path("out")
        restore = self.restore("--to", program_path(target), "--as-of", second)
        self.assertStatus(restore, 0)
        self.assertEqual(read_tree(target), {"a.txt": b"b"})


if __name__ == "__main__":
    harness.main()
