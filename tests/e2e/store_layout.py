"""The names the program gives the entries of a store, and the run names its output and its
records show: one owner for each, so that a test never spells a name out itself.

A store (the destination folder) holds the newest mirror latest_<run>, history\\<run> for
the versions the run after <run> replaced or removed, logs\\log_<run>.txt, the lock file, and
the program's own folder with each run's record, .tessaleaf\\runs\\<run>.record. A run's name is
the time it started, such as 2024-03-05T142530+0100.

Standard library only.
"""

import calendar
import os
import re
import time

LOCK_FILE = ".tessaleaf.lock"
# The folder of the program's own files in the store: its identity and the runs' records.
OWN_FOLDER = ".tessaleaf"
MIRROR_PREFIX = "latest_"
TEMPORARY_SUFFIX = ".tessaleaf-tmp"  # a copy in progress, renamed onto its target when done

STAMP = r"\d{4}-\d\d-\d\dT\d{6}[+-]\d{4}"  # a run's name
MIRROR_NAME = re.compile(MIRROR_PREFIX + STAMP)
# A first run of an older build, cut off, could leave history\0-00-00T000000+0000.
ZERO_HISTORY = "0-00-00T000000+0000"
HISTORY_NAME = re.compile(r"\d{1,4}-\d\d-\d\dT\d{6}[+-]\d{4}")
LOG_NAME = re.compile(r"log_%s\.txt" % STAMP)

DESTINATION_LINE = "Destination sub-folder : "  # the line that names a backup's mirror


# --- Run names -------------------------------------------------------------------------------

def stamp_seconds(text):
    """The moment a run name such as 2024-03-05T142530+0100 stands for, in seconds since 1970
    UTC."""
    match = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d)(\d\d)(\d\d)([+-])(\d\d)(\d\d)", text)
    if not match:
        raise ValueError("not a timestamp: %r" % text)
    year, month, day, hour, minute, second = (int(match.group(i)) for i in range(1, 7))
    offset = (int(match.group(8)) * 60 + int(match.group(9))) * 60
    if match.group(7) == "-":
        offset = -offset
    return calendar.timegm((year, month, day, hour, minute, second)) - offset


def stamp_text(seconds):
    """The run name of a UTC moment, written with offset +0000."""
    return time.strftime("%Y-%m-%dT%H%M%S+0000", time.gmtime(seconds))


def stamp_of(mirror_name):
    """The run name in a mirror's name (latest_<run>) or path."""
    return os.path.basename(mirror_name)[len(MIRROR_PREFIX):]


def printed_mirror_name(run):
    """The mirror name a backup announced on its "Destination sub-folder : " line, or None when
    it printed none (a run killed before it)."""
    for line in run.lines:
        match = re.fullmatch(re.escape(DESTINATION_LINE) + "(%s)" % MIRROR_NAME.pattern, line)
        if match:
            return match.group(1)
    return None


def mirror_name_of(run):
    """The mirror name a backup announced; fails the test when it announced none."""
    name = printed_mirror_name(run)
    if name is None:
        raise AssertionError("no mirror name in the output\n" + run.describe())
    return name


def printed_run_name(run):
    """The name of the run a backup announced (its mirror's), or None."""
    name = printed_mirror_name(run)
    return None if name is None else stamp_of(name)


def run_name(run):
    """The name of the run a backup announced; fails the test when it announced none."""
    return stamp_of(mirror_name_of(run))


# --- Paths in a store ------------------------------------------------------------------------

def mirror_folder(destination, run):
    """The mirror of run `run` in the store `destination`."""
    return os.path.join(destination, MIRROR_PREFIX + run)


def history_folder(destination, run):
    """The history folder that holds what the run after `run` replaced or removed."""
    return os.path.join(destination, "history", run)


def log_name(run):
    return "log_%s.txt" % run


def log_path(destination, run):
    return os.path.join(destination, "logs", log_name(run))


def record_path(destination, run):
    return os.path.join(destination, OWN_FOLDER, "runs", run + ".record")


def temporary_logs(temporary):
    """The Linux build's folder of its temporary logs in the temporary folder `temporary`
    (TMPDIR)."""
    return os.path.join(temporary, "Tessaleaf-%d" % os.getuid())


# --- Run records -----------------------------------------------------------------------------

def record_lines(destination, run):
    """The lines of run `run`'s record, without their line ends."""
    with open(record_path(destination, run), "rb") as file:
        text = file.read().decode("utf-8")
    lines = text.split("\n")
    return lines[:-1] if lines and lines[-1] == "" else lines


def record_fields(destination, run, kind=None):
    """The TAB-separated fields of each line of run `run`'s record (those of `kind` only, such as
    "hash", when given)."""
    fields = [line.split("\t") for line in record_lines(destination, run)]
    return [line for line in fields if kind is None or line[0] == kind]
