#!/usr/bin/env python3
"""Writes a deterministic tree of N files across N/10 folders for the benchmarks.

    make_tree.py ROOT N [--content | --empty] [--change K]

Folder j (0 <= j < N/10) is ROOT/g<j // 100>/d<j % 100>; file i lies in folder i // 10 and is
named f<i>.dat. Sizes and last-write times follow from i, so two trees made with the same N are
equal to the comparison.

By default files are sparse: they have a size (up to 100,000 bytes) but take no data blocks,
which is all a scan looks at. With --content they hold real bytes, 100 to 4,000 of them, as a
copy benchmark needs. With --empty they are empty, the cheapest large tree to copy.

--change K rewrites, in an existing tree made with --content, every file i with i % 100 == K
(1% of the files): a new size and a later last-write time, as an edit would leave them.
"""
import argparse
import os

BASE_TIME_NS = 1_551_968_585 * 1_000_000_000  # 2019-03-07 14:23:05 UTC
SMALLEST, LARGEST = 100, 4000
# Bytes that content slices are cut from: varied, so no file system can fold them away.
PATTERN = bytes((k * 131 + (k >> 8) * 17) & 0xFF for k in range(LARGEST + 65536))


def file_path(root, i):
    j = i // 10
    return os.path.join(root, f"g{j // 100}", f"d{j % 100}", f"f{i}.dat")


def write_file(path, i, size, stamp, flags):
    fd = os.open(path, flags, 0o644)
    try:
        if size == 0:
            pass
        elif size is None:
            os.ftruncate(fd, (i * 7919) % 100_000)
        else:
            start = (i * 2654435761) % 65536
            os.write(fd, PATTERN[start:start + size])
        os.utime(fd, ns=(stamp, stamp))
    finally:
        os.close(fd)


def content_size(i):
    return SMALLEST + (i * 7919) % (LARGEST - SMALLEST + 1)


def make(root, count, content, empty=False):
    folders = max(1, count // 10)
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    for j in range(folders):
        folder = os.path.join(root, f"g{j // 100}", f"d{j % 100}")
        os.makedirs(folder, exist_ok=True)
        for i in range(j * 10, min(count, j * 10 + 10)):
            size = content_size(i) if content else 0 if empty else None
            write_file(os.path.join(folder, f"f{i}.dat"), i, size,
                       BASE_TIME_NS + i * 1_000_000_000, flags)


def change(root, count, k):
    flags = os.O_WRONLY | os.O_TRUNC
    for i in range(k % 100, count, 100):
        path = file_path(root, i)
        old = os.stat(path)
        size = SMALLEST + (old.st_size + 997 - SMALLEST) % (LARGEST - SMALLEST + 1)
        write_file(path, i, size, old.st_mtime_ns + 3_600 * 1_000_000_000, flags)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root")
    parser.add_argument("count", type=int)
    parser.add_argument("--content", action="store_true")
    parser.add_argument("--empty", action="store_true")
    parser.add_argument("--change", type=int, metavar="K")
    arguments = parser.parse_args()
    if arguments.change is not None:
        change(arguments.root, arguments.count, arguments.change)
    else:
        make(arguments.root, arguments.count, arguments.content, arguments.empty)


if __name__ == "__main__":
    main()
