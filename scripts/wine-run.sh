#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator that ctest puts
# in front of every test of the Windows build, in the prefix that
# scripts/wine-tests.sh prepared. Quiet unless a test sets WINEDEBUG.
#
# Wine on a loaded machine now and then ends at once, with a failure and not a
# byte written, before the program has run. Every test binary writes
# something, so such a run, and only such a run, is tried again.
#
# ctest kills a test past its timeout (300 s, tests/CMakeLists.txt) with
# SIGKILL, which this script cannot see: wine would run on and what it wrote
# would be lost. So wine is stopped here first, at WINE_RUN_DEADLINE seconds
# from the start, and what it wrote is shown.
export WINEDEBUG=${WINEDEBUG:--all}
deadline=${WINE_RUN_DEADLINE:-280}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  left=$((deadline - SECONDS))
  [ "$left" -gt 0 ] || break  # timeout takes 0 as no limit at all
  timeout -k 5 "$left" wine "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -eq 124 ] && [ "$SECONDS" -ge "$deadline" ]; then
    echo "wine-run: stopped after $deadline s" >>"$err"
    break
  fi
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-run: wine ended with $rc and wrote nothing (attempt $attempt)" >&2
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$rc"
