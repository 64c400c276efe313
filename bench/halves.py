#!/usr/bin/env python3
"""Splits a tar archive into two that take about the same work to extract:

    halves.py ARCHIVE.tar      writes ARCHIVE-a.tar and ARCHIVE-b.tar

Two tar processes extracting one half each, at once, are what two processors
can do with the best peer's own code and no coordination at all: the
physical reference beside unvarch's threads (run.sh). Entries go in archive
order to the half with less work so far, an entry weighing as much as 128 KiB
of content (about what making one costs here against copying). Directories
all go to the first half; the second makes the parents it meets missing,
as tar does.
"""
import sys
import tarfile

ENTRY_WEIGHT = 128 << 10


def main():
    if len(sys.argv) != 2 or not sys.argv[1].endswith(".tar"):
        sys.exit(__doc__)
    src = sys.argv[1]
    stem = src[: -len(".tar")]
    with tarfile.open(src, "r:") as tar, \
            tarfile.open(stem + "-a.tar", "w:", format=tar.format) as a, \
            tarfile.open(stem + "-b.tar", "w:", format=tar.format) as b:
        work = [0, 0]
        for m in tar:
            half = 0 if m.isdir() else (0 if work[0] <= work[1] else 1)
            work[half] += ENTRY_WEIGHT + (m.size if m.isreg() else 0)
            (a, b)[half].addfile(m, tar.extractfile(m) if m.isreg() else None)
    print(f"{stem}-a.tar and {stem}-b.tar: {work[0]} and {work[1]} of work")


if __name__ == "__main__":
    main()
