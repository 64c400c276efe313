#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator that ctest puts
# in front of every test of the Windows build, in the prefix that
# scripts/wine-tests.sh prepared. Quiet unless a test sets WINEDEBUG.
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
