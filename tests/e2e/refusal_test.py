"""Runs that must not start: a missing source or destination, folders inside one another, a
destination another run is using, an empty source while the mirror holds entries (an unplugged
drive or a wrong path, unless --allow-empty-source says it is meant), a source whose every entry
the rules exclude, a destination inside a store. Each is one "Error : " line and exit status 1,
and leaves both folders as they were. A destination inside the source is no refusal: only the
store's own entries are left out, with a warning; a source that is a store is named in a
warning, and refused into a folder that holds entries but is no store (two paths swapped)."""

import os
import shutil
import unittest
import unittest.mock

import backup_checks as checks
import harness
import store_layout
from backup_checks import run_output
from harness import make_tree, read_tree_with_times
from store_layout import mirror_name_of, stamp_of


def prefixed(path):
    """A folder as the program shows it in its error lines."""
    return harness.shown_path(path)


class MissingFolderTest(checks.BackupTestCase):
    def test_a_missing_source_stops_the_run_before_the_destination_is_touched(self):
        make_tree(self.destination, {"user file.txt": "mine"})
        before = read_tree_with_times(self.destination)
        missing = self.path("no source")

        run = self.backup(source=missing)

        self.assertLines(run, ['Error : missing source directory "%s"' % prefixed(missing)])
        self.assertStatus(run, 1)
        self.assertUntouched(self.destination, before)

    def test_a_missing_destination_stops_the_run_and_is_not_created(self):
        make_tree(self.source, {"a.txt": "a"})
        before = read_tree_with_times(self.source)
        missing = self.path("no destination")

        run = self.backup(destination=missing)

        self.assertLines(run, ['Error : missing destination directory "%s"' % prefixed(missing)])
        self.assertStatus(run, 1)
        self.assertFalse(os.path.exists(missing))
        self.assertUntouched(self.source, before)

    def test_with_both_missing_only_the_source_is_reported(self):
        source, destination = self.path("no source"), self.path("no destination")
        run = self.backup(source=source, destination=destination)
        self.assertLines(run, ['Error : missing source directory "%s"' % prefixed(source)])
        self.assertStatus(run, 1)

    def test_a_file_is_no_directory_and_is_not_called_missing(self):
        make_tree(self.folder, {"file": "not a folder"})
        make_tree(self.source, {"a.txt": "a"})
        before = read_tree_with_times(self.folder)
        cases = [({"destination": self.path("file")},
                  'Error : destination is not a directory "%s"' % prefixed(self.path("file"))),
                 ({"source": self.path("file")},
                  'Error : source is not a directory "%s"' % prefixed(self.path("file")))]
        for folders, line in cases:
            with self.subTest(line):
                run = self.backup(**folders)
                self.assertLines(run, [line])
                self.assertStatus(run, 1)
                self.assertUntouched(self.folder, before)


class EmptySourceTest(checks.BackupTestCase):
    def first_backup(self):
        make_tree(self.source, {"docs/a.txt": "a", "b.txt": "b"})
        run = self.backup()
        self.assertStatus(run, 0)
        for name in os.listdir(self.source):
            path = os.path.join(self.source, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        return mirror_name_of(run)

    def test_an_empty_source_stops_the_run_while_the_mirror_holds_entries(self):
        first = self.first_backup()
        before = read_tree_with_times(self.destination)

        run = self.backup()

        self.assertLines(run, ['Error : empty source directory "%s" while the mirror holds '
                               'entries (--allow-empty-source lets the run empty it)'
                               % prefixed(self.source)])
        self.assertStatus(run, 1)
        self.assertUntouched(self.destination, before)
        self.assertTrue(os.path.isdir(self.mirror_path(first)))

    def test_an_empty_source_that_is_meant_empties_the_mirror(self):
        first = self.first_backup()
        mirror = read_tree_with_times(self.mirror_path(first))

        run = self.backup("--allow-empty-source")

        self.assertStatus(run, 0)
        second = mirror_name_of(run)
        self.assertOutputIs(run, run_output(second, ["DELETE \\b.txt", "DELETE \\docs"]))
        self.assertEqual(os.listdir(self.mirror_path(second)), [])
        self.assertHistory(stamp_of(first), mirror)
        self.assertLogArchived(run, stamp_of(second))


class UnmeantFolderTest(checks.BackupTestCase):
    """Command lines that name folders or rules the user cannot have meant: each case gives
    its first lines, its exit status and whether the store stays exactly as it was."""

    def test_each_case_says_what_is_wrong(self):
        make_tree(self.source, {"a.txt": "a", "docs/b.txt": "b"})
        first = mirror_name_of(self.backup())
        os.makedirs(os.path.join(self.destination, "history", "old"))
        store = prefixed(self.destination)
        inside = ("Error : the destination lies inside the store \"%s\" : back up into that "
                  "store's own folder, or into a folder outside it" % store)
        rules_all = self.path("all.txt")
        with open(rules_all, "w") as rules:
            rules.write("a.txt\n\\docs\\\n")
        rules_odd = self.path("odd.txt")
        with open(rules_odd, "w") as rules:
            rules.write("*.tmp\n\\photo?.jpg\n ab\n\\docs\\\n")
        lead = "Warning : exclusion rules file \"%s\" line " % rules_odd
        wildcards = " : wildcards are not supported, \"*\" and \"?\" match only themselves"
        src, dst = harness.program_path(self.source), harness.program_path(self.destination)
        swapped = ('Error : the source "%s" is a backup store and the destination "%s" is '
                   'neither empty nor a store : the paths look swapped, give the folder to back '
                   'up first and the store second ("%s" "%s")'
                   % (store, prefixed(self.source), prefixed(self.source), store))
        # (arguments, expected first lines, status, store unchanged)
        cases = [
            ([src, harness.program_path(self.mirror_path(first))], [inside], 1, True),
            ([src, harness.program_path(os.path.join(self.destination, "history", "old"))],
             [inside], 1, True),
            ([src, harness.program_path(os.path.join(self.destination, "logs"))], [inside], 1,
             True),
            (["--exclude", rules_all, src, dst],
             ["Error : the exclusion rules leave out every entry of source directory \"%s\" "
              "while the mirror holds entries (--allow-empty-source lets the run empty it)"
              % prefixed(self.source)], 1, True),
            ([src, dst, "--dry-run"],
             ["Too many arguments : options go before the paths (--dry-run)",
              "Tessaleaf v0.2"], -1, True),
            (["--exclude", src, dst],
             ["Missing arguments : --exclude took %s as its FILE" % src, "Tessaleaf v0.2"], -1,
             True),
            (["--exclude"], ["Missing arguments : --exclude needs a FILE", "Tessaleaf v0.2"], -1,
             True),
            (["--dry-run", "--exclude", rules_odd, src, dst],
             ["DRY RUN", lead + "1" + wildcards, lead + "2" + wildcards,
              lead + "3 : the blanks at the start are part of the name"], 0, True),
            # The two paths swapped: the store would be copied whole into the source.
            ([dst, src], [swapped], 1, True),
            (["--dry-run", dst, src], [swapped], 1, True),
            (["--dry-run", dst, harness.program_path(self.path("second copy"))],
             ["DRY RUN", "Warning : the source \"%s\" is a backup store : it is backed up like "
              "any other folder" % store], 0, True),
            (["--dry-run", "--allow-empty-source", "--exclude", rules_all, src, dst],
             ["DRY RUN"], 0, True),
        ]
        os.makedirs(self.path("second copy"))
        before = read_tree_with_times(self.destination)
        source_before = read_tree_with_times(self.source)
        for arguments, lines, status, unchanged in cases:
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertStatus(run, status)
                self.assertEqual(run.lines[:len(lines)], lines, run.describe())
                self.assertUntouched(self.source, source_before)
                if status == 1:
                    self.assertEqual(len(run.lines), 1, run.describe())
                if unchanged:
                    self.assertUntouched(self.destination, before)
        # The store as a source is copied whole, its own entries included.
        run = self.backup(source=self.destination, destination=self.path("second copy"))
        self.assertStatus(run, 0)
        copy = mirror_name_of(run)
        self.assertEqual(sorted(os.listdir(os.path.join(self.path("second copy"), copy))),
                         sorted([store_layout.LOCK_FILE, store_layout.OWN_FOLDER, "history",
                                 "logs", first]))
        # What the rules exclude everywhere is removed from the mirror when that is meant.
        run = self.backup("--allow-empty-source", "--exclude", rules_all)
        self.assertStatus(run, 0)
        self.assertEqual(os.listdir(self.mirror_path(mirror_name_of(run))), [])


def resolved_shown(path):
    """A source as its run records it and its refusal names it: links resolved, in the form the
    program shows paths."""
    return harness.shown_path(os.path.realpath(path))


class OtherSourceTest(checks.BackupTestCase):
    """Backing up Pictures into the store of Documents emptied the mirror of every document,
    with status 0 and no warning. A store is the backup of the source its runs record (the whole
    path, however it was typed): a run from another is refused before the store is touched,
    until --source-moved says the folder moved; the run then records the new source."""

    def test_a_run_from_another_source_is_refused_until_the_source_is_said_to_have_moved(self):
        make_tree(self.source, {"docs/a.txt": "a", "b.txt": "b"})
        pictures = self.path("Pictures")
        make_tree(pictures, {"p.jpg": "p"})
        # Typed relative to the current folder: the record holds the whole path all the same.
        first = store_layout.run_name(self.run_program(
            "src", harness.program_path(self.destination), cwd=self.folder))
        self.assertEqual(store_layout.record_fields(self.destination, first, "source"),
                         [["source", resolved_shown(self.source), unittest.mock.ANY]])
        documents, photos = resolved_shown(self.source), resolved_shown(pictures)
        src, pics = harness.program_path(self.source), harness.program_path(pictures)
        dst = harness.program_path(self.destination)

        def refusal(recorded, source):
            return ('Error : this store backs up "%s", not "%s" : back up each folder into a '
                    "store of its own, or give --source-moved if the folder has moved"
                    % (recorded, source))

        moved = ('Warning : the source has moved : this store backed up "%s" until now, "%s" '
                 "from this run on" % (documents, photos))
        # (arguments, expected first lines, status, store unchanged)
        cases = [
            ([pics, dst], [refusal(documents, photos)], 1, True),
            (["--dry-run", pics, dst], [refusal(documents, photos)], 1, True),
            (["--verify-source", pics, dst], [refusal(documents, photos)], 1, True),
            ([src, dst], [], 0, False),
            (["--dry-run", "--source-moved", pics, dst], ["DRY RUN", moved], 0, True),
            (["--source-moved", pics, dst], [moved], 0, False),
            ([pics, dst], [], 0, False),
            ([src, dst], [refusal(photos, documents)], 1, True),
        ]
        for arguments, lines, status, unchanged in cases:
            with self.subTest(arguments=arguments):
                before = read_tree_with_times(self.destination)
                run = self.run_program(*arguments)
                self.assertStatus(run, status)
                self.assertEqual(run.lines[:len(lines)], lines, run.describe())
                if status == 0 and "--dry-run" not in arguments:
                    newest = mirror_name_of(run)
                if status == 1:
                    self.assertEqual(len(run.lines), 1, run.describe())
                if unchanged:
                    self.assertUntouched(self.destination, before)
        # The documents live on in the history the move saved them to; the mirror holds the
        # pictures, and the newest record names them.
        self.assertEqual(sorted(os.listdir(self.mirror_path(newest))), ["p.jpg"])
        history = os.path.join(self.destination, "history")
        self.assertIn(["b.txt", "docs"], [sorted(os.listdir(os.path.join(history, name)))
                                          for name in os.listdir(history)])
        self.assertEqual(store_layout.record_fields(self.destination, stamp_of(newest), "source"),
                         [["source", photos, unittest.mock.ANY]])


class OverlapTest(checks.BackupTestCase):
    def test_a_source_inside_the_destination_or_the_same_folder_is_refused(self):
        make_tree(self.destination, {"inner/a.txt": "a"})
        cases = [
            ("source inside the destination", self.path("dst", "inner"), self.destination),
            ("the same folder", self.destination, self.destination),
            ("the same folder, with a trailing separator", self.destination,
             self.destination + os.sep),
        ]
        if not harness.is_windows_build():
            os.symlink(self.destination, self.path("link to dst"))
            cases.append(("the same folder through a link", self.path("link to dst"),
                          self.destination))
        before = read_tree_with_times(self.folder)
        for name, source, destination in cases:
            with self.subTest(name):
                run = self.backup(source=source, destination=destination)
                self.assertLines(run, ["Error : source and destination overlap"])
                self.assertStatus(run, 1)
                self.assertUntouched(self.folder, before)

    def test_a_destination_inside_the_source_leaves_out_only_the_stores_own_entries(self):
        make_tree(self.source, {"a.txt": "a", "backups/b.txt": "b",
                                "backups/store/mine.txt": "the user's own"})
        store = self.path("src", "backups", "store")
        warning = ("Warning : the store lies inside the source, in \\backups\\store : only the "
                   "store's own entries are left out of the backup, the rest of that folder is "
                   "backed up")

        run = self.backup(destination=store)

        self.assertStatus(run, 0)
        first = mirror_name_of(run)
        expected = run_output(first, ["ADD \\a.txt", "ADD \\backups"])
        expected.head = [warning] + expected.head
        self.assertOutputIs(run, expected)
        mirror = os.path.join(store, first)
        self.assertEqual(read_tree_with_times(mirror), {
            path: entry for path, entry in read_tree_with_times(self.source).items()
            if path in ("a.txt", "backups", "backups/b.txt", "backups/store",
                        "backups/store/mine.txt")})

        run = self.backup(destination=store)
        self.assertStatus(run, 0)
        expected = run_output(mirror_name_of(run), [])
        expected.head = [warning] + expected.head
        self.assertOutputIs(run, expected)

    @unittest.skipIf(harness.is_windows_build(), "links are made on the Linux side")
    def test_a_link_inside_the_source_to_the_store_is_not_followed(self):
        make_tree(self.source, {"a.txt": "a", "docs/b.txt": "b"})
        os.symlink(self.destination, os.path.join(self.source, "docs", "to-store"))

        for _ in range(2):
            run = self.backup()
            self.assertStatus(run, 0)
        mirror = os.path.join(self.destination, mirror_name_of(run))
        self.assertEqual(sorted(read_tree_with_times(mirror)),
                         ["a.txt", "docs", "docs/b.txt"])

    def test_a_sibling_whose_name_extends_the_source_is_not_inside_it(self):
        make_tree(self.folder, {"data/a.txt": "a", "data2": None})
        run = self.backup(source=self.path("data"), destination=self.path("data2"))
        self.assertStatus(run, 0)
        self.assertOutputIs(run, run_output(mirror_name_of(run), ["ADD \\a.txt"]))


class LockTest(checks.BackupTestCase):
    def test_a_second_run_stops_while_another_uses_the_destination(self):
        # The first run is stopped as soon as it names its mirror, holding the destination,
        # until the test lets it go on. Many files, so that it is still far from its end then.
        name_length = 100
        count = max(3 * harness.held_pipe_capacity() // name_length + 1, 2000)
        make_tree(self.source, {"%0*d" % (name_length, i): "" for i in range(count)})
        held = harness.HeldRun([harness.program_path(self.source),
                                harness.program_path(self.destination)])
        self.addCleanup(held.close)
        held.read_until(b"Destination sub-folder : ")
        held.pause()

        run = self.backup()

        self.assertLines(run, ["Error : another run is using the destination"])
        self.assertStatus(run, 1)
        first = held.finish()
        self.assertStatus(first, 0)
        mirror = mirror_name_of(first)
        self.assertStoreHolds(mirror, history=[], logs=[stamp_of(mirror)])
        self.assertMirrors(mirror)

    @unittest.skipIf(harness.is_windows_build(),
                     "the Windows build locks with a share mode, which only a Windows process "
                     "can hold; the held run above covers it")
    def test_a_lock_held_by_another_process_stops_the_run(self):
        import fcntl
        make_tree(self.source, {"a.txt": "a"})
        with open(os.path.join(self.destination, store_layout.LOCK_FILE), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            run = self.backup()
        self.assertLines(run, ["Error : another run is using the destination"])
        self.assertStatus(run, 1)
        self.assertEqual(os.listdir(self.destination), [store_layout.LOCK_FILE])


if __name__ == "__main__":
    harness.main()
