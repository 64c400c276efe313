#!/usr/bin/env bash
# unvarch against the fastest common tools on the same content, side by side
# in one hyperfine run per workload; then the peak memory of every command.
#
#   bench/run.sh [BUILD_DIR]        (default: build; `make bench` runs it)
#
# QUICK=1 uses smaller workloads and fewer runs. RUNS overrides the number of
# runs, ONLY="list stored" picks workloads. Data is made once under
# bench/out/full or bench/out/quick and kept; every extraction goes into
# bench/out/x, emptied before each run, on the same file system. The table
# (summary.md) records the 1-minute load average before and after each
# workload: figures taken under load are noise.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

if quick; then
  mode=quick big_mib=48 small_files=10000 small_dirs=100 list_entries=40000 list_mib=400 runs=${RUNS:-5}
else
  mode=full big_mib=256 small_files=50000 small_dirs=500 list_entries=200000 list_mib=2048 runs=${RUNS:-10}
fi
data=bench/out/$mode
results=$data/results
mkdir -p "$data" "$results"
bench_setup "${1:-build}" hyperfine igzip lz4 gzip tar bsdtar python3 /usr/bin/time

# Workloads, made once per size.
if [[ ! -e $data/.big-done ]]; then
  echo "making the big workloads ($big_mib MiB)"
  "$gen" big "$data" "$big_mib"
  tar cf "$data/big.tar" -C / --no-recursion -T "$data/big.list"
  gzip -6 -c "$data/big.tar" >"$data/big.tar.gz"
  lz4 -q -f -c "$data/big.tar" >"$data/big.tar.lz4"
  # The single-stream peers decode the files' content as one stream.
  xargs -d '\n' cat <"$data/big.files" >"$data/content"
  gzip -6 -c "$data/content" >"$data/content.gz"
  lz4 -q -f -c "$data/content" >"$data/content.lz4"
  rm "$data/content"
  touch "$data/.big-done"
fi
if [[ ! -e $data/.small-done ]]; then
  "$gen" small "$data" "$small_files" "$small_dirs"
  touch "$data/.small-done"
fi
if [[ ! -e $data/.list-done ]]; then
  "$gen" list "$data" "$list_entries" "$list_mib"
  touch "$data/.list-done"
fi
# Each tar split in two halves of about equal work, for the physical
# reference: two tar processes at once, each extracting one half into a
# directory of its own (bench/halves.py).
for t in big small; do
  [[ -e $data/$t-a.tar ]] || python3 bench/halves.py "$data/$t.tar"
done
ls -l "$data" | grep -v '^total'

d=$(realpath "$data")

# name|command, per workload; the first command is the one measured. GNU tar
# and bsdtar read in 256 KiB records (-b 512): with the default 10 KiB ones
# GNU tar reads nearly every payload of the list workload instead of seeking
# over it, and both make 25 times as many reads (bench/README.md).
# `lz4 --no-crc` skips the content checksum that unvarch checks, and "two tar
# at once" is two processes each extracting half of the tree: shown, but not
# peers of the target (bench/summary.py).
declare -A workloads
workloads[big-gzip]="unvarch|$vx extract $d/big-gzip.var -p $x 2>/dev/null
igzip -dc > file|igzip -dc $d/content.gz > $x/file
tar -b 512 -I igzip -xf|tar -b 512 -I igzip -xf $d/big.tar.gz -C $x
tar -b 512 -xzf|tar -b 512 -xzf $d/big.tar.gz -C $x"
workloads[pipe-gzip]="unvarch from a pipe|cat $d/big-gzip.var | $vx extract /dev/stdin -p $x 2>/dev/null
unvarch from the file|$vx extract $d/big-gzip.var -p $x 2>/dev/null
igzip -dc > file|igzip -dc $d/content.gz > $x/file"
workloads[big-lz4]="unvarch|$vx extract $d/big-lz4.var -p $x 2>/dev/null
lz4 -dc > file|lz4 -dc $d/content.lz4 > $x/file
lz4 -dc --no-crc > file|lz4 -dc --no-crc $d/content.lz4 > $x/file
tar -b 512 -I lz4 -xf|tar -b 512 -I lz4 -xf $d/big.tar.lz4 -C $x"
workloads[stored]="unvarch|$vx extract $d/stored.var -p $x 2>/dev/null
tar -b 512 -xf|tar -b 512 -xf $d/big.tar -C $x
bsdtar -b 512 -xf|bsdtar -b 512 -xf $d/big.tar -C $x
two tar -b 512 -xf at once, a half each|mkdir $x/a $x/b && { tar -b 512 -xf $d/big-a.tar -C $x/a & tar -b 512 -xf $d/big-b.tar -C $x/b && wait \$!; }"
workloads[small-files]="unvarch|$vx extract $d/small.var -p $x 2>/dev/null
tar -b 512 -xf|tar -b 512 -xf $d/small.tar -C $x
two tar -b 512 -xf at once, a half each|mkdir $x/a $x/b && { tar -b 512 -xf $d/small-a.tar -C $x/a & tar -b 512 -xf $d/small-b.tar -C $x/b && wait \$!; }"
workloads[list]="unvarch|$vx list $d/list.var > /dev/null
tar -b 512 -tf|tar -b 512 -tf $d/list.tar > /dev/null
tar -tf (10 KiB records)|tar -tf $d/list.tar > /dev/null"
workloads[list-small]="unvarch|$vx list $d/small.var > /dev/null
tar -b 512 -tf|tar -b 512 -tf $d/small.tar > /dev/null
tar -tf (10 KiB records)|tar -tf $d/small.tar > /dev/null"
order=(big-gzip pipe-gzip big-lz4 stored small-files list list-small)
[[ -n ${ONLY:-} ]] && read -r -a order <<<"$ONLY"

for w in "${order[@]}"; do
  echo "== $w"
  args=()
  while IFS='|' read -r name cmd; do args+=(-n "$name" "$cmd"); done <<<"${workloads[$w]}"
  load >"$results/$w.load"
  hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$results/$w.json" "${args[@]}"
  load >>"$results/$w.load"
  # Peak memory, one run each.
  : >"$results/$w.mem"
  while IFS='|' read -r name cmd; do
    eval "$prepare"
    echo "$name|$(peak_kib "$cmd")" >>"$results/$w.mem"
  done <<<"${workloads[$w]}"
done
rm -rf "$x"

python3 bench/summary.py "$results" "${order[@]}" | tee "$results/summary.md"
if command -v gnuplot >/dev/null; then
  python3 bench/chart.py peers "$results" "$results/ratios.png" "${order[@]}" && echo "chart: $results/ratios.png"
fi
