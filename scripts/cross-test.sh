#!/usr/bin/env bash
# Cross-builds the program and its tests for another Linux machine and runs
# the whole suite under qemu-user: `scripts/cross-test.sh ARCH BUILD [JOBS]`,
# ARCH aarch64 or s390x (`scripts/deps.sh ARCH` installs what it needs). A
# run that finds no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1 build=$2 jobs=${3:-2}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/$arch-linux.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUNVARCH_BENCH=OFF >/dev/null
env -u MAKELEVEL cmake --build "$build" -j "$jobs"
# The machine is checked, not assumed: a build for the wrong one would pass.
file -b "$build/unvarch" | grep -q "statically linked" || { echo "$build/unvarch is not static" >&2; exit 1; }

# On aarch64, ISA-L must decode with its own aarch64 kernels, not its portable
# C: qemu's trace of the blocks it runs names the functions, while the sample
# archive (gzip blocks among its entries) is extracted.
if [[ $arch == aarch64 ]]; then
  out=$(mktemp -d)
  qemu-aarch64 -d exec,nochain -D "$out/trace" "$build/unvarch" extract examples/sample.var -p "$out/x" >/dev/null
  grep -q 'decode_huffman_code_block_stateless_aarch64$' "$out/trace" &&
    ! grep -q 'decode_huffman_code_block_stateless_base$' "$out/trace" ||
    { echo "ISA-L's aarch64 inflate did not run" >&2; rm -rf "$out"; exit 1; }
  rm -rf "$out"
  echo "ISA-L's aarch64 inflate kernel ran"
fi

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
