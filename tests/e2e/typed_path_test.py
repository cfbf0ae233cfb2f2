"""Paths as users type them: relative, with "." and "..", with forward slashes on Windows, and
on Linux names that are not UTF-8. Each names the folder it names in any other program, and
messages show paths the way the user's platform writes them, in its text (UTF-8 on Linux), with
no control character to split a line."""

import os

import backup_checks as checks
import harness
from harness import make_tree
from store_layout import mirror_name_of, stamp_of


class TypedPathTest(checks.BackupTestCase):
    def typed_forms(self):
        """Ways to type the source and destination folders, with the current folder they are
        typed in: relative, "./" or ".\\", a detour through "..", and on Windows the drive path
        with forward slashes."""
        separator = "\\" if harness.is_windows_build() else "/"
        forms = [
            ("relative", "src", "dst"),
            ("dot", "." + separator + "src", "." + separator + "dst"),
            ("dot-dot", separator.join(["src", "..", "src"]), separator.join(["dst", ".", ""])),
            ("absolute with dot-dot",
             harness.program_path(self.source) + separator + ".." + separator + "src",
             harness.program_path(self.destination)),
        ]
        if harness.is_windows_build():
            forms.append(("forward slashes", harness.program_path(self.source).replace("\\", "/"),
                          harness.program_path(self.destination).replace("\\", "/")))
        return forms

    def test_each_typed_form_backs_up_the_folder_it_names(self):
        make_tree(self.source, {"a.txt": "a", "docs/b.txt": "b"})
        runs = []
        for name, source, destination in self.typed_forms():
            with self.subTest(name):
                run = self.run_program(source, destination, cwd=self.folder)
                self.assertStatus(run, 0)
                mirror = mirror_name_of(run)
                listing = [] if runs else ["ADD \\a.txt", "ADD \\docs"]
                self.assertOutputIs(run, checks.run_output(mirror, listing))
                self.assertMirrors(mirror)
                # Every form reached the same store: one mirror, one history folder for each
                # earlier run, one log for each run.
                self.assertStoreHolds(mirror, history=runs, logs=runs + [stamp_of(mirror)])
                runs.append(stamp_of(mirror))

    def test_a_missing_relative_folder_is_shown_as_the_platform_writes_it(self):
        run = self.run_program("no-such-src", "dst", cwd=self.folder)
        self.assertStatus(run, 1)
        if harness.is_windows_build():
            shown = "\\\\?\\" + harness.program_path(self.path("no-such-src"))
        else:
            shown = "no-such-src"
        self.assertLines(run, ['Error : missing source directory "%s"' % shown])

    def test_a_linux_name_that_is_not_utf8_is_a_path_like_any_other(self):
        if harness.is_windows_build():
            self.skipTest("a Windows command line is UTF-16")
        source = os.fsencode(self.path("caf")) + b"\xe9"
        os.makedirs(source)
        with open(os.path.join(source, b"a.txt"), "wb") as file:
            file.write(b"a")

        run = self.run_program(source, os.fsencode(self.destination))

        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, checks.run_output(mirror, ["ADD \\a.txt"]))
        with open(os.path.join(self.destination, mirror, "a.txt"), "rb") as file:
            self.assertEqual(file.read(), b"a")

    def test_linux_messages_show_native_paths_in_utf8(self):
        if harness.is_windows_build():
            self.skipTest("Windows shows the extended-length form in Windows-1252")
        missing = self.path("caf\u00e9 \u65e5\u672c \u03a9mega")
        run = self.run_program(missing, self.destination)
        self.assertStatus(run, 1)
        self.assertEqual(run.stdout, ('Error : missing source directory "%s"\n' % missing).encode())

    def test_a_line_feed_in_a_name_does_not_split_its_line(self):
        if harness.is_windows_build():
            self.skipTest("Windows names cannot hold control characters")
        make_tree(self.source, {"a\nDELETE x.txt": "a", "tab\there": "t"})
        run = self.backup()
        self.assertStatus(run, 0)
        mirror = mirror_name_of(run)
        self.assertOutputIs(run, checks.run_output(mirror, ["ADD \\a?DELETE x.txt",
                                                            "ADD \\tab?here"]))
        self.assertMirrors(mirror)


if __name__ == "__main__":
    harness.main()
