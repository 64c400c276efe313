#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# only those that are missing. `scripts/deps.sh` for build and tests,
# `scripts/deps.sh bench` adds the benchmark peers, `scripts/deps.sh fuzz`
# clang and its libFuzzer runtime.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev zlib1g-dev
  liblz4-dev libisal-dev libutf8proc-dev unicode-data
  lz4 bash-completion zsh fish
)
if [[ "${1:-}" == bench ]]; then
  packages+=(libbenchmark-dev hyperfine isal libarchive-tools time strace gnuplot-nox)
fi
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
