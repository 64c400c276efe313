#!/usr/bin/env python3
"""Tables of run.sh's and scale.sh's results.

    summary.py RESULTS_DIR WORKLOAD...   medians, ratios (the first command of
                                         a workload over each other one) and
                                         peak memory, from run.sh
    summary.py --scale RESULTS_DIR       the scale series, from scale.sh
"""
import json
import os
import sys

# The peers each target is set against (the fastest of them in the run), and
# the ratio to reach.
TARGETS = {
    "big-gzip": (["igzip -dc > file"], 0.45),
    "pipe-gzip": (["unvarch from the file"], 1.10),
    "big-lz4": (["lz4 -dc > file"], 0.40),
    "stored": (["tar -b 512 -xf", "bsdtar -b 512 -xf"], 0.70),
    "small-files": (["tar -b 512 -xf"], 0.60),
    "list": (["tar -b 512 -tf", "tar -tf (10 KiB records)"], 0.35),
    "list-small": (["tar -b 512 -tf", "tar -tf (10 KiB records)"], 0.25),
}


def target(workload, runs):
    """The command of `runs` that the workload's target is set against, and the ratio."""
    names, ratio = TARGETS.get(workload, ([], None))
    candidates = [r for r in runs if r["command"] in names]
    if not candidates:
        return None, None
    return min(candidates, key=lambda r: r["median"])["command"], ratio


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def runs_of(results, workload):
    """hyperfine's runs of one workload, the measured command first; None
    when the workload was not run."""
    path = os.path.join(results, workload + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)["results"]


def seconds(s):
    """A duration in µs, ms or s, whichever gives it at least one digit before the point."""
    if s < 1e-3:
        return f"{s * 1e6:.2f} µs"
    if s < 1:
        return f"{s * 1e3:.2f} ms"
    return f"{s:.3f} s"


def mib(kb):
    return f"{int(kb) / 1024:.1f} MiB" if kb and kb.isdigit() else "?"


def peers(results, workloads):
    print("| workload | command | median | min | max | first / command | target | peak RSS | load average |")
    print("|---|---|---|---|---|---|---|---|---|")
    for w in workloads:
        runs = runs_of(results, w)
        if runs is None:
            continue
        mem = dict(line.rpartition("|")[::2] for line in read_lines(os.path.join(results, w + ".mem")))
        load = " ".join(read_lines(os.path.join(results, w + ".load"))).replace(" ", " to ")
        ours = runs[0]["median"]
        target_peer, goal_ratio = target(w, runs)
        for r in runs:
            name = r["command"]
            ratio = "" if r is runs[0] else f"{ours / r['median']:.2f}"
            goal = ""
            if name == target_peer:
                goal = f"≤ {goal_ratio} ({'met' if ours / r['median'] <= goal_ratio else 'not met'})"
            print(f"| {w} | `{name}` | {r['median']:.3f} s | {r['min']:.3f} s | {r['max']:.3f} s "
                  f"| {ratio} | {goal} | {mib(mem.get(name))} | {load if r is runs[0] else ''} |")


def scale(results):
    rows = [line.split("|") for line in read_lines(os.path.join(results, "meta"))]
    print("| series | size | command | archive | median | min | max | per entry | per archive MB "
          "| peak RSS | unvarch / tar | load average |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    table = []
    for rid, series, entries, name, size, kb, before, after in rows:
        with open(os.path.join(results, rid + ".json")) as f:
            runs = {r["command"]: r for r in json.load(f)["results"]}
        r = runs[name]
        ours = runs.get("unvarch")
        ratio = f"{ours['median'] / r['median']:.2f}" if ours and r is not ours else ""
        n, archive = int(entries), int(size)
        unit = "levels" if series.startswith("deep") else "entries"
        median = r["median"]
        print(f"| {series} | {n:,} {unit} | `{name}` | {archive / 1e6:.1f} MB | {median:.3f} s "
              f"| {r['min']:.3f} s | {r['max']:.3f} s | {seconds(median / n)} "
              f"| {seconds(median / (archive / 1e6))} | {mib(kb)} | {ratio} | {before} to {after} |")
        table.append((series, n, name, archive, median, int(kb) if kb.isdigit() else 0))
    # The same figures for plotting: seconds, bytes and KiB.
    with open(os.path.join(results, "scale.tsv"), "w") as f:
        f.write("series\tsize\tcommand\tarchive_bytes\tmedian_s\tpeak_rss_kib\n")
        for series, n, name, archive, median, kb in table:
            f.write(f"{series}\t{n}\t{name}\t{archive}\t{median:.6f}\t{kb}\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--scale":
        scale(sys.argv[2])
    elif len(sys.argv) >= 2 and not sys.argv[1].startswith("-"):
        peers(sys.argv[1], sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
