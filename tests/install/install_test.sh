#!/usr/bin/env bash
# What `make install` and `make package` give, from the build directory
# given: the programs, the manual pages (gzip'd), the examples, the copyright
# and the Debian changelog in their places; and a Debian package of the same
# files whose binaries carry no debug symbols, whose control fields are
# filled in, and of which lintian reports no error.
set -euo pipefail
build=$(realpath "$1")
source "$(dirname "$0")/../skip.sh"
need_program man man-db
need_program dpkg-deb dpkg
need_program dpkg-shlibdeps dpkg-dev
need_program lintian lintian
need_program readelf binutils
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "$*"; exit 1; }

# The modem-line rig's preload library, in the package's library directory.
preload=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")/zembo/rig/libzembo_modem_lines.so

# check_tree ROOT WHAT: the installed files under ROOT/usr, a zembo that
# runs, and a zembo-modemsim --door-tty that names the installed preload.
check_tree() {
  local root=$1/usr what=$2 f page out status
  for f in bin/zembo bin/zembo-modemsim bin/zembo-console bin/zembo-report "$preload" share/man/man1/zembo.1.gz \
           share/man/man1/zembo-modemsim.1.gz share/man/man1/zembo-console.1.gz share/man/man1/zembo-report.1.gz \
           share/doc/zembo/zembo.cfg share/doc/zembo/DOOR.SYS share/doc/zembo/DORINFO1.DEF \
           share/doc/zembo/copyright share/doc/zembo/changelog.Debian.gz; do
    [[ -e $root/$f ]] || fail "$what: $f is missing"
  done
  for page in zembo zembo-modemsim zembo-console zembo-report; do
    out=$(man -l "$root/share/man/man1/$page.1.gz" 2>&1 > /dev/null) || fail "$out"
    [[ -z $out ]] || fail "$what: man -l $page.1.gz: $out"
  done
  status=0
  "$root/bin/zembo" > "$stage/usage" 2>&1 || status=$?
  [[ $status == 1 ]] || fail "$what: zembo without arguments ended with $status"
  grep -q "Usage: ZEMBO dropfile configfile" "$stage/usage" || fail "$what: zembo printed no usage line"
  "$root/bin/zembo-report" --version | grep -q "^zembo-report " || fail "$what: zembo-report --version"
  # Its start-up lines, then SIGTERM ends it (no door comes).
  out=$(timeout -s TERM 2 "$root/bin/zembo-modemsim" --door-tty 2>&1) || true
  [[ $out == *"preload $(realpath "$root/$preload")"* ]] ||
    fail "$what: zembo-modemsim --door-tty does not name $preload:"$'\n'"$out"
}

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr > /dev/null
check_tree "$stage/root" "make install"
# The installed programs hold nothing of the test machine.
bash "$(dirname "$0")/../machine/product_symbols_test.sh" "$build/libzembo_machine_virtual.a" \
  "$build/tests/zembo_tests" "$stage/root/usr/bin/zembo" "$stage/root/usr/bin/zembo-modemsim" \
  "$stage/root/usr/bin/zembo-console" "$stage/root/usr/bin/zembo-report"

(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log 2>&1) || { cat "$stage/cpack.log"; exit 1; }
deb=$(ls "$stage"/*.deb)
dpkg-deb -x "$deb" "$stage/deb"
check_tree "$stage/deb" "the package"
for f in bin/zembo bin/zembo-modemsim bin/zembo-console bin/zembo-report "$preload"; do
  ! readelf -S "$stage/deb/usr/$f" | grep -q -E '\.debug_|\.symtab' || fail "the package's $f is not stripped"
done
maintainer=$(sed -n 's/^ZEMBO_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
# zembo-report reads gzip'd logs through zlib, which the package depends on.
[[ $(dpkg-deb -f "$deb" Depends) == *zlib1g* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
# The terminfo library is loaded by name for the sysop's terminal, not
# linked, so the package names it itself.
[[ $(dpkg-deb -f "$deb" Depends) == *libtinfo* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
(($(dpkg-deb -f "$deb" Description | wc -l) > 2)) || fail "no extended description"
zcat "$stage/deb/usr/share/doc/zembo/changelog.Debian.gz" | head -n 1 | grep -q "^zembo ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog's first entry is not this version"

# Errors fail the test; warnings and notes are shown.
report=$(lintian --fail-on error --info "$deb" 2>&1) || fail "lintian found errors:"$'\n'"$report"
grep -v 'running with root privileges' <<<"$report" || true
echo "install and package: all in place, lintian reports no error"
