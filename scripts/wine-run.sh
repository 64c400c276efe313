#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator that ctest puts
# in front of every test of the Windows build, in the prefix that
# scripts/wine-tests.sh prepared. Quiet unless a test sets WINEDEBUG.
#
# Wine on a loaded machine now and then ends at once, with a failure and not a
# byte written, before the program has run. Every test binary writes
# something, so such a run, and only such a run, is tried again.
export WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-run: wine ended with $rc and wrote nothing (attempt $attempt)" >&2
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$rc"
