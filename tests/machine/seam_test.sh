#!/usr/bin/env bash
# The machine seam holds in the source: the kit and the verifier reach the
# machine only through its free routines (no header of either machine, no
# part table, no system header, no signals, no file descriptor of a
# MachineFile); the common machine code includes neither machine; the Linux
# machine nothing of the virtual one, and it is kept by part, one folder
# each, whose own shared header stays inside its folder; zembo-console uses
# only its console socket and terminal parts.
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
forbid "the kit takes signals in (the machine tells why the process ends)" \
  '#include <c?signal' "${kit[@]}"
forbid "a file outside the Linux files part includes its own header" \
  '#include "machine/linux/files/files_linux\.h"' "${kit[@]}" "${common[@]}" \
  $(find machine/linux -name '*.cpp' -o -name '*.h' | grep -v '^machine/linux/files/')
forbid "the kit reads a MachineFile's descriptor (files_is_open says whether it is open)" \
  '(\.|->)fd\b' "${kit[@]}"
forbid "the common machine code includes one of the machines" \
  '#include "machine/(linux|virtual)/' "${common[@]}"
forbid "the common machine code includes a system header" '#include <[^>]*(/|\.h>)' "${common[@]}"
forbid "the Linux machine includes the virtual one" '#include "machine/virtual/' "${linux[@]}"

# Prints what was found and fails when it is not empty.
forbid_found() {
  local what=$1 found=$2
  if [[ -n $found ]]; then
    echo "$what:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
}

# Every part of the Linux machine is a folder of its own that says what it
# owns; beside the folders lies only the part table.
for part in machine/linux/*/; do
  [[ -f ${part}README.md ]] || forbid_found "a part of the Linux machine without a README.md" "$part"
done
forbid_found "a source of the Linux machine outside its parts' folders" \
  "$(find machine/linux -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) ! -name linux_parts.h)"

# zembo-console is a client of the console socket and the terminal, and of
# nothing else of the door's machine; the headers it shares keep it that way
# (they include only each other and the common console and keyboard).
machine_includes() {
  grep -nE '#include "machine/' "$@" 2> /dev/null | grep -vE '#include "machine/linux/(console|terminal)/'
}
forbid_found "zembo-console includes a part of the door's machine other than console/ and terminal/" \
  "$(machine_includes tools/zembo_console.cpp tools/console_doors.* tools/console_attach.*)"
forbid_found "a header zembo-console shares includes another part of the door's machine" \
  "$(machine_includes machine/linux/console/*.h machine/linux/terminal/*.h |
       grep -vE '#include "machine/(console|keyboard)\.h"')"

[[ $status == 0 ]] && echo "the seam holds: ${#kit[@]} kit, ${#common[@]} common and ${#linux[@]} Linux sources"
exit $status
