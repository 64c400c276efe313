#!/usr/bin/env bash
# Makes the release packages into DIST: the .deb from a release build of its
# own in PKG_BUILD, the .zip from the Windows build that `make windows` left
# in WIN_BUILD. Prints the packages' paths.
#
#   bash scripts/package.sh PKG_BUILD WIN_BUILD DIST [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
# The changelog is dated by the last commit, not by the build.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
pkg_build=$1 win_build=$2 dist=$3 jobs=${4:-2}

# Debian's flags for a release: all the hardening (bindnow too), and source
# paths kept out of the binary. CMake's Release adds -O3 -DNDEBUG after them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$pkg_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DUNVARCH_DEBIAN_LAYOUT=ON -DUNVARCH_TESTS=OFF -DUNVARCH_BENCH=OFF -DUNVARCH_WERROR="${UNVARCH_WERROR:-OFF}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
# Run from make, make would name every directory it enters.
env -u MAKELEVEL cmake --build "$pkg_build" -j "$jobs"

# Earlier versions' packages would be listed too.
rm -rf "$pkg_build/packages" "$win_build/packages"
(cd "$pkg_build" && cpack -G DEB >/dev/null)
# Re-read: the Windows build may predate the packaging rules.
cmake "$win_build" >/dev/null
(cd "$win_build" && cpack -G ZIP >/dev/null)

mkdir -p "$dist"
rm -f "$dist"/unvarch_*.deb "$dist"/unvarch-*.zip
cp "$pkg_build"/packages/*.deb "$win_build"/packages/*.zip "$dist"/
echo "packages:"
realpath "$dist"/unvarch_*.deb "$dist"/unvarch-*.zip | sed "s/^/  /"
