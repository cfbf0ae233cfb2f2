"""The command line as a user meets it: usage text, command-line errors, exit statuses."""

import subprocess

import harness
from harness import make_tree

USAGE = (
    "Tessaleaf v0.2\n"
    "usage : " + harness.program_name() + " [options] source_path dest_path \n"
    "\n"
    "positional arguments : \n"
    "source_path : source directory path\n"
    "dest_path : destination directory path\n"
    "\n"
    "optional arguments : \n"
    "--allow-empty-source : allow an empty source directory to empty the mirror\n"
    "--compare-contents : also read every file whose size and time match in the source and the "
    "mirror, and copy again those whose contents differ (reads all their contents: slow)\n"
    "--dry-run : compute difference between source and destination, without modifying "
    "destination.\n"
    "--exclude FILE : file containing exclusion rules (at most one)\n"
    "--fetch-online-only : download and back up cloud files that are only online (left out "
    "otherwise)\n"
    "--help : show usage\n"
    "--no-progress : do not show the status line on the terminal\n"
    "--source-moved : the source folder has moved (to another drive or path) since the last "
    "backup into this store: back it up into the store all the same\n"
    "--threads N : copy up to N files at once (1 to 64, default 8; 1 copies one file after the "
    "other)\n"
    "--verify-source : read every file whose size and time match in the source and the mirror, "
    "list those whose contents differ and every entry the mirror lacks or holds at another size "
    "or time, and change nothing (reads all their contents: slow)\n"
    "--version : show the version\n"
    "-h : show usage\n"
)


def error(message):
    return message + "\n" + USAGE + "\n"


class CommandLineTest(harness.ProgramTestCase):
    def test_help_prints_the_usage_and_succeeds(self):
        for arguments in (["-h"], ["--help"], ["--dry-run", "-h"], ["-h", "-x"], ["--help", "-x"]):
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertOutput(run, USAGE)
                self.assertStatus(run, 0)

    def test_version_prints_the_banner_and_succeeds(self):
        for arguments in (["--version"], ["--version", "a", "b"]):
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertOutput(run, "Tessaleaf v0.2\n")
                self.assertStatus(run, 0)

    def test_usage_names_the_program_as_its_platform_calls_it(self):
        run = self.run_program("-h")
        expected = "tessaleaf.exe" if harness.is_windows_build() else "tessaleaf"
        self.assertEqual(run.lines[1], "usage : %s [options] source_path dest_path " % expected)

    def test_command_line_errors_print_the_message_and_usage_and_fail(self):
        cases = [
            ([], "Missing arguments"),
            (["-x", "-h"], "Invalid argument : -x"),
            (["a", "b", "--dry-run"],
             "Too many arguments : options go before the paths (--dry-run)"),
            (["a", "b", "c"], "Too many arguments"),
            (["--exclude"], "Missing arguments : --exclude needs a FILE"),
            (["--exclude", "a", "b"], "Missing arguments : --exclude took a as its FILE"),
            (["--exclude=r.txt", "a", "b"], "Invalid argument : --exclude=r.txt"),
            (["", "b"], "Invalid argument : empty path"),
            # A second rules file would silently replace the first.
            (["--exclude", "r1", "--exclude", "r2", "a", "b"],
             "Invalid argument : --exclude given twice"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = self.run_program(*arguments)
                self.assertOutput(run, error(message))
                self.assertStatus(run, -1)

    def test_an_argument_that_is_not_utf8_is_a_legal_linux_name(self):
        if harness.is_windows_build():
            self.skipTest("a Windows command line is always UTF-16 text by the time it arrives")
        # A Linux file name may hold any byte: it is read like any other.
        run = self.run_program(b"-h", b"caf\xe9", b"b")
        self.assertOutput(run, USAGE)
        self.assertStatus(run, 0)
        run = self.run_program(b"caf\xe9", b"b", cwd=self.folder)
        self.assertOutput(run, 'Error : missing source directory "caf?"\n')
        self.assertStatus(run, 1)

    def test_errors_touch_no_folder(self):
        source = self.path("src")
        make_tree(source, {"a.txt": "a"})
        destination = self.path("dst")
        run = self.run_program(harness.program_path(source), harness.program_path(destination),
                               "--dry-run")
        self.assertStatus(run, -1)
        self.assertEqual(harness.read_tree(self.folder), {"src": None, "src/a.txt": b"a"})


    def test_a_batch_file_catches_every_failure_with_errorlevel_compared_to_zero(self):
        """The README's scheduled batch file: a command-line error ends with -1, which cmd reads
        as -1 and `if errorlevel 1` (1 and above) lets through; `if not %errorlevel%==0` catches
        it, as every status but 0."""
        if not harness.EMULATOR:
            self.skipTest("cmd runs the Windows build, here under Wine")
        batch = self.path("backup.bat")
        missing = harness.program_path(self.path("no source"))
        # (arguments, what %errorlevel% reads, caught by `if errorlevel 1`)
        cases = [(["--bogus"], "-1", False),
                 ([missing, harness.program_path(self.folder)], "1", True),
                 (["--version"], "0", False)]
        for arguments, level, caught_by_errorlevel_1 in cases:
            with self.subTest(arguments=arguments):
                program = harness.program_path(harness.EXECUTABLE)
                with open(batch, "w", newline="\r\n") as file:
                    file.write("@echo off\n")
                    file.write('"%s" %s > NUL\n' % (program, " ".join(
                        '"%s"' % argument for argument in arguments)))
                    file.write("echo level %errorlevel%\n")
                    file.write("if errorlevel 1 echo caught by errorlevel 1\n")
                    file.write("if not %errorlevel%==0 echo caught by not zero\n")
                completed = subprocess.run(
                    [harness.EMULATOR, "cmd", "/c", harness.program_path(batch)],
                    env=harness.program_environment(), stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, timeout=harness.RUN_TIMEOUT_SECONDS)
                lines = completed.stdout.decode("cp1252").splitlines()
                expected = ["level " + level]
                if caught_by_errorlevel_1:
                    expected.append("caught by errorlevel 1")
                if level != "0":
                    expected.append("caught by not zero")
                self.assertEqual(lines, expected)

if __name__ == "__main__":
    harness.main()
