#!/usr/bin/env bash
# The README's line for `make test` installs every Debian package the tests
# use (tests/debian-packages), so a developer who follows it skips nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
line=$(grep -m 1 'apt-get install .*libgtest-dev' "$here/../README.md") || { echo "README: no apt-get line for make test"; exit 1; }
missing=()
for p in $(grep -v '^#' "$here/debian-packages"); do
  [[ " $line " == *" $p "* ]] || missing+=("$p")
done
((${#missing[@]} == 0)) || { echo "README's apt-get line for make test lacks: ${missing[*]}"; exit 1; }
echo "README names every package the tests use"
