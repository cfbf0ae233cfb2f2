"""The status line at a terminal: drawn on standard error while it is a terminal and no output
line can reach that terminal behind its back (standard output at the terminal too, or into a
file), with the phases and counts of the run; the screen ends with the same lines as the log;
standard error redirected, standard output into a pipe, or with --no-progress, nothing of it
appears and standard output is what it always was.

Under Wine, a pseudo-terminal on standard error becomes a Windows console: the program draws
with the console calls, which Wine renders with its own escape sequences (cursor shown and
hidden, cursor moved right); the screen emulation below obeys those too."""

import errno
import fcntl
import os
import pty
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios
import threading

import backup_checks as checks
import harness
from harness import make_tree

WIDTH = 120
# The test with rising counts holds up every file copy of the Linux build by this much
# (through strace, as the copy sets the file's times), so that each copy phase lasts long
# enough to be drawn several times however fast the machine is: FOLDERS * FILES_PER_FOLDER *
# 12 ms is 1.9 s of copying, nine drawings at five a second, and each folder's count (reported
# as the folder is done) stands for two of them. On a slow or busy machine the phases only last
# longer. Under Wine, strace slows every signal Wine sends itself and once in a few runs made a
# Wine process crash: there each copy's own dozen or more file calls through the Wine server
# make 2,500 copies last seconds.
COPY_DELAY_MICROSECONDS = 12_000
# A deleted folder moves into history in one rename: a few of them, held up this long each,
# last long enough for the line to show the count rising.
FOLDER_MOVE_DELAY_MICROSECONDS = 300_000
LISTING_DELAY_MICROSECONDS = 30_000
FOLDERS = 10 if harness.EMULATOR else 4
FILES_PER_FOLDER = 250 if harness.EMULATOR else 40
FILE_SIZE = 2048
TOTAL_FILES = FOLDERS * FILES_PER_FOLDER

ORDER = ["Scanning source", "Scanning destination", "Searching for differences",
         "Saving history", "Deleting from mirror", "Updating mirror", "Applying retention"]
# Between the phases that change the store, and at the end: out of the order.
FLUSHING = "Flushing to disk"
PHASE = re.compile("(%s)( :|$)" % "|".join(ORDER + [FLUSHING]))
CURSOR_SHOWN_OR_HIDDEN = re.compile(rb"\x1b\[\?25[lh]")
CURSOR_RIGHT = re.compile(rb"\x1b\[(\d*)C")
COPYING = re.compile(r"(?P<phase>[A-Za-z ]+) : (?P<files>\d+)/(?P<total>\d+) files")
DOING = re.compile(r"(?P<phase>[A-Za-z ]+) : (?P<files>\d+)/(?P<total>\d+) entries")
NOTHING_OF_NOTHING = re.compile(r" 0/0 ")


ENVIRONMENT = harness.program_environment()


def open_terminal():
    """A pseudo-terminal WIDTH columns wide: (master, slave) descriptors."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, WIDTH, 0, 0))
    # Line ends as the program writes them: no CR added before LF.
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


def drain(master, sink):
    while True:
        try:
            data = os.read(master, 65536)
        except OSError as error:
            if error.errno == errno.EIO:  # the last writer closed its side
                return
            raise
        if not data:
            return
        sink.append(data)


# Each flush of the store's file system is held up this much in the slowed runs, so that the
# flush that ends the run is long enough to be drawn.
FLUSH_DELAY_MICROSECONDS = 300_000
# Each read of a file in a verification held up this much: VERIFIED_FILES files of two pieces
# of a read each (and the read that finds each end) last over a second, after which the line
# shows the time left.
READ_DELAY_MICROSECONDS = 100_000
VERIFIED_FILES = 6
VERIFYING = re.compile(r"Verifying : (?P<files>\d+)/(?P<total>\d+) files, (?P<bytes>[\d.]+ [KMG]?B)"
                       r"/(?P<total_bytes>[\d.]+ [KMG]?B)(?P<rest>.*)")


def slowed_copies(command, terminal, removals=False):
    """`command` run with each file copy held up for COPY_DELAY_MICROSECONDS: each sets a
    file's times once; each folder listing for LISTING_DELAY_MICROSECONDS, so that the scans
    last long enough for the status line, which output lines no longer wait for, to show them;
    each flush of the store for FLUSH_DELAY_MICROSECONDS; each rename as a copy (a saved
    version moves by one); and, when told, each removal of a file or folder for
    COPY_DELAY_MICROSECONDS and each rename for FOLDER_MOVE_DELAY_MICROSECONDS. strace's own
    messages stay off the terminal: only the program's standard error goes to the descriptor
    `terminal`."""
    # A version is saved by a rename of the mirror's entry, a whole folder at once: the
    # renames are held up as the copies are.
    calls = ["utimensat", "getdents64", "syncfs", "renameat", "renameat2"] + (
        ["unlinkat"] if removals else [])
    injections = ["-e", "inject=utimensat:delay_enter=%d" % COPY_DELAY_MICROSECONDS,
                  "-e", "inject=getdents64:delay_enter=%d" % LISTING_DELAY_MICROSECONDS,
                  "-e", "inject=syncfs:delay_enter=%d" % FLUSH_DELAY_MICROSECONDS,
                  "-e", "inject=renameat,renameat2:delay_enter=%d" % (
                      FOLDER_MOVE_DELAY_MICROSECONDS if removals else COPY_DELAY_MICROSECONDS)]
    if removals:
        injections += ["-e", "inject=unlinkat:delay_enter=%d" % COPY_DELAY_MICROSECONDS]
    return (["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null",
             "-e", "trace=" + ",".join(calls)] + injections +
            ["sh", "-c", 'exec "$0" "$@" 2>&%d' % terminal] + command)


def slowed_reads(command, terminal):
    """`command` run with each read of a file held up for READ_DELAY_MICROSECONDS, so that a
    verification lasts long enough to show its counts rising and the time left; strace's own
    messages stay off the terminal `terminal`."""
    return (["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=read",
             "-e", "inject=read:delay_enter=%d" % READ_DELAY_MICROSECONDS,
             "sh", "-c", 'exec "$0" "$@" 2>&%d' % terminal] + command)


def interrupted_copies(write):
    """A slow for run_at_terminal: each file copy held up as slowed_copies holds it up, and
    Ctrl-C's SIGINT sent at the `write`-th write of a copy (a small file is one write), while
    the status line shows the copies. Without --seccomp-bpf, with which strace 6.1 counts no
    call towards `when` and sends no signal."""
    def slow(command, terminal):
        return (["strace", "-f", "-qq", "-o", "/dev/null",
                 "-e", "trace=utimensat,pwrite64",
                 "-e", "inject=utimensat:delay_enter=%d" % COPY_DELAY_MICROSECONDS,
                 "-e", "inject=pwrite64:signal=INT:when=%d" % write,
                 "sh", "-c", 'exec "$0" "$@" 2>&%d' % terminal] + command)
    return slow


def run_at_terminal(*arguments, stdout_at_terminal=True, stdout_to_file=False, slowed=False,
                    removals=False, executable=None, slow=None, status=0):
    """Runs the program (or `executable`) with standard error (and, unless told, standard
    output) at a pseudo-terminal, its copies (and, when told, its removals) held up when told,
    or as `slow` (one of the slowed_ functions) holds it up. Standard output not at the
    terminal goes into a pipe, or into a file when told (a pipe draws no status line). Returns
    (status, bytes the terminal got, standard output when not at the terminal); a slowed run
    must end with `status`."""
    master, slave = open_terminal()
    received = []
    reader = threading.Thread(target=drain, args=(master, received))
    reader.start()
    command = harness.command_for(arguments, executable)
    if slow:
        slowed = True
        command = slow(command, slave)
    elif slowed:
        command = slowed_copies(command, slave, removals)
    output_file = None if stdout_at_terminal or not stdout_to_file else tempfile.TemporaryFile()
    try:
        completed = subprocess.run(
            command, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
            stdout=slave if stdout_at_terminal else (output_file or subprocess.PIPE),
            stderr=subprocess.PIPE if slowed else slave, pass_fds=(slave,),
            timeout=harness.RUN_TIMEOUT_SECONDS)
        if output_file:
            output_file.seek(0)
            completed.stdout = output_file.read()
    finally:
        os.close(slave)
        reader.join()
        os.close(master)
        if output_file:
            output_file.close()
    if slowed and completed.returncode != status:
        raise AssertionError("the run under strace ended with status %d: %s" % (
            completed.returncode, completed.stderr.decode(errors="replace")[-2000:]))
    return completed.returncode, b"".join(received), completed.stdout


def emulate(stream):
    """Plays `stream` on an emulated terminal: CR, LF, erase-to-end-of-line and cursor-right
    obeyed. Returns the lines shown at the end, and what the cursor's line showed just before
    each carriage return (each status line drawn, whatever way it was drawn)."""
    stream = CURSOR_SHOWN_OR_HIDDEN.sub(b"", stream)
    lines, column, shown = [bytearray()], 0, []
    i = 0
    while i < len(stream):
        line = lines[-1]
        if stream.startswith(b"\x1b[K", i):
            del line[column:]
            i += 3
            continue
        right = CURSOR_RIGHT.match(stream, i)
        if right:
            column += int(right.group(1) or 1)
            i = right.end()
            continue
        byte = stream[i]
        if byte == 0x0D:
            shown.append(bytes(line).decode("cp1252"))
            column = 0
        elif byte == 0x0A:
            lines.append(bytearray())
            column = 0
        else:
            if column < len(line):
                line[column] = byte
            else:
                line.extend(b" " * (column - len(line)))
                line.append(byte)
            column += 1
        i += 1
    return [bytes(line).decode("cp1252") for line in lines], shown


def screen_of(stream):
    """The lines a terminal shows after `stream`, without trailing blanks, which a screen
    does not show (and Wine's console does not send)."""
    return [line.rstrip(" ") for line in emulate(stream)[0]]


def as_screen(lines):
    return [line.rstrip(" ") for line in lines]


def status_texts(stream):
    """Every status line the terminal showed, in order (with any unfinished output line in
    front of it), and the output lines it showed before their line end."""
    return [text for text in emulate(stream)[1] if text]


def without_timings(text):
    """Output with the numbers that change from run to run (times, mirror names) masked."""
    text = re.sub(r"\d{4}-\d\d-\d\dT\d{6}[+-]\d{4}", "T", text)
    return re.sub(harness.SECONDS + "s", "#s", text)


class StatusLineTest(checks.BackupTestCase):
    def folders(self):
        return [harness.program_path(self.source), harness.program_path(self.destination)]

    def make_source(self, folders=3, files_per_folder=5):
        make_tree(self.source, {
            "d%03d/f%03d" % (folder, file): b"x" * FILE_SIZE
            for folder in range(folders) for file in range(files_per_folder)})

    def log_lines(self):
        logs = os.path.join(self.destination, "logs")
        newest = sorted(os.listdir(logs))[-1]
        with open(os.path.join(logs, newest), "rb") as file:
            return file.read().decode("cp1252").splitlines()

    def copy_counts(self, texts, phase, pattern=COPYING):
        counts = []
        for text in texts:
            match = pattern.search(text)
            if match and match.group("phase").endswith(phase):
                counts.append((int(match.group("files")), int(match.group("total"))))
        return counts

    def assertCountsRise(self, counts, total, stream):
        self.assertGreaterEqual(len(counts), 2, stream[-3000:])
        self.assertEqual({t for _, t in counts}, {total})
        done = [f for f, _ in counts]
        self.assertEqual(done, sorted(done))
        self.assertLess(done[0], done[-1])
        self.assertLessEqual(done[-1], total)

    def assertPhasesInOrder(self, texts):
        """Every drawing names a phase of the run, in the run's order, the flushes between
        them aside (a clearing shows at most the unfinished output line); gives the phases
        seen, by their names."""
        phases = [PHASE.search(t).group(1) for t in texts if PHASE.search(t)]
        seen = [ORDER.index(p) for p in phases if p != FLUSHING]
        self.assertEqual(seen, sorted(seen), texts)
        # Work under way always has its count: never "0/0 files" or "0/0 entries".
        self.assertEqual([t for t in texts if NOTHING_OF_NOTHING.search(t)], [], texts)
        return phases

    def assertEndsOnTheFlush(self, texts, slowed):
        """The flush at the end of the run is drawn as a phase of its own after the last
        output line, where it lasts long enough to be seen (the slowed runs); the retention's
        label is not left on the screen while the run flushes."""
        drawings = [t for t in texts if PHASE.search(t)]  # not the output lines' own texts
        self.assertTrue(drawings, texts)
        if slowed:
            self.assertEqual(drawings[-1], FLUSHING, texts[-5:])
        else:
            self.assertIn(drawings[-1], ("Applying retention", FLUSHING), texts[-5:])

    def test_phases_and_rising_counts_then_the_screen_shows_the_log(self):
        slowed = not harness.EMULATOR
        if slowed and shutil.which("strace") is None:
            self.skipTest("strace is missing: it holds the copies up so that the counts "
                          "can be seen rising (apt-get install strace)")
        self.make_source(FOLDERS, FILES_PER_FOLDER)
        status, stream, _ = run_at_terminal(*self.folders(), slowed=slowed)
        self.assertEqual(status, 0, stream[-3000:])
        texts = status_texts(stream)
        self.assertCountsRise(self.copy_counts(texts, "Updating mirror"), TOTAL_FILES, stream)
        # The scans of a small tree may end before the line is drawn; the last phase is drawn
        # after its label, before the log is archived.
        self.assertPhasesInOrder(texts)
        self.assertEndsOnTheFlush(texts, slowed)
        # The screen: the log's lines, with nothing left of the status line below them.
        self.assertEqual(screen_of(stream), as_screen(self.log_lines()) + [""])

        # A second run over every file changed saves each one into history first.
        for folder in range(FOLDERS):
            for file in range(FILES_PER_FOLDER):
                with open(os.path.join(self.source, "d%03d" % folder, "f%03d" % file), "ab") as f:
                    f.write(b"y")
        status, stream, _ = run_at_terminal(*self.folders(), slowed=slowed)
        self.assertEqual(status, 0, stream[-3000:])
        texts = status_texts(stream)
        self.assertCountsRise(self.copy_counts(texts, "Saving history"), TOTAL_FILES, stream)
        self.assertCountsRise(self.copy_counts(texts, "Updating mirror"), TOTAL_FILES, stream)
        self.assertGreaterEqual(len(set(self.assertPhasesInOrder(texts))), 3, texts)
        self.assertEndsOnTheFlush(texts, slowed)
        self.assertEqual(screen_of(stream), as_screen(self.log_lines()) + [""])

    def test_ctrl_c_clears_the_line_and_the_screen_ends_with_the_interrupted_line(self):
        if harness.EMULATOR:
            self.skipTest("strace sends the signal here, which under Wine a terminal run does "
                          "not survive reliably; tests/e2e/interrupt_test.py stops Wine runs")
        if shutil.which("strace") is None:
            self.skipTest("strace is missing: it sends the signal (apt-get install strace)")
        self.make_source(FOLDERS, FILES_PER_FOLDER)
        # In the third folder's copy: that folder's files are one batch, copied whole.
        stopped_in = 2
        # One copy at a time, so that the signal comes while folders are still to be copied.
        status, stream, _ = run_at_terminal(
            "--threads", "1", *self.folders(),
            slow=interrupted_copies(stopped_in * FILES_PER_FOLDER + 5), status=130)
        self.assertEqual(status, 130, stream[-3000:])
        self.assertTrue(self.copy_counts(status_texts(stream), "Updating mirror"), stream[-3000:])
        # The screen: the log's lines, the interrupted line last, nothing of the status line.
        screen = screen_of(stream)
        self.assertEqual(screen, as_screen(self.log_lines()) + [""])
        copied = (stopped_in + 1) * FILES_PER_FOLDER
        self.assertEqual(screen[-3:-1], [
            "Failures : none; interrupted (exit status 130)",
            "Interrupted : the run stopped after %d of %d changes to the mirror (%d of %d files "
            "copied); the next run finishes the backup" % (stopped_in + 1, FOLDERS, copied,
                                                            TOTAL_FILES)])

    def test_a_run_deleting_many_entries_counts_them(self):
        """A run that removed thousands of entries from the mirror showed "0/0 files" for as
        long as it took, which looked like a hang. Each deleted folder is saved into history
        by one rename, its files counted as it moves; what the deletions then count, if drawn
        at all, is never 0/0."""
        slowed = not harness.EMULATOR
        if slowed and shutil.which("strace") is None:
            self.skipTest("strace is missing: it holds the removals up so that the count "
                          "can be seen rising (apt-get install strace)")
        self.make_source(FOLDERS, FILES_PER_FOLDER)
        self.clean_backup()
        for folder in range(1, FOLDERS):
            shutil.rmtree(os.path.join(self.source, "d%03d" % folder))

        status, stream, _ = run_at_terminal(*self.folders(), slowed=slowed, removals=slowed)
        self.assertEqual(status, 0, stream[-3000:])
        texts = status_texts(stream)
        counts = self.copy_counts(texts, "Saving history")
        total = (FOLDERS - 1) * FILES_PER_FOLDER
        if slowed:
            self.assertCountsRise(counts, total, stream)
        deletions = self.copy_counts(texts, "Deleting from mirror", DOING)
        self.assertLessEqual({t for _, t in deletions}, {(FOLDERS - 1) * (FILES_PER_FOLDER + 1)})
        self.assertPhasesInOrder(texts)
        self.assertEqual(screen_of(stream), as_screen(self.log_lines()) + [""])

    def test_the_content_checks_count_towards_the_files_and_bytes_to_read(self):
        """`--verify-source` and `--compare-contents` showed `Comparing contents : 6 entries`,
        with no total and no time left. They count files and bytes (each file read on both
        sides) towards those to read. Natively the reads are held up, so that a loaded machine
        cannot end the phase between two drawings; under Wine only what is drawn is checked."""
        self.make_source(folders=2, files_per_folder=3)
        self.clean_backup()
        slow = slowed_reads if not harness.EMULATOR and shutil.which("strace") else None
        for option in ("--verify-source", "--compare-contents"):
            with self.subTest(option=option):
                status, stream, _ = run_at_terminal(option, *self.folders(), slow=slow)
                self.assertEqual(status, 0, stream[-3000:])
                counts = [t for t in status_texts(stream) if "Comparing contents : " in t]
                # Without the reads held up (under Wine, where strace cannot hold them), the
                # six small files may all be compared between two drawings: what is drawn
                # must still count towards the totals.
                if slow:
                    self.assertTrue(counts, status_texts(stream))
                for text in counts:
                    self.assertRegex(text, r"Comparing contents : [0-6]/6 files, "
                                           r"[0-9.]+ K?B/24\.0 KB")

    def test_a_verification_shows_its_totals_and_the_time_left(self):
        """The status line of --verify showed files and bytes read, with no total and no time
        left; the totals are known from the records before anything is read."""
        slowed = not harness.EMULATOR
        if slowed and shutil.which("strace") is None:
            self.skipTest("strace is missing: it holds the reads up so that the counts can be "
                          "seen rising (apt-get install strace)")
        make_tree(self.source, {"f%d.bin" % number: bytes([number]) * (3 << 19)
                                for number in range(VERIFIED_FILES)})
        self.clean_backup()
        status, stream, stdout = run_at_terminal(
            "--verify", harness.program_path(self.destination), stdout_at_terminal=False,
            stdout_to_file=True,
            executable=harness.RESTORE_EXECUTABLE, slow=slowed_reads if slowed else None)
        self.assertEqual(status, 0, stream[-3000:])
        drawings = [VERIFYING.search(text) for text in status_texts(stream)]
        self.assertTrue(drawings and all(drawings), status_texts(stream))
        self.assertEqual({(d.group("total"), d.group("total_bytes")) for d in drawings},
                         {(str(VERIFIED_FILES), "9.0 MB")})
        if slowed:
            done = [int(d.group("files")) for d in drawings]
            self.assertEqual(done, sorted(done))
            self.assertLess(done[0], done[-1])
            self.assertTrue(any(d.group("rest").endswith(" left") for d in drawings),
                            status_texts(stream))
        self.assertEqual(screen_of(stream)[-1], "")  # cleared at the end
        lines = stdout.decode("cp1252").splitlines()
        self.assertEqual(lines[-2], "Checked %d files (%d bytes) : 0 damaged, 0 missing, 0 "
                         "unchecked" % (VERIFIED_FILES, VERIFIED_FILES * (3 << 19)))

        # Output on the same terminal: its lines, and nothing of the status line left.
        status, stream, _ = run_at_terminal("--verify", harness.program_path(self.destination),
                                            executable=harness.RESTORE_EXECUTABLE)
        self.assertEqual(status, 0, stream[-3000:])
        self.assertEqual([without_timings(line) for line in screen_of(stream)],
                         [without_timings(line) for line in as_screen(lines)] + [""])

    def test_a_narrow_terminal_gets_a_shortened_line(self):
        self.make_source()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 30, 0, 0))
        received = []
        reader = threading.Thread(target=drain, args=(master, received))
        reader.start()
        try:
            subprocess.run(harness.command_for(self.folders()), env=ENVIRONMENT,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                           timeout=harness.RUN_TIMEOUT_SECONDS, check=True)
        finally:
            os.close(slave)
            reader.join()
            os.close(master)
        texts = status_texts(b"".join(received))
        self.assertTrue(texts)
        self.assertLessEqual(max(len(t) for t in texts), 29, texts)

    def run_in_shell(self, redirection, output):
        """The run as a shell at the terminal starts it, both streams at the terminal, then
        `redirection` (with OUTPUT standing for the file `output`): (status, bytes the terminal
        got)."""
        master, slave = open_terminal()
        received = []
        reader = threading.Thread(target=drain, args=(master, received))
        reader.start()
        script = '"$@" ' + redirection.replace("OUTPUT", shlex.quote(output))
        try:
            completed = subprocess.run(
                ["sh", "-c", script, "sh"] + harness.command_for(self.folders()),
                env=ENVIRONMENT, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                timeout=harness.RUN_TIMEOUT_SECONDS)
        finally:
            os.close(slave)
            reader.join()
            os.close(master)
        return completed.returncode, b"".join(received)

    def test_the_line_is_drawn_only_where_no_output_line_reaches_the_terminal_behind_it(self):
        """`tessaleaf src dst | tee log` at a terminal showed `Saving historySaving copy of
        modified or removed data...`: tee wrote the output lines onto the terminal behind the
        status line's back. Into a pipe, nothing is drawn; into a file, the line stays on the
        terminal; standard error redirected, nothing is drawn. Standard output holds the log's
        lines every time, and the terminal ends with no status line on it."""
        cases = [
            # redirection, whether the line is drawn, whether standard output is in OUTPUT
            ("", True, False),
            ("| tee OUTPUT", False, True),
            ("| cat", False, False),
            ("> OUTPUT", True, True),
            ("2> OUTPUT", False, False),
        ]
        for redirection, drawn, output_in_file in cases:
            with self.subTest(redirection=redirection):
                root = self.fresh(redirection or "terminal")
                self.make_source()
                output = os.path.join(root, "output")
                status, stream = self.run_in_shell(redirection, output)
                self.assertEqual(status, 0, stream[-3000:])
                log = self.log_lines()
                screen = screen_of(stream)
                self.assertEqual(screen[-1], "", screen[-3:])  # nothing left of the line
                if output_in_file:
                    with open(output, "rb") as file:
                        self.assertEqual(file.read().decode("cp1252").splitlines(), log)
                if redirection == "2> OUTPUT":
                    with open(output, "rb") as file:
                        self.assertEqual(file.read(), b"")  # where the line would go
                if drawn:
                    self.assertTrue(
                        [t for t in status_texts(stream) if PHASE.search(t)], stream[-3000:])
                elif redirection != "2> OUTPUT":
                    # The terminal got the output lines as the reader passed them on, and
                    # not one byte more.
                    self.assertEqual(harness.normalise_line_ends(stream).decode("cp1252"),
                                     "".join(line + "\n" for line in log))
                if redirection.startswith("> "):
                    self.assertEqual(screen, [""])
                else:
                    self.assertEqual(screen, as_screen(log) + [""])

    def test_both_streams_redirected_give_the_same_output_and_nothing_on_standard_error(self):
        self.make_source()
        status, _, stdout = run_at_terminal(*self.folders(), stdout_at_terminal=False)
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b", stdout)
        self.assertEqual(stdout.decode("cp1252").splitlines(), self.log_lines())

        os.makedirs(self.path("second"))
        redirected = self.backup(destination=self.path("second"))
        self.assertEqual(redirected.stderr, b"")
        self.assertEqual(without_timings(redirected.stdout.decode("cp1252")),
                         without_timings(stdout.decode("cp1252")))
        # The lines before the listing, the listing, and retention's, the totals, the failures
        # and "Done in".
        self.assertEqual(len(redirected.lines), 6 + 3 + 4, redirected.describe())

    def test_no_progress_draws_nothing_at_a_terminal(self):
        self.make_source()
        status, stream, stdout = run_at_terminal("--no-progress", *self.folders(),
                                                 stdout_at_terminal=False)
        self.assertEqual(status, 0)
        self.assertEqual(stream, b"")
        self.assertEqual(stdout.decode("cp1252").splitlines(), self.log_lines())


if __name__ == "__main__":
    harness.main()
