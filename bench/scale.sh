#!/usr/bin/env bash
# The scale series: listing and extracting flat archives of more and more
# small entries, and deep chains of directories, to show whether the time per
# entry and per archive byte and the peak memory stay flat as they grow. GNU
# tar lists and extracts the same flat entries from a tar archive beside them.
#
#   bench/scale.sh [BUILD_DIR]      (default: build; `make bench` runs it
#                                    after run.sh unless SCALE=0)
#
# QUICK=1: 10,000 and 100,000 flat entries, chains of 1,000 and 2,500 levels;
# otherwise 10,000, 100,000 and 1,000,000 entries, 2,500, 5,000 and 10,000
# levels. FLAT="N..." and DEEP="N..." choose the sizes instead (an empty one
# skips its series). Each command runs once under /usr/bin/time -v for its
# peak memory (which also warms the caches), then under hyperfine at least
# SCALE_RUNS times (default 3), and as often as fits in 3 seconds. Data is
# made once under bench/out/quick/scale or bench/out/full/scale and kept;
# extractions go into bench/out/x.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

if quick; then
  mode=quick flat=(10000 100000) deep=(1000 2500)
else
  mode=full flat=(10000 100000 1000000) deep=(2500 5000 10000)
fi
[[ -v FLAT ]] && read -r -a flat <<<"$FLAT"
[[ -v DEEP ]] && read -r -a deep <<<"$DEEP"
runs=${SCALE_RUNS:-3}
data=bench/out/$mode/scale
results=bench/out/$mode/results/scale
mkdir -p "$data" "$results"
bench_setup "${1:-build}" hyperfine tar python3 /usr/bin/time

# All data first, so that no write-back of it runs during a measurement.
made=0
for job in "${flat[@]/#/flat }" "${deep[@]/#/deep }"; do
  read -r series n <<<"$job"
  [[ -e $data/.$series-$n-done ]] && continue
  "$gen" "$series" "$data" "$n"
  touch "$data/.$series-$n-done"
  made=1
done
((made)) && sync

d=$(realpath "$data")

# One line per command measured, for summary.py:
# id|series|entries|command|archive bytes|peak RSS KiB|load before|load after
meta=$results/meta
: >"$meta"
rm -f "$results"/*.json

# measure ID SERIES ENTRIES PREPARE (NAME ARCHIVE COMMAND)...
measure() {
  local id=$1 series=$2 entries=$3 prep=$4
  shift 4
  local names=() archives=() cmds=() args=()
  while (($#)); do
    names+=("$1") archives+=("$2") cmds+=("$3")
    args+=(-n "$1" "$3")
    shift 3
  done
  echo "== $series, $entries"
  local before i
  before=$(load)
  local rss=()
  for i in "${!cmds[@]}"; do
    [[ -n $prep ]] && eval "$prep"
    rss+=("$(peak_kib "${cmds[$i]}")")
  done
  local prepare_args=()
  [[ -n $prep ]] && prepare_args=(--prepare "$prep")
  hyperfine --min-runs "$runs" "${prepare_args[@]}" --export-json "$results/$id.json" "${args[@]}"
  local after
  after=$(load)
  for i in "${!cmds[@]}"; do
    echo "$id|$series|$entries|${names[$i]}|$(stat -c %s "${archives[$i]}")|${rss[$i]}|$before|$after" >>"$meta"
  done
}

for n in "${flat[@]}"; do
  measure "flat-list-$n" "flat, list" "$n" "" \
    unvarch "$d/flat-$n.var" "$vx list $d/flat-$n.var > /dev/null" \
    "tar -b 512 -tf" "$d/flat-$n.tar" "tar -b 512 -tf $d/flat-$n.tar > /dev/null"
  measure "flat-extract-$n" "flat, extract" "$n" "$prepare" \
    unvarch "$d/flat-$n.var" "$vx extract $d/flat-$n.var -p $x 2>/dev/null" \
    "tar -b 512 -xf" "$d/flat-$n.tar" "tar -b 512 -xf $d/flat-$n.tar -C $x"
done
for n in "${deep[@]}"; do
  measure "deep-list-$n" "deep, list" "$n" "" \
    unvarch "$d/deep-$n.var" "$vx list $d/deep-$n.var > /dev/null"
  measure "deep-extract-$n" "deep, extract" "$n" "$prepare" \
    unvarch "$d/deep-$n.var" "$vx extract $d/deep-$n.var -p $x 2>/dev/null"
done
rm -rf "$x"

python3 bench/summary.py --scale "$results" | tee "$results/scale.md"
if command -v gnuplot >/dev/null; then
  python3 bench/chart.py scale "$results" "$results/scale.png" && echo "chart: $results/scale.png"
fi
