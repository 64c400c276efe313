#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# only those that are missing. `scripts/deps.sh` for build and tests,
# `scripts/deps.sh bench` adds the benchmark peers, `scripts/deps.sh fuzz`
# clang and its libFuzzer runtime, `scripts/deps.sh windows` the MinGW-w64
# cross compiler, wine, and the libraries cross-built into
# $UNVARCH_MINGW_PREFIX (/opt/unvarch-mingw by default), `scripts/deps.sh
# aarch64` and `scripts/deps.sh s390x` that machine's cross compiler,
# qemu-user and static libraries cross-built into /opt/unvarch-ARCH,
# `scripts/deps.sh static` a static ISA-L for the x86-64 static build in
# /opt/unvarch-x86_64, `scripts/deps.sh arm64-deb` Debian's arm64 libraries
# for the arm64 .deb, `scripts/deps.sh package` what makes the release
# packages and tests them.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev zlib1g-dev
  liblz4-dev libisal-dev libutf8proc-dev unicode-data
  lz4 bash-completion zsh fish
)
if [[ "${1:-}" == bench ]]; then
  packages+=(libbenchmark-dev hyperfine isal libarchive-tools time strace valgrind gnuplot-nox)
fi
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [[ "${1:-}" == package ]]; then
  # dpkg-shlibdeps and file find the .deb's Depends for cpack; the package
  # test builds a root with debootstrap, reads the .zip with unzip and runs
  # the aarch64 programs under qemu.
  packages+=(dpkg-dev file debootstrap lintian unzip qemu-user)
fi
case ${1:-} in
  aarch64) packages+=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user) ;;
  s390x) packages+=(g++-s390x-linux-gnu binutils-s390x-linux-gnu qemu-user) ;;
  # ISA-L's x86-64 kernels, AVX-512 ones among them, need nasm.
  static) packages+=(nasm) ;;
esac
if [[ "${1:-}" == windows ]]; then
  # The -posix compiler has std::thread; the -win32 one has not.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine yasm dpkg-dev)
fi

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=false

# The arm64 .deb links Debian's arm64 libraries, shared, and takes its
# Depends from their packages: those packages, unpacked (never installed:
# they cannot sit beside the amd64 ones), in /opt/unvarch-aarch64/deb-root
# for the linker and qemu, and each whole in deb-pkgs/ for dpkg-shlibdeps.
if [[ "${1:-}" == arm64-deb ]]; then
  dir=/opt/unvarch-aarch64
  [[ -f $dir/deb-root/.ready ]] && exit 0
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo[@]}" dpkg --add-architecture arm64
  fi
  "${sudo[@]}" apt-get update -qq
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get download -qq "${sandbox[@]}" libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 liblz4-1:arm64 \
    liblz4-dev:arm64 libutf8proc2:arm64 libutf8proc-dev:arm64 libisal2:arm64 libisal-dev:arm64 >/dev/null)
  "${sudo[@]}" rm -rf "$dir/deb-root" "$dir/deb-pkgs"
  "${sudo[@]}" mkdir -p "$dir/deb-root" "$dir/deb-pkgs"
  for deb in "$work"/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    "${sudo[@]}" dpkg-deb -x "$deb" "$dir/deb-root"
    "${sudo[@]}" dpkg-deb -R "$deb" "$dir/deb-pkgs/$name"
  done
  "${sudo[@]}" touch "$dir/deb-root/.ready"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  updated=true
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Libraries Debian has no build of for the target: built from Debian's own
# source packages, static, each only when its library is missing from the
# prefix. The Linux cross builds link everything statically, so that qemu
# runs their programs without a root of the other machine's libraries;
# Debian's multiarch packages of these libraries cannot sit beside the
# x86-64 ones here (ISA-L's are not co-installable, and s390x is missing
# from Debian's security archive, so its libc6 lags the host's).
cmake_dir=$(cd "$(dirname "$0")/.." && pwd)/cmake
case ${1:-} in
  windows)
    prefix=${UNVARCH_MINGW_PREFIX:-/opt/unvarch-mingw}
    host=x86_64-w64-mingw32
    toolchain=$cmake_dir/mingw-w64.cmake
    libs=(lz4 utf8proc isal gtest)
    isal_args=(arch=mingw host_cpu=x86_64 CC=$host-gcc-posix AR=$host-ar)
    ;;
  aarch64 | s390x)
    arch=$1
    prefix=/opt/unvarch-$arch
    host=$arch-linux-gnu
    toolchain=$cmake_dir/$arch-linux.cmake
    libs=(lz4 utf8proc isal zlib gtest)
    if [[ $arch == aarch64 ]]; then
      # ISA-L's own aarch64 kernels (NEON, PMULL), chosen when it starts.
      isal_args=(host_cpu=aarch64 CC=$host-gcc AR=$host-ar)
    else
      # ISA-L has no s390x code: its portable C, which Debian builds there too.
      isal_args=(arch=noarch CC=$host-gcc AR=$host-ar)
    fi
    ;;
  static)
    # Debian ships static lz4, utf8proc and zlib, but ISA-L only shared.
    prefix=/opt/unvarch-x86_64
    host=x86_64-linux-gnu
    toolchain=
    libs=(isal)
    isal_args=(host_cpu=x86_64)
    ;;
  *) exit 0 ;;
esac
need=()
for lib in "${libs[@]}"; do
  [[ -f "$prefix/lib/lib$lib.a" ]] || need+=("$lib")
done
[[ ${#need[@]} -eq 0 ]] && exit 0
echo "cross-building into $prefix: ${need[*]}"

# apt-get source needs a source entry for the archive the machine already
# uses; add one beside the binary entries when there is none.
has_src() {
  apt-get indextargets --format '$(CREATED_BY)' 'Created-By: Sources' 2>/dev/null | grep -q Sources
}
if [[ " ${need[*]} " != " gtest " ]] && ! has_src; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk -v c="$codename" '$2 == c { print $1; exit }')
  if [[ -z "$uri" ]]; then
    echo "no Debian archive for $codename in the apt sources" >&2
    exit 1
  fi
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $codename"
    echo "Components: main"
    [[ -f $keyring ]] && echo "Signed-By: $keyring"
  } | "${sudo[@]}" tee /etc/apt/sources.list.d/unvarch-deb-src.sources >/dev/null
  updated=false
fi
if [[ " ${need[*]} " != " gtest " ]] && ! $updated; then
  "${sudo[@]}" apt-get update -qq
fi

work=$(mktemp -d)
# apt downloads as its own user, who may not write here.
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
trap 'rm -rf "$work"' EXIT
"${sudo[@]}" mkdir -p "$prefix/lib" "$prefix/include"
[[ ${#sudo[@]} -gt 0 ]] && "${sudo[@]}" chown "$(id -u):$(id -g)" "$prefix" "$prefix/lib" "$prefix/include"

# Unpacks Debian's source of package $1 into $work and prints its directory.
source_of() {
  (cd "$work" && apt-get source -qq --download-only "${sandbox[@]}" "$1" >/dev/null &&
    dpkg-source -x --no-check ./"$1"_*.dsc "src-$1" >/dev/null)
  echo "$work/src-$1"
}

cmake_build() {  # source dir, build dir, extra cmake arguments...
  local src=$1 bin=$2
  shift 2
  local tc=()
  [[ -n $toolchain ]] && tc=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  cmake -S "$src" -B "$bin" "${tc[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$bin" -j2 >/dev/null
  cmake --install "$bin" >/dev/null
}

for lib in "${need[@]}"; do
  case $lib in
    lz4)
      src=$(source_of lz4)
      cmake_build "$src/build/cmake" "$work/b-lz4" -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF \
        -DLZ4_BUILD_LEGACY_LZ4C=OFF
      ;;
    utf8proc)
      src=$(source_of utf8proc)
      cmake_build "$src" "$work/b-utf8proc"
      # A static build must say so, or the header declares the functions as
      # imported from a DLL.
      if [[ $1 == windows ]]; then
        sed -i 's/^Cflags:.*/& -DUTF8PROC_STATIC/' "$prefix/lib/pkgconfig/libutf8proc.pc"
      fi
      ;;
    isal)
      src=$(source_of libisal)
      # Its probe for pthread.h prints compiler errors that mean nothing here.
      if ! make -C "$src" -f Makefile.unx "${isal_args[@]}" -j2 lib >"$work/isal.log" 2>&1; then
        tail -20 "$work/isal.log" >&2
        exit 1
      fi
      # No install step: the headers and the library by hand, and a
      # pkg-config file like Debian's.
      mkdir -p "$prefix/include/isa-l"
      cp "$src"/include/*.h "$prefix/include/isa-l/"
      cp "$src"/bin/isa-l.a "$prefix/lib/libisal.a"
      mkdir -p "$prefix/lib/pkgconfig"
      cat >"$prefix/lib/pkgconfig/libisal.pc" <<EOF
prefix=$prefix
Name: libisal
Description: ISA-L, cross-built from Debian's source
Version: $(dpkg-parsechangelog -l "$src/debian/changelog" -S Version | cut -d- -f1)
Libs: -L\${prefix}/lib -lisal
Cflags: -I\${prefix}/include
EOF
      ;;
    zlib)
      src=$(source_of zlib)
      (cd "$src" && CC=$host-gcc AR=$host-ar RANLIB=$host-ranlib CFLAGS=-O2 \
        ./configure --static --prefix="$prefix" >/dev/null && make -j2 libz.a >/dev/null &&
        make install >/dev/null)
      ;;
    gtest)
      # The sources that libgtest-dev ships.
      cmake_build /usr/src/googletest "$work/b-gtest" -Dgtest_disable_pthreads=OFF
      ;;
  esac
done
