#!/usr/bin/env bash
# Installs the .deb of DIST into a fresh Debian root (debootstrap minbase,
# from the mirror the machine uses, plus man-db and bash-completion as a
# user's machine has them), checks the installed program against the one
# PKG_BUILD built, and purges it. Then the Windows .zip: its files, and its
# vxstore.exe listing the sample under wine. apt resolves the Depends from the mirror,
# so a missing one shows. The base root is cached in PKG_BUILD/test-root;
# every run copies it afresh. Needs root (chroot).
#
#   bash scripts/package-test.sh DIST PKG_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$1 pkg_build=$2
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

debs=("$dist"/unvarch_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "want one unvarch_*.deb in $dist; make package makes it" >&2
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
for f in unvarch.exe vxstore.exe README.txt COPYRIGHT.txt; do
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

step "lintian"
# Errors fail; the rest is printed. lintian warns when run as root.
lint=(lintian --display-info "$deb")
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
  cp "$deb" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$deb")"
  lint=(runuser -u nobody -- lintian --display-info "$work/$(basename "$deb")")
fi
out=$("${lint[@]}" 2>&1) || true
[[ -n $out ]] && echo "$out"
grep -q '^E:' <<<"$out" && fail "lintian reports errors"

step "ok: $(basename "$deb") installs, works and purges in a fresh $(. /etc/os-release && echo "$VERSION_CODENAME") root"
