#!/usr/bin/env python3
"""Table of medians, ratios (unvarch / peer) and peak memory from run.sh's results.

    summary.py RESULTS_DIR WORKLOAD...
"""
import json
import os
import sys

# The peer each target is set against, and the ratio to reach.
TARGETS = {
    "big-gzip": ("igzip -dc > file", 0.8),
    "big-lz4": ("lz4 -dc > file", 0.8),
    "stored": ("bsdtar -xf", 0.8),
    "small-files": ("tar xf", 0.9),
    "list": ("tar tf", 0.3),
}


def main():
    results, workloads = sys.argv[1], sys.argv[2:]
    print("| workload | command | median | min | max | unvarch / command | target | peak RSS |")
    print("|---|---|---|---|---|---|---|---|")
    for w in workloads:
        path = os.path.join(results, w + ".json")
        if not os.path.exists(path):
            continue
        runs = json.load(open(path))["results"]
        mem = {}
        mem_path = os.path.join(results, w + ".mem")
        if os.path.exists(mem_path):
            for line in open(mem_path):
                name, _, kb = line.rstrip("\n").rpartition("|")
                mem[name] = int(kb) if kb.isdigit() else None
        ours = runs[0]["median"]
        target_peer, target = TARGETS.get(w, (None, None))
        for r in runs:
            name = r["command"]
            ratio = "" if r is runs[0] else f"{ours / r['median']:.2f}"
            goal = ""
            if name == target_peer:
                goal = f"≤ {target} ({'met' if ours / r['median'] <= target else 'not met'})"
            kb = mem.get(name)
            rss = f"{kb / 1024:.1f} MiB" if kb else "?"
            print(f"| {w} | `{name}` | {r['median']:.3f} s | {r['min']:.3f} s | {r['max']:.3f} s "
                  f"| {ratio} | {goal} | {rss} |")


if __name__ == "__main__":
    main()
