"""Checks that read contents: the store against the hashes its runs recorded
(`tessaleaf-restore --verify`), and the source against the mirror (`--verify-source`,
`--compare-contents`).

- Each file a run writes has its content hash in the run's record.
- A mirror file with one byte flipped, a history file cut short and a mirror file deleted are
  each named, with status 2; an untouched store verifies with status 0, as of every run.
- A store whose records were removed (an older build's) has its files named as unchecked.
- A source file edited at the same size, its time put back: --verify-source names it and
  changes nothing; --compare-contents copies it again, its old version saved to history."""

import os
import shutil

import backup_checks as checks
import harness
import store_layout
from harness import BASE_TIME, make_tree, program_path, read_tree
from store_layout import record_fields

BIG = bytes(range(256)) * 12_000  # about 3 MB: several pieces of a copy's buffer


class StoreVerifyTest(checks.BackupTestCase):

    def make_store(self):
        """Two runs: the first writes four files, the second replaces a.txt (its first
        version saved to history) and adds c.txt."""
        make_tree(self.source, {"a.txt": "first", "b.txt": "bee", "sub/big.bin": BIG,
                                "empty": b""})
        self.first = self.backed_up()
        make_tree(self.source, {"a.txt": "second version", "c.txt": "sea"}, BASE_TIME + 60)
        self.second = self.backed_up()
        self.mirror = store_layout.mirror_folder(self.destination, self.second)
        self.history = store_layout.history_folder(self.destination, self.first)

    def verify(self, *arguments):
        return self.restore("--verify", *arguments)

    def test_the_record_holds_the_hash_of_each_file_written(self):
        self.make_store()
        hashes = record_fields(self.destination, self.first, "hash")
        self.assertEqual(sorted((fields[2], fields[3]) for fields in hashes),
                         [("\\a.txt", "5"), ("\\b.txt", "3"), ("\\empty", "0"),
                          ("\\sub\\big.bin", str(len(BIG)))])
        for fields in hashes:
            self.assertRegex(fields[4], "^[0-9a-f]{32}$")
        # The empty file has the empty input's XXH3 128-bit hash.
        self.assertIn("99aa06d3014798d86001c324468d497f",
                      [fields[4] for fields in hashes if fields[2] == "\\empty"])
        # The saved version moved into history, bytes untouched: its save has no hash line of
        # its own (the first run's stands for it); the one hash line is the new file's.
        second = record_fields(self.destination, self.second, "hash")
        a_lines = [fields for fields in second if fields[2] == "\\a.txt"]
        self.assertEqual([fields[3] for fields in a_lines], [str(len("second version"))])
        first_a = [fields[4] for fields in hashes if fields[2] == "\\a.txt"]
        self.assertNotEqual(a_lines[0][4], first_a[0])

    def test_an_untouched_store_verifies_as_of_every_run(self):
        self.make_store()
        cases = (((), 5, 14 + 3 + len(BIG) + 0 + 3),
                 (("--as-of", self.first), 4, 5 + 3 + len(BIG) + 0))
        for arguments, files, size in cases:
            with self.subTest(arguments=arguments):
                run = self.verify(*arguments)
                self.assertStatus(run, 0)
                self.assertEqual(run.lines[1:-1], [
                    "Checked %d files (%d bytes) : 0 damaged, 0 missing, 0 unchecked" % (
                        files, size)])

    def test_damage_is_named_where_it_lies_with_the_runs_it_affects(self):
        self.make_store()
        with open(os.path.join(self.mirror, "sub", "big.bin"), "r+b") as file:
            file.seek(1_500_000)
            byte = file.read(1)
            file.seek(1_500_000)
            file.write(bytes([byte[0] ^ 0x01]))
        with open(os.path.join(self.history, "a.txt"), "r+b") as file:
            file.truncate(2)
        os.remove(os.path.join(self.mirror, "b.txt"))
        mirror, history = "latest_" + self.second, "history\\" + self.first

        run = self.verify("--as-of", self.first)
        self.assertStatus(run, 2)
        self.assertEqual(sorted(run.lines[1:-3]), sorted([
            "   DAMAGED : %s\\a.txt : its content is not what run %s wrote (2 bytes, 5 "
            "written)" % (history, self.first),
            "   MISSING : %s\\b.txt : written by run %s, gone from the store" % (
                mirror, self.first),
            "   DAMAGED : %s\\sub\\big.bin : its content is not what run %s wrote (%d bytes, "
            "%d written)" % (mirror, self.first, len(BIG), len(BIG)),
        ]))
        self.assertEqual(run.lines[-3],
                         "Checked 3 files (%d bytes) : 2 damaged, 1 missing, 0 unchecked" % (
                             2 + len(BIG) + 0))
        self.assertEqual(run.lines[-2], "Runs whose state holds a damaged or missing file : "
                         "%s, %s" % (self.first, self.second))

        # The newest state holds the mirror's damage, not the history file's.
        run = self.verify()
        self.assertStatus(run, 2)
        self.assertEqual(len([line for line in run.lines if line.startswith("   ")]), 2)
        self.assertFalse(any("a.txt" in line for line in run.lines), run.describe())

        # One entry only.
        run = self.verify("--entry", "\\sub")
        self.assertStatus(run, 2)
        self.assertTrue(run.lines[1].startswith("   DAMAGED : %s\\sub\\big.bin" % mirror))
        run = self.verify("--entry", "\\c.txt")
        self.assertStatus(run, 0)

    def test_a_store_without_records_has_its_files_named_as_unchecked(self):
        self.make_store()
        shutil.rmtree(os.path.join(self.destination, store_layout.OWN_FOLDER, "runs"))
        run = self.verify()
        self.assertStatus(run, 2)
        mirror = "latest_" + self.second
        self.assertEqual(sorted(run.lines[1:-2]), sorted(
            "   UNCHECKED : %s\\%s : no run record vouches for its content" % (mirror, name)
            for name in ("a.txt", "b.txt", "c.txt", "empty", "sub\\big.bin")))
        self.assertEqual(run.lines[-2],
                         "Checked 0 files (0 bytes) : 0 damaged, 0 missing, 5 unchecked")

    def test_verify_that_cannot_start_says_why(self):
        missing = self.path("nowhere")
        run = self.restore("--verify", destination=missing)
        self.assertStatus(run, 1)
        self.assertEqual(run.lines, ["Error : missing store directory \"%s\"" %
                                     harness.shown_path(missing)])
        run = self.restore("--verify", "--to", program_path(self.path("out")),
                           destination=missing)
        self.assertStatus(run, -1)
        self.assertEqual(run.lines[0], "Invalid argument : --to")


class SourceContentTest(checks.BackupTestCase):

    def first_backup(self, case, files):
        """New folders for the case `case`: a source of `files`, backed up once. Gives the
        run's name."""
        self.fresh(case)
        make_tree(self.source, files)
        return self.backed_up()

    def test_a_change_at_the_same_size_and_time_is_found_and_copied(self):
        first = self.first_backup(
            "edited", {"include/stdio.h": "int printf();", "same.txt": "same"})
        make_tree(self.source, {"include/stdio.h": "int puts  ();"})

        plain = self.backup("--dry-run")
        self.assertNotIn("REPLACE \\include\\stdio.h", plain.lines)

        check = self.backup("--verify-source")
        self.assertStatus(check, 2)
        self.assertIn("   CONTENT DIFFERS : \\include\\stdio.h", check.lines)
        self.assertIn("Files whose contents differ although size and time match : 1",
                      check.lines)
        self.assertFalse(any("same.txt" in line for line in check.lines), check.describe())
        self.assertEqual([name for name in os.listdir(self.destination)
                          if name.startswith(store_layout.MIRROR_PREFIX)],
                         [store_layout.MIRROR_PREFIX + first])
        mirror = store_layout.mirror_folder(self.destination, first)
        self.assertEqual(read_tree(mirror)["include/stdio.h"], b"int printf();")

        copy = self.clean_backup("--compare-contents")
        self.assertIn("   CONTENT DIFFERS : \\include\\stdio.h", copy.lines)
        self.assertIn("REPLACE \\include\\stdio.h", copy.lines)
        mirror = store_layout.mirror_folder(self.destination, store_layout.run_name(copy))
        self.assertEqual(read_tree(mirror)["include/stdio.h"], b"int puts  ();")
        saved = os.path.join(store_layout.history_folder(self.destination, first), "include",
                             "stdio.h")
        with open(saved, "rb") as file:
            self.assertEqual(file.read(), b"int printf();")

        again = self.clean_backup("--verify-source")
        self.assertIn("Files whose contents differ although size and time match : 0",
                      again.lines)
        # The store still verifies after the run that copied by content.
        self.assertStatus(self.restore("--verify"), 0)

    def test_what_the_mirror_lacks_or_holds_otherwise_is_named(self):
        def remove(mirror, source):
            os.remove(os.path.join(mirror, "a.txt"))

        def cut_short(mirror, source):
            path = os.path.join(mirror, "a.txt")
            with open(path, "r+b") as file:
                file.truncate(2)
            harness.set_mtime(path, BASE_TIME)

        def add_file(mirror, source):
            make_tree(source, {"new.txt": "new"})

        def add_folder(mirror, source):
            make_tree(source, {"new/x.txt": "x", "new/y.txt": "y"})

        def touch(mirror, source):
            harness.set_mtime(os.path.join(source, "a.txt"), BASE_TIME + 60)

        cases = (
            ("deleted from the mirror", remove, ["   MISSING : \\a.txt : not in the mirror"]),
            ("cut short in the mirror, its time kept", cut_short,
             ["   DIFFERS : \\a.txt : 2 bytes in the mirror, 5 in the source"]),
            ("new in the source", add_file, ["   MISSING : \\new.txt : not in the mirror"]),
            ("a folder new in the source", add_folder,
             ["   MISSING : \\new : folder not in the mirror"]),
            ("written again in the source", touch,
             ["   DIFFERS : \\a.txt : its last-write time differs from the source's"]),
            ("nothing changed", lambda mirror, source: None, []),
        )
        for name, change, named in cases:
            with self.subTest(case=name):
                first = self.first_backup(name, {"a.txt": "first", "sub/same.txt": "same"})
                change(store_layout.mirror_folder(self.destination, first), self.source)
                before = read_tree(self.destination)

                check = self.backup("--verify-source")

                self.assertStatus(check, 2 if named else 0)
                self.assertEqual([line for line in check.lines if line.startswith("   ")], named)
                self.assertEqual(check.lines[-3:-1], [
                    "Files whose contents differ although size and time match : 0",
                    "Entries the mirror lacks or holds at another size or time : %d" % len(named)])
                self.assertEqual(read_tree(self.destination), before)


if __name__ == "__main__":
    harness.main()
