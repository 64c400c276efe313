#!/usr/bin/env bash
# Decoding throughput of ReadBloc against igzip -dc and lz4 -dc on the same
# payload bytes, side by side in one hyperfine run.
#
#   bench/decode.sh [BUILD_DIR]      (default: build)
#
# Makes about 200 MiB of real mixed data (the start of a tar of /usr/lib and
# /usr/share), compresses it with gzip -6, igzip and lz4, then times each
# decoder writing to /dev/null. Set RUNS to change the number of runs (10),
# DATA_DIR to keep the data elsewhere (BUILD_DIR/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-10}
data=${DATA_DIR:-$build/bench-data}

for tool in hyperfine igzip lz4 gzip; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 1; }
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 --target decode_payload >/dev/null
tool=$build/bench/decode_payload

mkdir -p "$data"
if [[ ! -s $data/mixed.tar ]]; then
  echo "making $data/mixed.tar (200 MiB)"
  tar cf - /usr/lib /usr/share 2>/dev/null | head -c 200M >"$data/mixed.tar" || true
  gzip -6 -c "$data/mixed.tar" >"$data/mixed.gz"
  igzip -c "$data/mixed.tar" >"$data/mixed.igz"
  lz4 -q -c "$data/mixed.tar" >"$data/mixed.lz4"
fi
ls -l "$data"

hyperfine --warmup 2 --runs "$runs" --export-json "$data/decode.json" \
  -n 'igzip -dc (gzip -6)' "igzip -dc $data/mixed.gz >/dev/null" \
  -n 'ReadBloc gzip (gzip -6)' "$tool gzip $data/mixed.gz >/dev/null 2>&1" \
  -n 'igzip -dc (igzip)' "igzip -dc $data/mixed.igz >/dev/null" \
  -n 'ReadBloc gzip (igzip)' "$tool gzip $data/mixed.igz >/dev/null 2>&1" \
  -n 'lz4 -dc' "lz4 -dc $data/mixed.lz4 >/dev/null" \
  -n 'ReadBloc lz4' "$tool lz4 $data/mixed.lz4 >/dev/null 2>&1"

# Medians, and ReadBloc's throughput as a fraction of the peer's on the same file.
python3 - "$data/decode.json" <<'PY'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
med = {name: r["median"] for name, r in res.items()}
print(f"{'command':28} median")
for name, m in med.items():
    print(f"{name:28} {m * 1000:7.1f} ms")
for ours, peer in [("ReadBloc gzip (gzip -6)", "igzip -dc (gzip -6)"),
                   ("ReadBloc gzip (igzip)", "igzip -dc (igzip)"),
                   ("ReadBloc lz4", "lz4 -dc")]:
    print(f"{ours} / {peer}: throughput ratio {med[peer] / med[ours]:.2f}")
PY
