#!/usr/bin/env bash
# What `make install` and `make package` give: the programs, the manual pages
# and the examples, in their places, from the build directory given.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr > /dev/null
for f in bin/zembo bin/zembo-modemsim share/man/man1/zembo.1 share/man/man1/zembo-modemsim.1 \
         share/doc/zembo/zembo.cfg share/doc/zembo/DOOR.SYS share/doc/zembo/DORINFO1.DEF; do
  [[ -e $stage/root/usr/$f ]] || { echo "not installed: $f"; exit 1; }
done
if command -v man > /dev/null; then
  for page in zembo zembo-modemsim; do
    out=$(man -l "$stage/root/usr/share/man/man1/$page.1" 2>&1 > /dev/null) || { echo "$out"; exit 1; }
    [[ -z $out ]] || { echo "man -l $page.1: $out"; exit 1; }
  done
fi
set +e
"$stage/root/usr/bin/zembo" > "$stage/usage" 2>&1
status=$?
set -e
[[ $status == 1 ]] || { echo "installed zembo ended with $status"; exit 1; }
grep -q "Usage: ZEMBO dropfile configfile" "$stage/usage"
# The installed programs hold nothing of the test machine.
bash "$(dirname "$0")/../machine/product_symbols_test.sh" "$build/libzembo_machine_virtual.a" \
  "$build/tests/zembo_tests" "$stage/root/usr/bin/zembo" "$stage/root/usr/bin/zembo-modemsim"

# The Debian package holds the same files, and its zembo runs.
if command -v cpack > /dev/null && command -v dpkg-deb > /dev/null; then
  (cd "$stage" && cpack -G DEB --config "$(realpath "$build")/CPackConfig.cmake" > cpack.log 2>&1) ||
    { cat "$stage/cpack.log"; exit 1; }
  deb=$(ls "$stage"/*.deb)
  dpkg-deb -x "$deb" "$stage/deb"
  for f in bin/zembo bin/zembo-modemsim share/man/man1/zembo.1; do
    [[ -e $stage/deb/usr/$f ]] || { echo "not in the package: $f"; exit 1; }
  done
  set +e
  "$stage/deb/usr/bin/zembo" > /dev/null 2>&1
  status=$?
  set -e
  [[ $status == 1 ]] || { echo "packaged zembo ended with $status"; exit 1; }
fi
echo "install and package: all in place"
