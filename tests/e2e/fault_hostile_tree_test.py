"""Source trees that try to trip the program up: links that loop, a link to a folder outside
the source, FIFOs and sockets, names with a line feed, a backslash or bytes that are not UTF-8,
a name like the program's own temporary copies, a path longer than the system's limit and a
folder of 100,000 entries. Each run has a time limit: none may hang or crash, nothing may be
lost, and nothing but what the source holds (links followed) may reach the store.

Links to "/", above the source or into /proc are in fault_entries_test.py.
"""

import os
import socket

import fault_tools
import harness
from backup_checks import SAVING, skipped_entry, skipped_link
from harness import BASE_TIME, make_tree, open_below, write_at


class HostileTreeTest(fault_tools.FaultTestCase):
    def make_files(self, entries, seconds=BASE_TIME):
        """Files from {relative path (str or bytes, "/" separators): content}, made and reached
        one name at a time, so that the whole path may be longer than the system takes."""
        for relative, content in entries.items():
            *folders, name = os.fsencode(relative).split(b"/")
            fd = open_below(self.source, folders, make=True)
            try:
                write_at(fd, name, content, seconds)
            finally:
                os.close(fd)

    def assertSettled(self):
        """A run after the last one finds nothing to do."""
        run = self.backup()
        self.assertEqual(run.status, 0, run.describe())
        lines = run.lines
        executing = lines.index("Executing : ")
        self.assertEqual(lines[executing - 1:executing + 2],
                         [SAVING, "Executing : ",
                          "Applying retention policy"], run.describe())

    # The scan leaves a/up out (it leads back to the source root); a whole copy of the new
    # folder a knows only the folders on its own path and would copy the source root again
    # into a/up, so a new folder is copied as the scan saw it.
    def test_links_that_loop_are_left_out_and_copy_nothing_twice(self):
        self.make_files({"a/x.txt": "x", "r.txt": "r"})
        self.link("..", "a/up")
        self.link(".", "here")
        self.b.start_watch()

        self.clean_backup()
        self.assertNothingLost()
        self.assertSettled()
        self.assertNothingLost()

    # Each used to be a "COPY ERROR" on every run, and status 2 for ever.
    def test_links_that_lead_nowhere_are_reported_and_change_nothing_else(self):
        self.make_files({"kept.txt": "kept"})
        self.link("one", "two")
        self.link("two", "one")
        self.link("self", "self")
        self.link("/nothing/here", "dangling")
        self.b.start_watch()

        run = self.clean_backup()
        self.assertEqual([line for line in run.lines if line.startswith("   ")],
                         [skipped_link(r"\dangling", "target missing"),
                          skipped_link(r"\one", "target missing"),
                          skipped_link(r"\self", "target missing"),
                          skipped_link(r"\two", "target missing")], run.describe())
        self.assertIn(r"ADD \kept.txt", run.lines)
        self.assertNothingLost()
        self.assertSettled()

    def test_a_link_to_a_folder_outside_is_followed_and_the_folder_left_as_it_was(self):
        elsewhere = self.path("elsewhere")
        make_tree(elsewhere, {"notes/a.txt": "a", "b.txt": "b"})
        self.link(elsewhere, "linked")
        self.make_files({"own.txt": "own"})
        self.b.start_watch(elsewhere)

        self.clean_backup()
        self.assertNothingLost()
        make_tree(elsewhere, {"b.txt": "b changed"}, BASE_TIME + 60)
        self.b.start_watch(elsewhere)
        self.clean_backup()
        self.assertNothingLost()

    def test_fifos_and_sockets_are_left_out_without_waiting_on_them(self):
        self.make_files({"plain.txt": "plain"})
        os.mkfifo(os.path.join(self.source, "fifo"))
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(self.source, "socket"))
        self.b.start_watch()

        self.clean_backup()
        self.assertNothingLost()
        self.assertSettled()

    def test_names_with_a_line_feed_a_backslash_or_bytes_that_are_not_utf8(self):
        names = [b"line\nfeed.txt", b"back\\slash.txt", b"folder\\with/inner.txt",
                 b"latin1-\xe9.txt", b"bytes-\xff\xfe.txt", b"surrogate-\xed\xa0\x80.txt",
                 b"plain/back\\slash", b"plain/back"]
        self.make_files({name: b"first " + name for name in names})
        self.b.start_watch()
        self.clean_backup()
        self.assertNothingLost()
        self.assertSettled()

        self.make_files({name: b"second " + name for name in names[::2]}, BASE_TIME + 60)
        for name in names[1::2]:
            os.remove(os.path.join(os.fsencode(self.source), *name.split(b"/")))
        self.clean_backup()
        self.assertNothingLost()
        self.assertSettled()

    def test_a_file_named_like_the_temporary_copy_of_its_neighbour(self):
        # The copy of a.txt is first written under a hidden name beside it. Such names are
        # the program's own: a file of the user's with that very name is never taken for a
        # copy, nor a copy for it: it is left out, with a line on every run, and the run ends
        # with status 2; everything else is backed up.
        user_file = ".a.txt.tessaleaf-tmp"
        self.make_files({"a.txt": "a, first"})
        self.b.start_watch()
        self.clean_backup()
        self.make_files({user_file: "the user's file, first"})
        for content in ("a, second", "a, third"):
            self.make_files({"a.txt": content}, BASE_TIME + 60 * len(content))
            run = self.backup()
            self.assertEqual(run.status, 2, run.describe())
            self.assertIn(skipped_entry("\\" + user_file, "named like a temporary copy"),
                          run.lines)
        self.assertNoVersionLost(self.b.ledger)
        self.assertMirrorEqualsSource(self.source, self.b.store, leave_out=(user_file,))

    def test_a_path_longer_than_the_system_limit(self):
        depth = 0
        relative = ""
        while len(relative) <= 4096 + 200:
            relative += "d%02d-%s/" % (depth, "x" * 200)
            depth += 1
        self.make_files({relative + "deep.txt": "deep", relative + "removed.txt": "removed",
                         relative + "same.txt": "same"})
        self.b.start_watch()
        self.clean_backup()
        self.assertNothingLost()

        self.make_files({relative + "deep.txt": "deep, second version"}, BASE_TIME + 60)
        os.unlink("removed.txt", dir_fd=self.open_folder(relative))
        self.clean_backup()
        self.assertNothingLost()
        self.assertSettled()

    def open_folder(self, relative):
        """A descriptor of a folder of the source, reached one name at a time (the whole path
        may be longer than the system takes)."""
        fd = open_below(self.source, relative.strip("/").split("/"))
        self.addCleanup(os.close, fd)
        return fd

    def test_a_folder_of_100000_entries(self):
        folder = os.path.join(self.source, "many")
        os.makedirs(folder)
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for number in range(100_000):
                os.close(os.open("f%06d" % number, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
                os.utime("f%06d" % number, (BASE_TIME, BASE_TIME), dir_fd=fd)
        finally:
            os.close(fd)
        self.b.start_watch()
        self.clean_backup()
        self.assertNothingLost()

        for number in range(0, 100_000, 10_000):
            os.remove(os.path.join(folder, "f%06d" % (number + 1)))
            with open(os.path.join(folder, "f%06d" % number), "w") as file:
                file.write("changed")
        self.clean_backup()
        self.assertNothingLost()


if __name__ == "__main__":
    harness.main()
