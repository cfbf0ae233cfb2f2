#!/usr/bin/env python3
"""Runs a command with standard output and standard error at a pseudo-terminal and prints its
wall-clock time in seconds; what the terminal receives is read and dropped, as a fast terminal
would.

    at_terminal.py [--columns C] COMMAND [ARGUMENTS ...]

Exits with the command's status. Prints the byte count the terminal got to standard error."""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import threading
import time


def main():
    arguments = sys.argv[1:]
    columns = 120
    if arguments[:1] == ["--columns"]:
        columns = int(arguments[1])
        arguments = arguments[2:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    received = [0]

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            received[0] += len(data)

    reader = threading.Thread(target=drain)
    reader.start()
    start = time.monotonic()
    completed = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    elapsed = time.monotonic() - start
    os.close(slave)
    reader.join()
    os.close(master)
    print("%.3f" % elapsed)
    print("terminal bytes: %d" % received[0], file=sys.stderr)
    sys.exit(completed.returncode)


if __name__ == "__main__":
    main()
