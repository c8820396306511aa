#!/usr/bin/env bash
# The machine seam holds in the source: the kit and the verifier reach the
# machine only through its free routines (no header of either machine, no
# part table, no system header, no file descriptor of a MachineFile); the
# common machine code includes neither machine; the Linux machine nothing
# of the virtual one.
#   seam_test.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: seam_test.sh SOURCE_DIR}" || exit 1
status=0

# Prints the matches of pattern in the files and fails when there are any.
forbid() {
  local what=$1 pattern=$2
  shift 2
  local found
  found=$(grep -nE "$pattern" "$@" 2> /dev/null)
  if [[ -n $found ]]; then
    echo "$what:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
}

mapfile -t kit < <(find doorkit verifier -name '*.cpp' -o -name '*.h')
mapfile -t common < <(find machine -maxdepth 1 -name '*.cpp' -o -maxdepth 1 -name '*.h')
mapfile -t linux < <(find machine/linux -name '*.cpp' -o -name '*.h')
for set in kit common linux; do
  declare -n files=$set
  [[ ${#files[@]} -gt 3 ]] || { echo "too few $set sources found under $PWD"; exit 1; }
done

forbid "the kit includes a machine's own header" \
  '#include "machine/(linux|virtual)/|#include "machine/(parts|host_files)\.h"' "${kit[@]}"
forbid "the kit includes a system header (the kit never calls the operating system)" \
  '#include <[^>]*(/|\.h>)' "${kit[@]}"
forbid "the kit reads a MachineFile's descriptor (files_is_open says whether it is open)" \
  '(\.|->)fd\b' "${kit[@]}"
forbid "the common machine code includes one of the machines" \
  '#include "machine/(linux|virtual)/' "${common[@]}"
forbid "the common machine code includes a system header" '#include <[^>]*(/|\.h>)' "${common[@]}"
forbid "the Linux machine includes the virtual one" '#include "machine/virtual/' "${linux[@]}"

[[ $status == 0 ]] && echo "the seam holds: ${#kit[@]} kit, ${#common[@]} common and ${#linux[@]} Linux sources"
exit $status
