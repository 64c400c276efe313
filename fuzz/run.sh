#!/usr/bin/env bash
# Runs the fuzz targets, one after the other, for SECONDS each:
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Seeds are written afresh from the test archive builder, joined by the kept
# findings of fuzz/findings/ (TARGET-NAME seeds TARGET); the corpus that
# grows from them stays in BUILD_DIR/fuzz-corpus/TARGET for the next run.
# A finding leaves its input in BUILD_DIR/fuzz-artifacts/ and fails the run.
# FUZZ_TIMEOUT (seconds, default 120) is generous on purpose: on a loaded
# machine a niced run can stall for tens of seconds on one harmless input.
set -euo pipefail
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(list decode extract)

"$build/fuzz/make_seeds" "$build/fuzz-seeds"
for f in "$(dirname "$0")"/findings/*; do
  name=${f##*/}
  [[ $name == README.md ]] && continue
  t=${name%%-*}
  if [[ $t == "$name" || ! -d $build/fuzz-seeds/$t ]]; then
    echo "fuzz/findings/$name: not named after a target (TARGET-NAME)"; exit 1
  fi
  cp "$f" "$build/fuzz-seeds/$t/finding-$name"
done
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
status=0
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  log="$build/fuzz-logs/$t.log"
  tmp="$build/fuzz-tmp/$t"
  chmod -R u+rwx "$tmp" 2>/dev/null || true; rm -rf "$tmp"; mkdir -p "$tmp"
  echo "fuzz_$t: ${seconds}s, log in $log"
  # Everything a target writes stays in its log: libFuzzer's lines, the
  # sanitizers' reports and the harness's own message before it aborts. The
  # program's log lines would drown them: the harnesses send those away.
  if ! TMPDIR="$tmp" "$build/fuzz/fuzz_$t" "$corpus" "$build/fuzz-seeds/$t" \
      -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-120}" -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" >"$log" 2>&1; then
    echo "fuzz_$t: FAILED"; tail -n 60 "$log"; status=1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
  chmod -R u+rwx "$tmp" 2>/dev/null || true; rm -rf "$tmp"
done
exit $status
