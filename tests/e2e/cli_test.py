"""The command line as a user meets it: usage text, command-line errors, exit statuses."""

import harness

USAGE = (
    "Tessaleaf v0.2\n"
    "usage : tessaleaf.exe [options] source_path dest_path \n"
    "\n"
    "positional arguments : \n"
    "source_path : source directory path\n"
    "dest_path : destination directory path\n"
    "\n"
    "optional arguments : \n"
    "--allow-empty-source : allow an empty source directory to empty the mirror\n"
    "--dry-run : compute difference between source and destination, without modifying "
    "destination.\n"
    "--exclude : file containing exclusion rules\n"
    "--no-progress : do not show the status line on the terminal\n"
    "-h : show usage\n"
)


def error(message):
    return message + "\n" + USAGE + "\n"


class CommandLineTest(harness.ProgramTestCase):
    def test_help_prints_the_usage_and_succeeds(self):
        for arguments in (["-h"], ["--dry-run", "-h"], ["-h", "-x"]):
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertOutput(run, USAGE)
                self.assertStatus(run, 0)

    def test_command_line_errors_print_the_message_and_usage_and_fail(self):
        cases = [
            ([], "Missing arguments"),
            (["-x", "-h"], "Invalid argument : -x"),
            (["a", "b", "--dry-run"], "Too many arguments"),
            (["--exclude"], "Missing arguments"),
            (["--exclude=r.txt", "a", "b"], "Invalid argument : --exclude=r.txt"),
            (["", "b"], "Invalid argument : empty path"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertOutput(run, error(message))
                self.assertStatus(run, -1)

    def test_an_argument_that_is_not_text_is_a_command_line_error(self):
        if harness.is_windows_build():
            self.skipTest("a Windows command line is always UTF-16 text by the time it arrives")
        # A POSIX file name may hold any byte; one that is not UTF-8 cannot be carried as text.
        run = self.run_program(b"-h", b"caf\xe9", b"b")
        self.assertOutput(run, error("Invalid argument : bad conversion"))
        self.assertStatus(run, -1)

    def test_errors_touch_no_folder(self):
        source = self.path("src")
        harness.make_tree(source, {"a.txt": "a"})
        destination = self.path("dst")
        run = self.run_program(harness.program_path(source), harness.program_path(destination),
                               "--dry-run")
        self.assertStatus(run, -1)
        self.assertEqual(harness.read_tree(self.folder), {"src": None, "src/a.txt": b"a"})


if __name__ == "__main__":
    harness.main()
