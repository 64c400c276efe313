#!/usr/bin/env bash
# Runs the tests of a Windows build under wine: `scripts/wine-tests.sh DIR
# [ctest arguments]`. The wine server is started and the prefix made ready
# first, or the first test would hold its output pipe open for the whole run;
# the server is stopped afterwards.
set -euo pipefail
build=$1
shift
export WINEDEBUG=-all
# A prefix of the build's own, so that nothing of the user's wine is touched.
export WINEPREFIX=${WINEPREFIX:-$(cd "$build" && pwd)/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure "$@"
