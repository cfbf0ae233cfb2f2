#!/usr/bin/env python3
"""Runs a command once and prints its wall-clock seconds and its CPU seconds (user + system),
the second being what matters on a busy machine.

    timed_run.py --terminal [--columns C] COMMAND [ARGUMENTS ...]
    timed_run.py --redirect FILE COMMAND [ARGUMENTS ...]

--terminal puts standard output and standard error at a pseudo-terminal whose bytes are read
and dropped, as a fast terminal would; --redirect sends both to FILE. Exits with the command's
status."""
import fcntl
import os
import pty
import resource
import struct
import subprocess
import sys
import termios
import threading
import time


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_at_terminal(command, columns):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))

    def drain():
        while True:
            try:
                if not os.read(master, 65536):
                    return
            except OSError:
                return

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    finally:
        os.close(slave)
        reader.join()
        os.close(master)


def main():
    arguments = sys.argv[1:]
    mode = arguments.pop(0)
    columns, target = 120, None
    if mode == "--terminal" and arguments[:1] == ["--columns"]:
        columns = int(arguments[1])
        arguments = arguments[2:]
    if mode == "--redirect":
        target = arguments.pop(0)
    cpu_before, start = cpu_seconds(), time.monotonic()
    if mode == "--terminal":
        completed = run_at_terminal(arguments, columns)
    else:
        with open(target, "wb") as output:
            completed = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT)
    wall, cpu = time.monotonic() - start, cpu_seconds() - cpu_before
    print("%.3f %.3f" % (wall, cpu))
    sys.exit(completed.returncode)


if __name__ == "__main__":
    main()
