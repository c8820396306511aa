#!/usr/bin/env bash
# --help and --version on the installed programs, as a sysop tries them:
# each alone on the command line answers on standard output, nothing on
# standard error, and ends with 0; --version names the program and the
# build's project version. What else each takes is its own tests' matter.
#   help_and_version_test.sh VERSION NAME=PROGRAM...
set -uo pipefail
version=${1:?usage: help_and_version_test.sh VERSION NAME=PROGRAM...}
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
fail() { echo "$*"; status=1; }
for named in "$@"; do
  name=${named%%=*} program=${named#*=}
  # option | what the first line of standard output must be (a pattern)
  while IFS='|' read -r option first; do
    code=0
    "$program" "$option" > "$out" 2> "$err" < /dev/null || code=$?
    ((code == 0)) || fail "$name $option ended with $code"
    [[ -s $err ]] && fail "$name $option wrote to standard error: $(head -n 3 "$err")"
    line=$(head -n 1 "$out")
    [[ $line == $first ]] || fail "$name $option: the first line is \"$line\", not $first"
  done <<TABLE
--version|$name $version
--help|[Uu]sage: $name *
TABLE
  # The help offers --version too.
  "$program" --help 2> /dev/null | grep -q -- --version || fail "$name --help does not mention --version"
done
((status == 0)) && echo "--help and --version answer on every program: $*"
exit "$status"
