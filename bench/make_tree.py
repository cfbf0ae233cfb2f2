#!/usr/bin/env python3
"""Writes a deterministic tree of N empty-content files across N/10 folders for the benchmarks.

    make_tree.py ROOT N

Folder j (0 <= j < N/10) is ROOT/g<j // 100>/d<j % 100>; file i lies in folder i // 10 and is
named f<i>.dat. Sizes and last-write times follow from i, so two trees made with the same N are
equal to the comparison. Files are sparse: they have a size but take no data blocks.
"""
import os
import sys

BASE_TIME_NS = 1_551_968_585 * 1_000_000_000  # 2019-03-07 14:23:05 UTC


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    folders = max(1, count // 10)
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    for j in range(folders):
        folder = os.path.join(root, f"g{j // 100}", f"d{j % 100}")
        os.makedirs(folder, exist_ok=True)
        for i in range(j * 10, min(count, j * 10 + 10)):
            fd = os.open(os.path.join(folder, f"f{i}.dat"), flags, 0o644)
            try:
                os.ftruncate(fd, (i * 7919) % 100_000)
                stamp = BASE_TIME_NS + i * 1_000_000_000
                os.utime(fd, ns=(stamp, stamp))
            finally:
                os.close(fd)


if __name__ == "__main__":
    main()
