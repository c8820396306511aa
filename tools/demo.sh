#!/usr/bin/env bash
# A whole call-back on the simulated modem line, watched as the sysop sees it.
#   tools/demo.sh BUILD_DIR              the scripted caller does everything
#   tools/demo.sh BUILD_DIR interactive  you are the caller: telnet to the port shown,
#                                        or a terminal program on the caller's modem
set -euo pipefail

build=${1:-build}
mode=${2:-scripted}
zembo="$build/zembo"
modemsim="$build/tools/zembo-modemsim"
board_tool="$build/tools/zembo-board"
for program in "$zembo" "$modemsim" "$board_tool"; do
  [[ -x $program ]] || { echo "demo: $program is not built" >&2; exit 2; }
done
zembo=$(realpath "$zembo")
modemsim=$(realpath "$modemsim")

board=$(mktemp -d "${TMPDIR:-/tmp}/zembo-demo.XXXXXX")
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$board"
}
trap cleanup EXIT

# The board: a DOOR.SYS for John Smith, a remote caller on COM1 at 2400 bps,
# and the verifier's configuration (validated level 20, call-back level 10,
# area 416).
"$board_tool" "$board" "title=Demo board" DOOR.SYS zembo.cfg > /dev/null
cp "$board/DOOR.SYS" "$board/DOOR.SYS.before"

ports="$board/ports"
: > "$ports"  # there before the line is started, so the first look finds it even empty
if [[ $mode == interactive ]]; then
  "$modemsim" --door-port 0 --caller-port 0 --caller-tty > "$ports" &
else
  "$modemsim" --door-port 0 --caller-name "John Smith" --menu-keys DYY --answer-delay 2000 > "$ports" &
fi
sim_pid=$!
door_port=
caller_port=
caller_tty=
for _ in $(seq 100); do
  door_port=$(awk '/^door-port /{print $2}' "$ports")
  caller_port=$(awk '/^caller-port /{print $2}' "$ports")
  caller_tty=$(awk '/^caller-tty /{print $2}' "$ports")
  [[ -n $door_port && ( $mode != interactive || ( -n $caller_port && -n $caller_tty ) ) ]] && break
  sleep 0.1
done
[[ -n $door_port ]] || { echo "demo: the simulated line did not start" >&2; exit 2; }

if [[ $mode == interactive ]]; then
  echo "You are the caller. In a second terminal, either reach his terminal:"
  echo
  echo "    telnet 127.0.0.1 $caller_port"
  echo
  echo "or be at his own modem with a terminal program (its line is already connected):"
  echo
  echo "    minicom -o -D $caller_tty        or    picocom $caller_tty"
  echo
  echo "Wait until you are connected, then press Enter here to start the door."
  echo "Pick D, answer Y twice; type ATA and Enter when you see RING; then your name: John Smith."
  read -r _
else
  echo "A scripted caller, John Smith, is on line; the door is about to start."
  sleep 2
fi

status=0
(cd "$board" && ZEMBO_COM1="rfc2217://127.0.0.1:$door_port" ZEMBO_LOG="$board/zembo.log" \
   "$zembo" DOOR.SYS zembo.cfg) || status=$?

echo
echo "zembo ended with status $status."
echo
echo "DOOR.SYS, the lines that changed:"
paste -d '\t' <(tr -d '\r' < "$board/DOOR.SYS.before") <(tr -d '\r' < "$board/DOOR.SYS") |
  awk -F '\t' '$1 != $2 { printf "  line %2d: %s  ->  %s\n", NR, $1, $2 }'
echo
if [[ -f $board/ZEMBO.VAL ]]; then
  echo "ZEMBO.VAL:"
  sed 's/^/  /' "$board/ZEMBO.VAL" | tr -d '\r'
else
  echo "ZEMBO.VAL was not written."
fi
if [[ -f $board/zembo.log ]]; then
  echo
  echo "The call's record (ZEMBO_LOG; the system log when it is unset):"
  fold -s -w 78 "$board/zembo.log" | sed 's/^/  /'
fi
exit "$status"
