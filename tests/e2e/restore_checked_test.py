"""A restore hands back only what the runs wrote: each file it copies is hashed and compared
with the hash its run recorded, and every file the records put in a run's state must be found
where they put it.

- A file damaged in place in the store (size and time kept) is named and not restored, as of
  every run whose state holds it, also after --compare-contents moved it into history.
- A saved version deleted by hand from history is named as missing: never replaced by the
  mirror's newer file, never left out in silence. So is a file deleted from the mirror.
- A store without records (an older build's) is restored as it stands, its files counted as
  unchecked."""

import os
import shutil

import backup_checks as checks
import harness
import store_layout
from harness import BASE_TIME, make_tree, program_path, read_tree

BIG = bytes(range(256)) * 12_000  # about 3 MB: several pieces of a copy's buffer


def flip_byte_in_place(path, offset):
    """One byte changed, the size and last-write time kept: what a failing disk leaves."""
    times = os.stat(path)
    with open(path, "r+b") as file:
        file.seek(offset)
        byte = file.read(1)
        file.seek(offset)
        file.write(bytes([byte[0] ^ 0x01]))
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


class CheckedRestoreTest(checks.BackupTestCase):

    def setUp(self):
        super().setUp()
        # Run A writes a.txt, b.txt and sub/big.bin; run B replaces a.txt, deletes b.txt and
        # adds new.txt, so history\A holds A's a.txt and b.txt.
        make_tree(self.source, {"a.txt": "first", "b.txt": "bee", "sub/big.bin": BIG})
        self.a = self.backed_up()
        os.remove(os.path.join(self.source, "b.txt"))
        make_tree(self.source, {"a.txt": "second version", "new.txt": "new"}, BASE_TIME + 60)
        self.b = self.backed_up()
        self.mirror = store_layout.mirror_folder(self.destination, self.b)
        self.history = store_layout.history_folder(self.destination, self.a)

    def restored(self, *arguments):
        """A restore into a new folder; gives the run and the files it restored."""
        target = self.path("out-%d" % len(os.listdir(self.folder)))
        run = self.restore("--to", program_path(target), *arguments)
        tree = read_tree(target) if os.path.isdir(target) else {}
        return run, {path: data for path, data in tree.items() if data is not None}  # files

    def reported(self, run):
        return sorted(line for line in run.lines if line.startswith("   "))

    def test_an_untouched_store_restores_every_run_with_status_0(self):
        for as_of, tree in ((self.a, {"a.txt": b"first", "b.txt": b"bee", "sub/big.bin": BIG}),
                            (self.b, {"a.txt": b"second version", "new.txt": b"new",
                                      "sub/big.bin": BIG})):
            with self.subTest(as_of=as_of):
                run, restored = self.restored("--as-of", as_of)
                self.assertStatus(run, 0)
                self.assertEqual(self.reported(run), [])
                self.assertEqual(restored, tree)
                self.assertFalse([line for line in run.lines if "unchecked" in line],
                                 run.describe())

    def test_a_damaged_or_missing_file_is_named_and_never_replaced_by_another(self):
        mirror, history = "latest_" + self.b, "history\\" + self.a
        cases = (
            # (what happens to the store, restore arguments, lines, files restored)
            ("a history file deleted", lambda: os.remove(os.path.join(self.history, "a.txt")),
             ("--as-of", self.a),
             ["   MISSING : \\a.txt : %s\\a.txt, written by run %s, is gone from the store"
              % (history, self.a)],
             {"b.txt": b"bee", "sub/big.bin": BIG}),
            ("a deleted file's version deleted",
             lambda: os.remove(os.path.join(self.history, "b.txt")),
             ("--as-of", self.a),
             ["   MISSING : \\b.txt : %s\\b.txt, written by run %s, is gone from the store"
              % (history, self.a)],
             {"a.txt": b"first", "sub/big.bin": BIG}),
            ("a mirror file deleted", lambda: os.remove(os.path.join(self.mirror, "new.txt")),
             (),
             ["   MISSING : \\new.txt : %s\\new.txt, written by run %s, is gone from the store"
              % (mirror, self.b)],
             {"a.txt": b"second version", "sub/big.bin": BIG}),
            ("one file asked for, its version deleted",
             lambda: os.remove(os.path.join(self.history, "a.txt")),
             ("--as-of", self.a, "--entry", "\\a.txt"),
             ["   MISSING : \\a.txt : %s\\a.txt, written by run %s, is gone from the store"
              % (history, self.a)],
             {}),
            ("a mirror file damaged in place",
             lambda: flip_byte_in_place(os.path.join(self.mirror, "sub", "big.bin"), 1_500_000),
             (),
             ["   DAMAGED : \\sub\\big.bin : %s\\sub\\big.bin is not what run %s wrote, not "
              "restored" % (mirror, self.a)],
             {"a.txt": b"second version", "new.txt": b"new"}),
            ("the same damage as of the run before",
             lambda: flip_byte_in_place(os.path.join(self.mirror, "sub", "big.bin"), 7),
             ("--as-of", self.a),
             ["   DAMAGED : \\sub\\big.bin : %s\\sub\\big.bin is not what run %s wrote, not "
              "restored" % (mirror, self.a)],
             {"a.txt": b"first", "b.txt": b"bee"}),
            ("a history file damaged in place",
             lambda: flip_byte_in_place(os.path.join(self.history, "a.txt"), 0),
             ("--as-of", self.a),
             ["   DAMAGED : \\a.txt : %s\\a.txt is not what run %s wrote, not restored"
              % (history, self.a)],
             {"b.txt": b"bee", "sub/big.bin": BIG}),
        )
        pristine = self.path("pristine")
        shutil.copytree(self.destination, pristine)
        for name, damage, arguments, lines, tree in cases:
            with self.subTest(name):
                shutil.rmtree(self.destination)
                shutil.copytree(pristine, self.destination)
                damage()
                run, restored = self.restored(*arguments)
                self.assertStatus(run, 2)
                self.assertEqual(self.reported(run), lines)
                self.assertEqual(restored, tree)

    def test_damage_moved_into_history_by_a_content_check_is_still_found(self):
        flip_byte_in_place(os.path.join(self.mirror, "sub", "big.bin"), 100)
        # The source's big.bin is intact: the check copies it again and saves the mirror's
        # damaged copy as the version of the run before.
        checked = self.backed_up("--compare-contents")
        run, restored = self.restored("--as-of", self.b)
        self.assertStatus(run, 2)
        self.assertEqual(self.reported(run), [
            "   DAMAGED : \\sub\\big.bin : history\\%s\\sub\\big.bin is not what run %s wrote, "
            "not restored" % (self.b, self.a)])
        self.assertNotIn("sub/big.bin", restored)
        run, restored = self.restored("--as-of", checked)
        self.assertStatus(run, 0)
        self.assertEqual(restored["sub/big.bin"], BIG)

    def test_a_store_without_records_is_restored_and_its_files_counted_unchecked(self):
        shutil.rmtree(os.path.join(self.destination, store_layout.OWN_FOLDER, "runs"))
        run, restored = self.restored()
        self.assertStatus(run, 0)
        self.assertEqual(restored, {"a.txt": b"second version", "new.txt": b"new",
                                    "sub/big.bin": BIG})
        self.assertIn("Of these, 3 files no run record vouches for (restored as the store "
                      "holds them, unchecked)", run.lines)


if __name__ == "__main__":
    harness.main()
