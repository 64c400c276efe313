#!/usr/bin/env bash
# Installs the amd64 .deb of DIST into a fresh Debian root (debootstrap
# minbase, from the mirror the machine uses, plus man-db and bash-completion
# as a user's machine has them), checks the installed program against the
# one PKG_BUILD built, and purges it. apt resolves the Depends from the
# mirror, so a missing one shows. The base root is cached in
# PKG_BUILD/test-root; every run copies it afresh. Then the arm64 .deb: its
# files and Depends against the amd64 one's, and the program run under
# qemu-aarch64 in a root of nothing but the arm64 packages its Depends name.
# Then the static tarballs: the x86-64 program in a chroot that holds nothing
# else, the aarch64 one under qemu-aarch64 with no root at all. Then the
# Windows .zip: its files, and its vxstore.exe listing the sample under wine.
# Every program lists and extracts the sample as PKG_BUILD's does. Needs root
# (chroot).
#
#   bash scripts/package-test.sh DIST PKG_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$1 pkg_build=$2
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

debs=("$dist"/unvarch_*_amd64.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "want one unvarch_*_amd64.deb in $dist; make package makes it" >&2
  exit 1
fi
deb=${debs[0]}
built=$pkg_build/unvarch
[[ -x $built ]] || { echo "no $built; make package builds it" >&2; exit 1; }

start=$SECONDS
step() { printf '[%3ds] %s\n' $((SECONDS - start)) "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Libraries that only the package's Depends bring in (apt already needs
# liblz4-1, through libsystemd0).
libs=(libisal2 libutf8proc2)

cache=$(realpath -m "$pkg_build/test-root")
base=$cache/base
if [[ ! -f $base/.ready ]]; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk -v c="$codename" '$2 == c { print $1; exit }')
  [[ -n $mirror ]] || fail "no Debian archive for $codename in the apt sources"
  step "debootstrap --variant=minbase $codename from $mirror (once; cached in $base)"
  "${sudo[@]}" rm -rf "$base" "$base.new"
  "${sudo[@]}" mkdir -p "$cache"
  "${sudo[@]}" debootstrap --variant=minbase "$codename" "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log" >&2; fail debootstrap; }
  "${sudo[@]}" cp /etc/resolv.conf "$base.new/etc/resolv.conf"
  # apt's complaint about a missing /dev/pts goes to the log with the rest.
  "${sudo[@]}" chroot "$base.new" sh -c 'apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends man-db bash-completion' \
    >>"$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log" >&2; fail "apt-get install in the root"; }
  "${sudo[@]}" touch "$base.new/.ready"
  "${sudo[@]}" mv "$base.new" "$base"
fi

root=$cache/run
step "fresh root in $root"
"${sudo[@]}" rm -rf "$root"
"${sudo[@]}" cp -a "$base" "$root"
trap '"${sudo[@]}" rm -rf "$root"' EXIT
in_root() { "${sudo[@]}" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

installed() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
for lib in "${libs[@]}"; do
  installed "$lib" && fail "$lib is in the root before the package"
done

step "apt-get install ./$(basename "$deb")"
"${sudo[@]}" cp "$deb" examples/sample.var "$root/tmp/"
in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "$1"' install "/tmp/$(basename "$deb")" \
  >"$cache/install.log" 2>&1 || { cat "$cache/install.log" >&2; fail "apt-get install"; }
for lib in "${libs[@]}"; do
  installed "$lib" || fail "$lib did not come with the package: Depends lacks it"
done
missing=$(in_root ldd /usr/bin/unvarch | grep 'not found' || true)
[[ -z $missing ]] && [[ $(in_root ldd /usr/bin/unvarch) == *libisal* ]] || fail "unvarch lacks libraries: $missing"

step "both names run"
[[ $(in_root readlink /usr/bin/vxstore) == unvarch ]] || fail "/usr/bin/vxstore is not a link to unvarch"
for name in vxstore unvarch; do
  out=$(in_root "$name" --help) || fail "$name --help exits with $?"
  [[ $out == *"Usage:"*"vxstore [command]"* ]] || fail "$name --help: $out"
done
file -b "$root/usr/bin/unvarch" | grep -q 'not stripped' && fail "/usr/bin/unvarch is not stripped"

step "list and extract examples/sample.var as the build's binary does"
work=$(mktemp -d)
trap '"${sudo[@]}" rm -rf "$root" "$work"' EXIT
"$built" list examples/sample.var >"$work/want.list"
in_root vxstore list /tmp/sample.var >"$work/got.list" || fail "vxstore list exits with $?"
cmp "$work/want.list" "$work/got.list" || fail "the installed program lists sample.var differently"
"$built" extract examples/sample.var -p "$work/want" 2>/dev/null
in_root vxstore extract /tmp/sample.var -p /tmp/out 2>/dev/null || fail "vxstore extract exits with $?"
# Files keep their stored time; directories and links get the time they are made.
tree() {
  (cd "$1" && find . \( -type f -printf '%p f %m %s %T@\n' \) -o \( -type d -printf '%p d %m\n' \) \
    -o \( -type l -printf '%p l %l\n' \) -o -printf '%p %y\n' | sort)
}
diff <(tree "$work/want") <(tree "$root/tmp/out") || fail "the extracted trees differ in kinds, modes, sizes or times"
diff -r --no-dereference "$work/want" "$root/tmp/out" || fail "the extracted files differ"
[[ -n $(tree "$work/want" | sed 1d) ]] || fail "nothing was extracted"

step "man finds both pages"
[[ $(in_root man -w vxstore) == /usr/share/man/man1/vxstore.1.gz ]] || fail "man -w vxstore"
# man follows the link to the page itself.
[[ $(in_root man -w unvarch) == /usr/share/man/man1/vxstore.1.gz ]] || fail "man -w unvarch"
in_root man -P cat vxstore 2>/dev/null | grep -q 'list or extract VArchive archives' || fail "man vxstore shows no page"

step "bash completion, loaded on demand"
spec=$(in_root bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader vxstore; complete -p vxstore')
[[ $spec == "complete -F __vxstore_complete vxstore" ]] || fail "complete -p vxstore: $spec"
# Tab after each line, in /tmp; the function runs the installed program.
complete_line() {
  in_root bash -c '
    cd /tmp
    source /usr/share/bash-completion/bash_completion
    _completion_loader vxstore
    COMP_LINE=$1 COMP_POINT=${#1} COMP_TYPE=9
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    __vxstore_complete vxstore "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' complete "$1"
}
while IFS='|' read -r line want; do
  got=$(complete_line "$line" | sort | paste -sd' ')
  [[ $got == "$want" ]] || fail "completing '$line': got '$got', want '$want'"
done <<'EOF'
vxstore ex|extract
vxstore help l|list
vxstore list sam|sample.var
vxstore extract sample.var -p o|out
EOF
for f in /usr/share/zsh/vendor-completions/_vxstore /usr/share/fish/vendor_completions.d/vxstore.fish \
  /usr/share/doc/unvarch/copyright; do
  [[ -s $root$f ]] || fail "$f is missing"
done

step "apt-get purge"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq unvarch &&
  DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -qq' >"$cache/purge.log" 2>&1 ||
  { cat "$cache/purge.log" >&2; fail "apt-get purge"; }
for f in /usr/bin/unvarch /usr/bin/vxstore /usr/share/bash-completion/completions/vxstore \
  /usr/share/man/man1/vxstore.1.gz /usr/share/doc/unvarch; do
  [[ -e $root$f || -L $root$f ]] && fail "$f is left after the purge"
done
# Brought in for the package only, its libraries leave with it.
for lib in "${libs[@]}"; do
  installed "$lib" && fail "$lib stays after the package's purge"
done

zips=("$dist"/unvarch-*-windows-x86_64.zip)
if [[ ${#zips[@]} -ne 1 || ! -f ${zips[0]} ]]; then
  fail "want one unvarch-*-windows-x86_64.zip in $dist; make package makes it"
fi
step "the Windows zip: $(basename "${zips[0]}")"
unzip -q "${zips[0]}" -d "$work/zip"
win=$work/zip/$(basename "${zips[0]}" .zip)
for f in unvarch.exe vxstore.exe README.txt COPYRIGHT.txt LICENSE.txt GPL-3.txt GCC-exception-3.1.txt; do
  [[ -s $win/$f ]] || fail "the zip lacks $f"
done
# Notepad before Windows 10 shows a text without "\r" as one line.
for f in README.txt COPYRIGHT.txt; do
  lf=$(tr -d '\r' <"$win/$f" | wc -l)
  crlf=$(grep -c $'\r$' "$win/$f" || true)
  [[ $lf -eq $crlf ]] || fail "$f has $((lf - crlf)) of $lf lines without CRLF"
done
grep -q 'completion powershell' "$win/README.txt" || fail "README.txt does not say how to load the completion"
cmp -s "$win/unvarch.exe" "$win/vxstore.exe" || fail "vxstore.exe is not unvarch.exe"
# Static: no MinGW runtime or library DLL to ship beside it.
dlls=$(x86_64-w64-mingw32-objdump -p "$win/unvarch.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
grep -Eq '^lib|pthread|lz4|isal|utf8proc' <<<"$dlls" && fail "unvarch.exe imports $(paste -sd' ' <<<"$dlls")"
if command -v wine >/dev/null; then
  export WINEDEBUG=-all WINEPREFIX=$(realpath -m "$pkg_build/wineprefix") WINEDLLOVERRIDES=mscoree,mshtml=
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wine "$win/vxstore.exe" list examples/sample.var >"$work/win.list" || fail "vxstore.exe list exits with $?"
  wineserver -k 2>/dev/null || true
  cmp "$work/want.list" "$work/win.list" || fail "vxstore.exe lists sample.var differently under wine"
fi

# Runs a program as PROGRAM... on the sample: lists it and extracts it into
# OUT, and compares both with the build's. The program sees the sample at
# SAMPLE and writes to DEST; OUT is where DEST is seen from here.
same_as_build() {  # what, sample, dest, out, program...
  local what=$1 sample=$2 dest=$3 out=$4
  shift 4
  "$@" list "$sample" >"$work/got.list" || fail "$what: list exits with $?"
  cmp "$work/want.list" "$work/got.list" || fail "$what lists sample.var differently"
  "$@" extract "$sample" -p "$dest" 2>/dev/null || fail "$what: extract exits with $?"
  diff <(tree "$work/want") <(tree "$out") || fail "$what: the extracted trees differ"
  diff -r --no-dereference "$work/want" "$out" || fail "$what: the extracted files differ"
}

arm_debs=("$dist"/unvarch_*_arm64.deb)
[[ ${#arm_debs[@]} -eq 1 && -f ${arm_debs[0]} ]] || fail "want one unvarch_*_arm64.deb in $dist"
arm_deb=${arm_debs[0]}
step "the arm64 .deb: $(basename "$arm_deb")"
[[ $(dpkg-deb -f "$arm_deb" Architecture) == arm64 ]] || fail "$(basename "$arm_deb") is not for arm64"
# The same files, and Depends on the same packages, as the amd64 one.
files() { dpkg-deb -c "$1" | awk '{ print $1, $6, $7, $8 }' | sort; }
diff <(files "$deb") <(files "$arm_deb") || fail "the arm64 .deb holds other files than the amd64 one"
dep_names() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort; }
diff <(dep_names "$deb") <(dep_names "$arm_deb") || fail "the arm64 .deb depends on other packages"
echo "  Depends: $(dpkg-deb -f "$arm_deb" Depends)"
# A root of the packages that Depends names, and theirs in turn, from the
# mirror; nothing else, so a library missing from Depends stops the loader.
arm_root=$work/arm-root
mkdir -p "$work/arm-debs" "$arm_root"
pkgs=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $(dep_names "$arm_deb" | sed 's/$/:arm64/') |
  sed -n 's/^\([a-z0-9][^ :<]*\):arm64$/\1:arm64/p; s/^\([a-z0-9][^ :<]*\)$/\1:arm64/p' | sort -u)
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
(cd "$work/arm-debs" && apt-get download -qq "${sandbox[@]}" $pkgs >/dev/null) || fail "apt-get download $pkgs"
for f in "$work"/arm-debs/*.deb "$arm_deb"; do dpkg-deb -x "$f" "$arm_root"; done
file -b "$arm_root/usr/bin/unvarch" | grep -q 'ARM aarch64' || fail "the arm64 .deb's unvarch is not an aarch64 program"
file -b "$arm_root/usr/bin/unvarch" | grep -q 'not stripped' && fail "the arm64 .deb's unvarch is not stripped"
[[ $(readlink "$arm_root/usr/bin/vxstore") == unvarch ]] || fail "the arm64 .deb's vxstore is not a link to unvarch"
out=$(qemu-aarch64 -L "$arm_root" "$arm_root/usr/bin/vxstore" --help) || fail "arm64 vxstore --help exits with $?"
[[ $out == *"Usage:"*"vxstore [command]"* ]] || fail "arm64 vxstore --help: $out"
same_as_build "the arm64 .deb's vxstore" examples/sample.var "$work/arm-out" "$work/arm-out" \
  qemu-aarch64 -L "$arm_root" "$arm_root/usr/bin/vxstore"

# The static tarballs: the same layout each, one program with no dynamic
# section and no interpreter.
for machine in x86_64 aarch64; do
  tars=("$dist"/unvarch-*-"$machine"-linux.tar.gz)
  [[ ${#tars[@]} -eq 1 && -f ${tars[0]} ]] || fail "want one unvarch-*-$machine-linux.tar.gz in $dist"
  step "the static tarball: $(basename "${tars[0]}")"
  top=$(basename "${tars[0]}" .tar.gz)
  [[ $(tar -tzf "${tars[0]}" | cut -d/ -f1 | sort -u) == "$top" ]] || fail "$(basename "${tars[0]}") is not all in $top/"
  tar -xzf "${tars[0]}" -C "$work"
  t=$work/$top
  for f in bin/unvarch share/man/man1/vxstore.1 share/bash-completion/completions/vxstore \
    share/zsh/site-functions/_vxstore share/fish/vendor_completions.d/vxstore.fish \
    share/doc/unvarch/README.md share/doc/unvarch/LICENSE share/doc/unvarch/copyright \
    share/doc/unvarch/GPL-3.txt share/doc/unvarch/LGPL-2.1.txt share/doc/unvarch/GCC-exception-3.1.txt; do
    [[ -s $t/$f ]] || fail "$(basename "${tars[0]}") lacks $f"
  done
  [[ $(readlink "$t/bin/vxstore") == unvarch ]] || fail "bin/vxstore is not a link to unvarch"
  [[ $(readlink "$t/share/man/man1/unvarch.1") == vxstore.1 ]] || fail "share/man/man1/unvarch.1 is not a link"
  want_machine=$([[ $machine == x86_64 ]] && echo 'X86-64' || echo 'AArch64')
  readelf -h "$t/bin/unvarch" | grep -q "Machine: *.*$want_machine" || fail "$top/bin/unvarch is not for $machine"
  readelf -l "$t/bin/unvarch" | grep -q INTERP && fail "$top/bin/unvarch asks for a dynamic loader"
  readelf -d "$t/bin/unvarch" | grep -q NEEDED && fail "$top/bin/unvarch needs shared libraries"
  file -b "$t/bin/unvarch" | grep -q 'not stripped' && fail "$top/bin/unvarch is not stripped"
  if [[ $machine == x86_64 ]]; then
    # The chroot is the tarball's own tree and the sample: no libc, no
    # loader, no /dev, no /proc.
    cp examples/sample.var "$t/sample.var"
    same_as_build "$top in an empty chroot" /sample.var /out "$t/out" "${sudo[@]}" chroot "$t" /bin/vxstore
  else
    # No -L and no QEMU_LD_PREFIX: nothing of an aarch64 system exists here.
    same_as_build "$top under qemu-aarch64" examples/sample.var "$work/$top-out" "$work/$top-out" \
      env -u QEMU_LD_PREFIX qemu-aarch64 "$t/bin/vxstore"
  fi
done

step "lintian"
# Errors fail; the rest is printed. lintian warns when run as root.
for d in "$deb" "$arm_deb"; do
  lint=(lintian --display-info "$d")
  if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
    cp "$d" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$d")"
    lint=(runuser -u nobody -- lintian --display-info "$work/$(basename "$d")")
  fi
  out=$("${lint[@]}" 2>&1) || true
  [[ -n $out ]] && echo "$out"
  grep -q '^E:' <<<"$out" && fail "lintian reports errors for $(basename "$d")"
done

step "ok: $(basename "$deb") installs, works and purges in a fresh $(. /etc/os-release && echo "$VERSION_CODENAME") root; the arm64 .deb, the static tarballs and the zip work"
