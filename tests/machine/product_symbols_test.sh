#!/usr/bin/env bash
# The installed programs hold nothing of the test machine: no symbol that
# the virtual machine's library defines is in them.
#   product_symbols_test.sh VIRTUAL_LIBRARY CONTROL PROGRAM...
# CONTROL is a program that links the virtual machine (the test binary): it
# must show every symbol, so a method that finds nothing cannot pass. Each
# PROGRAM must still have a symbol table (main in it), so a stripped one
# cannot pass either.
set -euo pipefail
library=$1 control=$2
shift 2
command -v nm > /dev/null || { echo "nm is not installed (binutils)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Strong definitions only: inline and template code (weak symbols) may be
# shared with the rest of the program by right.
nm --defined-only -g "$library" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u > "$work/virtual"
count=$(wc -l < "$work/virtual")
[[ $count -gt 20 ]] || { echo "only $count symbols found in $library"; exit 1; }

defined() { nm --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort -u; }

defined "$control" > "$work/control"
missing=$(comm -23 "$work/virtual" "$work/control" | head -5)
[[ -z $missing ]] || { echo "the control program $control lacks virtual symbols:"; echo "$missing"; exit 1; }

status=0
for program in "$@"; do
  defined "$program" > "$work/program"
  if ! grep -qx 'main' "$work/program"; then
    echo "$program has no symbol table to check"
    status=1
    continue
  fi
  found=$(comm -12 "$work/virtual" "$work/program")
  if [[ -n $found ]]; then
    echo "$program holds virtual-machine symbols:"
    echo "$found" | c++filt | sed 's/^/  /'
    status=1
  else
    echo "$program: none of the $count virtual-machine symbols"
  fi
done
exit $status
