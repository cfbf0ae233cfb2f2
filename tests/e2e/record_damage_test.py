"""A run record damaged in its middle is told from one cut off with its run.

Run B replaces a.txt and adds b\u00e9.txt and new\\c.txt after run A. Its record is then damaged
as a disk or a hand can damage it: one TAB of the line that plans an addition turned into a
blank, one byte of the added name that is not UTF-8, or the record's tail gone with the lines
that plan the additions, while the archived log shows the run completed. Undoing B needs its
whole record: a restore (and a verification) as of A is refused with a line naming the damage,
and never hands back what B added; the listing of runs says the record is damaged; B itself
still restores, and its verification takes nothing the damaged record no longer vouches for as
checked."""

import os

import backup_checks as checks
import harness
import store_layout
from harness import BASE_TIME, make_tree, program_path, read_tree

ADDED = "b\u00e9.txt"


def tab_turned_blank(lines):
    """The TAB before the name in the line that plans the addition of b\u00e9.txt."""
    number = next(i for i, line in enumerate(lines)
                  if line.startswith(b"plan\t") and b"\tADD\t\\b\xc3\xa9" in line)
    lines[number] = lines[number].replace(b"\tADD\t", b"\tADD ", 1)
    return lines, number + 1, "is damaged at line %d (its checksum does not match)" % (number + 1)


def name_not_utf8(lines):
    """The added name's \u00e9 as one byte of Windows-1252, which is no UTF-8."""
    number = next(i for i, line in enumerate(lines) if b"\\b\xc3\xa9.txt" in line)
    lines[number] = lines[number].replace(b"\xc3\xa9", b"\xe9", 1)
    return lines, number + 1, "is damaged at line %d (its checksum does not match)" % (number + 1)


def tail_lost(lines):
    """Everything from the first line that plans an addition on."""
    number = next(i for i, line in enumerate(lines)
                  if line.startswith(b"plan\t") and b"\tADD\t" in line)
    return (lines[:number], number,
            "ends after line %d, before its archived log does (the log shows the run ended)"
            % number)


class DamagedRecordTest(checks.BackupTestCase):

    def make_store(self, name):
        self.fresh(name)
        make_tree(self.source, {"a.txt": "first"})
        self.a = self.backed_up()
        make_tree(self.source, {"a.txt": "second version", ADDED: "added", "new/c.txt": "sea"},
                  BASE_TIME + 60)
        self.b = self.backed_up()

    def damage_record_of_b(self, damage):
        """Damages B's record with `damage`; gives the words the program names it with."""
        path = store_layout.record_path(self.destination, self.b)
        with open(path, "rb") as file:
            lines = file.read().split(b"\n")[:-1]
        lines, _, words = damage(lines)
        with open(path, "wb") as file:
            file.write(b"".join(line + b"\n" for line in lines))
        return words

    def test_a_damaged_record_refuses_the_runs_before_its_run_and_names_the_damage(self):
        for damage in (tab_turned_blank, name_not_utf8, tail_lost):
            with self.subTest(damage=damage.__name__):
                self.make_store(damage.__name__)
                words = self.damage_record_of_b(damage)
                reason = "the record of run %s %s" % (self.b, words)

                listing = self.restore("--runs")
                self.assertStatus(listing, 0)
                self.assertLines(listing, [
                    "%s : backup, log archived, completed, ADD 1, REPLACE 0, DELETE 0, "
                    "cannot be restored : %s" % (self.a, reason),
                    "%s : backup, log archived, record damaged, completed, ADD 2, REPLACE 1, "
                    "DELETE 0, can be restored" % self.b,
                    "Oldest run that can be restored : " + self.b])

                target = self.path(damage.__name__, "as-of-a")
                run = self.restore("--to", program_path(target), "--as-of", self.a)
                self.assertStatus(run, 1)
                self.assertLines(run, ["Error : cannot restore as of %s : %s; the oldest run "
                                       "that can be restored is %s" % (self.a, reason, self.b)])
                self.assertFalse(os.path.exists(target), "nothing of B's handed back")
                run = self.restore("--verify", "--as-of", self.a)
                self.assertStatus(run, 1)
                self.assertLines(run, ["Error : cannot restore as of %s : %s; the oldest run "
                                       "that can be restored is %s" % (self.a, reason, self.b)])

                target = self.path(damage.__name__, "as-of-b")
                run = self.restore("--to", program_path(target), "--as-of", self.b)
                self.assertStatus(run, 0)
                self.assertEqual(read_tree(target), {"a.txt": b"second version",
                                                     ADDED: b"added", "new": None,
                                                     "new/c.txt": b"sea"})

                # The files B wrote are vouched for by nothing: none is taken as checked.
                mirror = "latest_" + self.b
                run = self.restore("--verify", "--as-of", self.b)
                self.assertStatus(run, 2)
                self.assertEqual(run.lines[1:-1], [
                    "   DAMAGED : .tessaleaf\\runs\\%s.record : the record %s" % (self.b, words),
                    ] + ["   UNCHECKED : %s\\%s : no run record vouches for its content"
                         % (mirror, name) for name in ("a.txt", ADDED, "new\\c.txt")] + [
                    "Checked 0 files (0 bytes) : 1 damaged, 0 missing, 3 unchecked"])


if __name__ == "__main__":
    harness.main()
