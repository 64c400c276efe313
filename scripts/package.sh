#!/usr/bin/env bash
# Makes the release packages into DIST: the .deb from a release build of its
# own in PKG_BUILD, the arm64 .deb from a cross build in PKG_BUILD-arm64, a
# static tarball for x86-64 and one for aarch64 from the builds in
# PKG_BUILD-static-x86_64 and PKG_BUILD-static-aarch64, and the .zip from the
# Windows build that `make windows` left in WIN_BUILD. Prints the packages'
# paths. `scripts/deps.sh static`, `aarch64` and `arm64-deb` install what the
# Linux builds beyond the amd64 one need.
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
  -DUNVARCH_DEBIAN_LAYOUT=ON -DUNVARCH_BUNDLE=OFF -DUNVARCH_TESTS=OFF -DUNVARCH_BENCH=OFF -DUNVARCH_WERROR="${UNVARCH_WERROR:-OFF}" \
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$pkg_build/CMakeCache.txt")

# The arm64 .deb: Debian's arm64 libraries, shared, from the packages that
# `scripts/deps.sh arm64-deb` unpacked; its Depends come from those packages'
# symbols and shlibs files, as dpkg-shlibdeps reads them for a native build.
arm_root=/opt/unvarch-aarch64
arm_build=$pkg_build-arm64
arm_flags() { DEB_HOST_ARCH=arm64 dpkg-buildflags --get "$1"; }
cmake -S . -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake \
  -DUNVARCH_CROSS_DEB_ROOT=$arm_root/deb-root -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DUNVARCH_DEBIAN_LAYOUT=ON -DUNVARCH_BUNDLE=OFF -DUNVARCH_TESTS=OFF -DUNVARCH_BENCH=OFF -DCMAKE_SKIP_RPATH=ON \
  -DCMAKE_C_FLAGS="$(arm_flags CPPFLAGS) $(arm_flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(arm_flags CPPFLAGS) $(arm_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(arm_flags LDFLAGS)" >/dev/null
env -u MAKELEVEL cmake --build "$arm_build" -j "$jobs"
shlib_dirs=()
for d in "$arm_root"/deb-pkgs/*/; do shlib_dirs+=("-S${d%/}"); done
mkdir -p "$arm_build/shlibdeps/debian"
printf 'Source: unvarch\n\nPackage: unvarch\nArchitecture: arm64\n' >"$arm_build/shlibdeps/debian/control"
depends=$(cd "$arm_build/shlibdeps" && DEB_HOST_ARCH=arm64 dpkg-shlibdeps -O "${shlib_dirs[@]}" -e "$(realpath ../unvarch)" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ $depends == *libisal2* && $depends == *libc6* ]] || { echo "arm64 Depends: '$depends'" >&2; exit 1; }
rm -rf "$arm_build/packages"
(cd "$arm_build" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 \
  -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D "CPACK_DEBIAN_PACKAGE_DEPENDS=$depends" >/dev/null)

# The static tarballs: one executable with no shared library, the vxstore
# link, the manual page and the completion scripts laid out as under
# /usr/local, the README and the licence texts. ISA-L comes static from
# `scripts/deps.sh static` (x86-64) and `scripts/deps.sh aarch64`.
gcc_exception() {
  awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 } on { print } /^requirements of the license of GCC\.$/ { exit }' \
    /usr/share/doc/libstdc++6/copyright
}
static_tarball() {  # machine, build dir, cmake arguments...
  local machine=$1 bin=$2 name stage
  shift 2
  cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=Release -DUNVARCH_STATIC=ON -DUNVARCH_TESTS=OFF \
    -DUNVARCH_BENCH=OFF "$@" >/dev/null
  env -u MAKELEVEL cmake --build "$bin" -j "$jobs"
  name=unvarch-$version-$machine-linux
  stage=$bin/stage/$name
  rm -rf "$bin/stage"
  cmake --install "$bin" --prefix "$(realpath -m "$stage")" --strip >/dev/null
  local doc=$stage/share/doc/unvarch
  mkdir -p "$doc"
  cp README.md LICENSE "$doc/"
  cp doc/copyright "$doc/copyright"
  cp /usr/share/common-licenses/GPL-3 "$doc/GPL-3.txt"
  cp /usr/share/common-licenses/LGPL-2.1 "$doc/LGPL-2.1.txt"
  gcc_exception >"$doc/GCC-exception-3.1.txt"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$bin/stage" -czf "$bin/$name.tar.gz" "$name"
}
PKG_CONFIG_PATH=/opt/unvarch-x86_64/lib/pkgconfig static_tarball x86_64 "$pkg_build-static-x86_64"
static_tarball aarch64 "$pkg_build-static-aarch64" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake

mkdir -p "$dist"
rm -f "$dist"/unvarch_*.deb "$dist"/unvarch-*.zip "$dist"/unvarch-*-linux.tar.gz
cp "$pkg_build"/packages/*.deb "$arm_build"/packages/*.deb "$win_build"/packages/*.zip \
  "$pkg_build"-static-*/unvarch-*-linux.tar.gz "$dist"/
echo "packages:"
realpath "$dist"/unvarch_*.deb "$dist"/unvarch-*.zip "$dist"/unvarch-*-linux.tar.gz | sed "s/^/  /"
