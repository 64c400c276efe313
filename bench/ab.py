#!/usr/bin/env python3
"""Commands timed in turn, run after run, so that the machine's mood
weighs on each alike: a fairer A/B on a shared machine than one command's
runs after another's.

    bench/ab.py RUNS NAME=COMMAND ...

Before each run the destination (bench/out/x, or $DEST) is emptied and
synced. One warm-up round is not counted. Prints each command's median
wall and processor time, and the first command's median over each.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3 or "=" not in sys.argv[2]:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    cmds = [a.split("=", 1) for a in sys.argv[2:]]
    dest = os.environ.get("DEST", "bench/out/x")
    wall = {n: [] for n, _ in cmds}
    cpu = {n: [] for n, _ in cmds}
    for r in range(runs + 1):
        for name, cmd in cmds:
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            os.sync()
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if r > 0:
                wall[name].append(took)
                cpu[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    first = statistics.median(wall[cmds[0][0]])
    for name, _ in cmds:
        m = statistics.median(wall[name])
        print(f"{name:<16} median {m * 1000:8.1f} ms  processor {statistics.median(cpu[name]) * 1000:8.1f} ms"
              f"  first / this {first / m:.3f}")
    print("load average %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
