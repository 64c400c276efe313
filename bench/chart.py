#!/usr/bin/env python3
"""Charts of run.sh's and scale.sh's results, drawn by gnuplot.

    chart.py peers RESULTS_DIR OUT.png WORKLOAD...
        one bar per peer: the first command's median over the peer's, with
        the target marked where there is one
    chart.py scale RESULTS_DIR OUT.png
        time per entry, time per archive MB and peak RSS against size
"""
import json
import os
import subprocess
import sys
import tempfile

from summary import read_lines, runs_of, target


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def peers(results, out, workloads):
    rows = []  # (label, ratio, target or None)
    for w in workloads:
        runs = runs_of(results, w)
        if runs is None:
            continue
        target_peer, goal = target(w, runs)
        for r in runs[1:]:
            rows.append((f"{w}: {runs[0]['command']} / {r['command']}", runs[0]["median"] / r["median"],
                         goal if r["command"] == target_peer else None))
    if not rows:
        return
    rows.reverse()  # gnuplot counts from the bottom
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as f:
        for i, (label, ratio, goal) in enumerate(rows):
            f.write(f"{i}\t{ratio:.4f}\t{goal if goal else 'NaN'}\t{quote(label)}\n")
        dat = f.name
    top = max(max(r for _, r, _ in rows), 1.0) * 1.15
    gnuplot(f"""
set terminal pngcairo size 1100,{160 + 34 * len(rows)} font "DejaVu Sans,11"
set output {quote(out)}
set title "Median time against each peer (below 1: faster than the peer)"
set xlabel "ratio of medians"
set xrange [0:{top:.2f}]
set yrange [-0.7:{len(rows) - 0.3}]
set ytics scale 0
set grid xtics
set key below spacing 1.5 height 1
set bmargin 6
set arrow from 1, graph 0 to 1, graph 1 nohead dashtype 2 linecolor rgb "gray40"
set style fill solid 0.6 border
plot {quote(dat)} using ($2/2):1:($2/2):(0.35):ytic(4) with boxxyerror linecolor rgb "#4a7ab8" title "ratio", \\
     '' using 2:1:(sprintf("%.2f", $2)) with labels left offset 0.5,0 notitle, \\
     '' using 3:($1-0.42):(0):(0.84) with vectors nohead linewidth 3 linecolor rgb "#c0392b" title "target"
""")
    os.unlink(dat)


def scale(results, out):
    rows = [line.split("|") for line in read_lines(os.path.join(results, "meta"))]
    if not rows:
        return
    series = {}  # "flat, list: unvarch" -> [(size, per entry µs, per MB ms, RSS MiB)]
    for rid, name, entries, command, size, kb, _, _ in rows:
        with open(os.path.join(results, rid + ".json")) as f:
            median = {r["command"]: r["median"] for r in json.load(f)["results"]}[command]
        n, archive = int(entries), int(size)
        rss = int(kb) / 1024 if kb.isdigit() else float("nan")
        series.setdefault(f"{name}: {command}", []).append(
            (n, median / n * 1e6, median / (archive / 1e6) * 1e3, rss))
    files = []
    for label, points in series.items():
        with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as f:
            for p in sorted(points):
                f.write("\t".join(f"{v:.6g}" for v in p) + "\n")
            files.append((label, f.name))

    def plot(column):
        return ", \\\n     ".join(f"{quote(path)} using 1:{column} with linespoints linewidth 2 pointsize 1.2 "
                                  f"title {quote(label)}" for label, path in files)

    gnuplot(f"""
set terminal pngcairo size 1150,1200 font "DejaVu Sans,11"
set output {quote(out)}
set multiplot layout 3,1 title "Scale series (size: entries of flat archives, levels of deep trees)"
set logscale x
set grid
set lmargin 10
set rmargin 36
set key outside right top
set xlabel "size"
set logscale y
set ylabel "µs per entry"
plot {plot(2)}
unset key
set ylabel "ms per archive MB"
plot {plot(3)}
unset logscale y
set yrange [0:*]
set ylabel "peak RSS, MiB"
plot {plot(4)}
unset multiplot
""")
    for _, path in files:
        os.unlink(path)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "peers":
        peers(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "scale":
        scale(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
