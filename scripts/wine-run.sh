#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator that ctest puts
# in front of every test of the Windows build. Quiet, in the prefix that
# scripts/wine-tests.sh prepared.
export WINEDEBUG=-all
exec wine "$@"
