#!/usr/bin/env python3
"""Splits a tar archive into two that take about the same work to extract:

    halves.py ARCHIVE.tar      writes ARCHIVE-a.tar and ARCHIVE-b.tar

Two tar processes extracting one half each, at once, into two directories,
are what two processors can do with the best peer's own code and nothing
shared between them: the physical reference beside unvarch's threads
(run.sh). A directory goes to a half with the files directly in it, the
heaviest directories first to the half with less work so far; an entry
weighs as much as 128 KiB of content (about what making one costs here
against copying). Each tar makes the parents of its directories that the
other half holds, as tar does with missing parents.
"""
import os
import sys
import tarfile

ENTRY_WEIGHT = 128 << 10


def group(m):
    """The directory an entry goes with: itself, or its parent."""
    name = m.name.rstrip("/")
    return name if m.isdir() else os.path.dirname(name)


def main():
    if len(sys.argv) != 2 or not sys.argv[1].endswith(".tar"):
        sys.exit(__doc__)
    src = sys.argv[1]
    stem = src[: -len(".tar")]
    with tarfile.open(src, "r:") as tar:
        members = tar.getmembers()
        weight = {}
        for m in members:
            weight[group(m)] = weight.get(group(m), 0) + ENTRY_WEIGHT + (m.size if m.isreg() else 0)
        work, half = [0, 0], {}
        for g in sorted(weight, key=lambda g: -weight[g]):
            h = 0 if work[0] <= work[1] else 1
            half[g] = h
            work[h] += weight[g]
        with tarfile.open(stem + "-a.tar", "w:", format=tar.format) as a, \
                tarfile.open(stem + "-b.tar", "w:", format=tar.format) as b:
            for m in members:
                (a, b)[half[group(m)]].addfile(m, tar.extractfile(m) if m.isreg() else None)
    print(f"{stem}-a.tar and {stem}-b.tar: {work[0]} and {work[1]} of work")


if __name__ == "__main__":
    main()
