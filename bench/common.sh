# shellcheck shell=bash
# The set-up that run.sh and scale.sh share; sourced, after `set -euo
# pipefail`, as `bench_setup BUILD_DIR TOOL...`. From the project's root, it
# checks that every TOOL is there, builds unvarch and the workload maker in
# BUILD_DIR, and sets:
#   vx       the unvarch binary
#   gen      the workload maker (bench/workload.cpp)
#   x        where every extraction goes, emptied by $prepare before each run
#   prepare  the command that empties it
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

# Whether QUICK asks for the short version.
quick() { [[ -n ${QUICK:-} && ${QUICK} != 0 ]]; }

# The 1-minute load average: figures taken under load are noise.
load() { cut -d' ' -f1 /proc/loadavg; }

# peak_kib COMMAND: the peak memory of one run of COMMAND, in KiB.
peak_kib() {
  { /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null; } | awk -F': ' '/Maximum resident/ {print $2}'
}

# shellcheck disable=SC2034 # what it sets is for the sourcing script
bench_setup() {
  local build=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 1; }
  done
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNVARCH_BENCH=ON >/dev/null
  cmake --build "$build" -j 2 --target unvarch bench_workload >/dev/null
  vx=$(realpath "$build/unvarch")
  gen=$build/bench/bench_workload
  x=$(realpath -m bench/out/x)
  prepare="rm -rf $x && mkdir -p $x && sync"
}
