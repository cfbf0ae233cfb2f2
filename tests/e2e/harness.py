"""Runs the built program as a user would, on real folders, and checks what it prints.

Each test script is started as `python3 <script> <path of the built executable>`. When the
environment names an emulator in TESSALEAF_EMULATOR (the Windows build under Wine), the program
runs as `<emulator> <executable> <arguments...>`, and the helpers below speak the Windows side's
language: host paths become `Z:\\...` paths, and standard output (text mode) ends lines in CR LF.

Standard library only.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EXECUTABLE = None  # set by main() from the command line
# The restore program, built beside the backup program; named by the test's environment.
RESTORE_EXECUTABLE = os.environ.get("TESSALEAF_RESTORE") or None
EMULATOR = os.environ.get("TESSALEAF_EMULATOR") or None

# A run that goes wrong should fail its test, not hang the suite (Wine's first start is slow).
RUN_TIMEOUT_SECONDS = 300


def is_windows_build():
    """Whether the program under test is the Windows build (natively or under an emulator)."""
    return EMULATOR is not None or os.name == "nt"


def exit_status_of(status):
    """The status the host reports for a program that returned `status`.

    A process status is one byte on POSIX hosts, so -1 reads as 255 there, also for a
    Windows program under Wine; on Windows it is the 32-bit exit code, which Python gives as
    a signed int when it is -1."""
    if os.name == "nt":
        return status
    return status & 0xFF


def console_encoding():
    """How the program's console and log text is encoded: Windows-1252 on Windows, UTF-8 on
    Linux."""
    return "cp1252" if is_windows_build() else "utf-8"


def program_name():
    """The program's name in its usage line."""
    return "tessaleaf.exe" if is_windows_build() else "tessaleaf"


def shown_path(host_path):
    """A folder the program was given (as `program_path` gives it) as its messages show it:
    in the extended-length form on Windows, as the plain native path on Linux."""
    if is_windows_build():
        return "\\\\?\\" + program_path(host_path)
    return os.path.abspath(host_path)


class Run:
    """What one run of the program produced."""

    def __init__(self, arguments, status, stdout, stderr):
        self.arguments = arguments
        self.status = status  # as the host reports it; compare with exit_status_of()
        self.stdout = stdout  # raw bytes, line ends as written
        self.stderr = stderr

    @property
    def text(self):
        """Standard output with every line end as "\\n", decoded as the program's console text
        (Windows-1252 on Windows, UTF-8 on Linux), so a byte never fails to decode."""
        return normalise_line_ends(self.stdout).decode(console_encoding(),
                                                       errors="surrogateescape")

    @property
    def lines(self):
        """The lines of standard output, without their line ends."""
        return self.text.splitlines()

    def describe(self):
        return "arguments %r gave status %d\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.arguments, self.status, self.text,
            self.stderr.decode("utf-8", errors="replace"))


def normalise_line_ends(data):
    """CR LF becomes LF; a lone CR or LF is left alone."""
    return data.replace(b"\r\n", b"\n")


def console_bytes(text):
    """`text` as the program writes it to standard output: Windows-1252 on Windows, with every
    "\\n" as CR LF (standard output is in text mode there), UTF-8 on Linux."""
    data = text.encode(console_encoding())
    return data.replace(b"\n", b"\r\n") if is_windows_build() else data


def command_for(arguments, executable=None):
    command = [executable or EXECUTABLE] + list(arguments)
    return [EMULATOR] + command if EMULATOR else command


def program_environment(extra=None, base=None):
    """The environment of a run of the program: `base` (this process's by default) with the
    variables of `extra` added or replaced.

    Under Wine, WINEDEBUG keeps Wine quiet, and TMPDIR stays the suite's whatever `extra` says:
    Wine keeps the socket of its server in TMPDIR, so a run with a TMPDIR of its own would start
    a second server for the same prefix, beside the one the suite keeps up, and that one ends a
    few seconds after its last program, taking down a run that starts just then. The Windows
    program's temporary folder comes from the prefix, never from TMPDIR."""
    environment = dict(os.environ if base is None else base)
    if extra:
        environment.update(extra)
    if EMULATOR:
        environment["WINEDEBUG"] = "-all"
        if "TMPDIR" in os.environ:
            environment["TMPDIR"] = os.environ["TMPDIR"]
        else:
            environment.pop("TMPDIR", None)
    return environment


def run_program(*arguments, cwd=None, env=None, executable=None):
    """Runs the program with `arguments` (text or bytes) and waits for it to end.

    `env` holds variables to add to or replace in the current environment; `executable` runs
    another program of the build (the restore program) the same way."""
    completed = subprocess.run(command_for(arguments, executable), cwd=cwd,
                               env=program_environment(env),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_SECONDS)
    return finished_run(arguments, completed)


class WineDidNotStart(Exception):
    """Wine could not run the program, or lost its server during the run: the test could not
    see what the program does, which is not a wrong result of the program."""


# What Wine itself writes to standard error when it cannot start or keep running a program:
# "wine: failed to open ...: c0000135", "wine client error:0: recvmsg: Connection reset by
# peer", "wine: '/root/.wine' is not owned by you". The programs never begin a line so.
WINE_FAILURE = re.compile(rb"^wine(server)?( client error:\d+)?: .*$", re.MULTILINE)


def check_wine_started(status, stderr):
    """Raises WineDidNotStart when Wine says that it could not run the program."""
    if not EMULATOR or stderr is None:
        return
    failure = WINE_FAILURE.search(stderr)
    if failure:
        raise WineDidNotStart("Wine did not run the program (status %d): %s" % (
            status, failure.group(0).decode("utf-8", errors="replace")))


def finished_run(arguments, completed):
    """The Run of a finished subprocess.run of the program; raises WineDidNotStart when Wine
    never ran it."""
    check_wine_started(completed.returncode, completed.stderr)
    return Run(list(arguments), completed.returncode, completed.stdout, completed.stderr)


def run_restore(*arguments, **options):
    """Runs the restore program (TESSALEAF_RESTORE) like run_program."""
    return run_program(*arguments, executable=RESTORE_EXECUTABLE, **options)


def program_path(host_path):
    """The text the program expects for a host path: the path itself natively, and under
    Wine the same file through drive Z:, which maps the host's root (/tmp/x is Z:\\tmp\\x)."""
    absolute = os.path.abspath(host_path)
    if EMULATOR:
        return "Z:" + absolute.replace("/", "\\")
    return absolute


# --- Folders and files -----------------------------------------------------------------------

def make_tree(root, entries):
    """Creates files and folders below `root`.

    `entries` maps a relative path with "/" separators to the content of a file (str, written
    as UTF-8, or bytes), or to None for a folder. Parent folders are created as needed."""
    for relative, content in entries.items():
        path = os.path.join(root, *relative.split("/"))
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content.encode("utf-8") if isinstance(content, str) else content
        with open(path, "wb") as file:
            file.write(data)


def read_tree(root):
    """The files and folders below `root` in the form make_tree takes: folders map to None,
    files to their bytes."""
    tree = {}
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        for name in subfolders + files:
            relative = name if relative_folder == "." else relative_folder + "/" + name
            relative = relative.replace(os.sep, "/")
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                tree[relative] = None
            else:
                with open(path, "rb") as file:
                    tree[relative] = file.read()
    return tree


def set_mtime(path, seconds):
    """Sets the last-write (and access) time of `path`, in seconds since 1970-01-01 UTC."""
    os.utime(path, (seconds, seconds))


def mtime(path):
    return os.stat(path).st_mtime


# --- Comparing output ------------------------------------------------------------------------

def pattern(regex):
    """An expected line that must match `regex` as a whole, for lines holding timings."""
    return re.compile(regex)


SECONDS = r"\d+(\.\d+)?(e[-+]?\d+)?"  # a timing as the program prints it, e.g. 0.0312


def line_matches(actual, expected):
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(actual) is not None
    return actual == expected


class ProgramTestCase(unittest.TestCase):
    """A test case with a fresh temporary folder, removed afterwards."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessaleaf-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def path(self, *parts):
        """A host path below this test's temporary folder."""
        return os.path.join(self.folder, *parts)

    def run_program(self, *arguments, **options):
        return run_program(*arguments, **options)

    def assertStatus(self, run, status):
        self.assertEqual(run.status, exit_status_of(status), run.describe())

    def assertLines(self, run, expected):
        """Every line of standard output, in order: exact text or a pattern() each."""
        actual = run.lines
        mismatch = len(actual) != len(expected) or not all(
            line_matches(a, e) for a, e in zip(actual, expected))
        if mismatch:
            shown = [e.pattern if isinstance(e, re.Pattern) else e for e in expected]
            self.fail("output lines differ\nexpected: %r\nactual:   %r\n%s" % (
                shown, actual, run.describe()))

    def assertOutput(self, run, text):
        """Standard output, byte for byte, with the platform's line ends."""
        self.assertEqual(run.stdout, console_bytes(text), run.describe())


def main():
    """Entry point of a test script: takes the executable from argv[1], then runs unittest."""
    global EXECUTABLE
    if len(sys.argv) < 2:
        sys.exit("usage: %s <tessaleaf executable> [unittest options]" % sys.argv[0])
    EXECUTABLE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])


# --- Wine drive letters ---------------------------------------------------------------------------

def wine_drive_links():
    """The dosdevices folder of the Wine prefix the program runs in, made on demand."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    links = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(links):
        run_program("-h")  # Wine makes its prefix on first start
    return links


def unmap_wine_drive(link):
    """Removes a drive letter's link and waits until every Wine process has dropped it."""
    try:
        os.remove(link)
    except FileNotFoundError:
        pass
    # Wine turns host paths back into drive paths through a list of drives that a process reads
    # again only once the clock's second has changed. Until then a Wine process of another test
    # would name a folder made on the inode of the mapped one (removed right after this)
    # through the old letter; in the next second every process has dropped it.
    time.sleep(1.05 - time.time() % 1)
