#!/usr/bin/env bash
# The test suite on a live board's machine: sixteen doors waiting at their
# menus as a board's nodes do (the machine's own console directory
# /run/zembo, the default UUCP lock directory, the call log to the system
# log), a system log daemon running, and the suite run twice at once from
# two build directories. Every test must keep to its own directories, ports
# and devices, so both runs pass and the sixteen doors are still waiting at
# the end, untouched.
#   tests/live_board.sh BUILD_A BUILD_B [JOBS]
#   tests/live_board.sh --ci CLONE_A CLONE_B
# Both builds must be configured with the tests (GoogleTest); the doors are
# BUILD_A's programs. With --ci each of two fresh clones of the project runs
# what CI runs, `CI=true bash .ci/run`, and the doors are this tree's own
# programs, built first in a directory of the run's. Run as root, as a
# sysop's nodes run as a user of their own: the doors take the machine's
# real /run/zembo and /run/lock. It needs rsyslog (tests/debian-packages),
# and starts rsyslogd when no system log daemon listens on /dev/log.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: tests/live_board.sh BUILD_A BUILD_B [JOBS] | --ci CLONE_A CLONE_B"
ci=false
if [[ ${1:-} == --ci ]]; then
  ci=true
  shift
fi
a=$(realpath "${1:?$usage}")
b=$(realpath "${2:?$usage}")
jobs=${3:-$(nproc)}
nodes=16
work=$(mktemp -d "${TMPDIR:-/tmp}/zembo-live-board.XXXXXX")
if $ci; then
  for clone in "$a" "$b"; do
    [[ -f $clone/.ci/run ]] || { echo "live board: $clone is not a clone of the project" >&2; exit 2; }
  done
  doors_build=$work/doors-build
  { cmake -S "$here/.." -B "$doors_build" -DZEMBO_TESTS=OFF > /dev/null &&
      cmake --build "$doors_build" -j"$jobs" --target zembo_programs zembo-board > /dev/null; } ||
    { echo "live board: the doors' programs did not build" >&2; exit 2; }
else
  doors_build=$a
  for build in "$a" "$b"; do
    [[ -e $build/tests/CTestTestfile.cmake ]] || { echo "live board: $build has no tests (GoogleTest)" >&2; exit 2; }
  done
fi
for f in zembo tools/zembo-modemsim tools/zembo-board rig/libzembo_modem_lines.so; do
  [[ -e $doors_build/$f ]] || { echo "live board: $doors_build/$f is missing (build it first)" >&2; exit 2; }
done
command -v rsyslogd > /dev/null || { echo "live board: rsyslogd is missing (Debian package rsyslog)" >&2; exit 2; }

pids=()
planted=()
syslog_pid=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
  [[ -n $syslog_pid ]] && kill "$syslog_pid" 2> /dev/null
  local f
  for f in "${planted[@]}"; do rm -f "$f"; done
  rm -rf "$work"
}
trap cleanup EXIT

# The system log: the machine's own daemon when one serves /dev/log, else an
# rsyslogd of this run's, stopped at the end.
if ! python3 -c 'import socket; s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.connect("/dev/log")' 2> /dev/null; then
  rsyslogd -i "$work/rsyslogd.pid" || { echo "live board: rsyslogd did not start" >&2; exit 2; }
  for _ in $(seq 50); do [[ -s $work/rsyslogd.pid ]] && break; sleep 0.1; done
  syslog_pid=$(cat "$work/rsyslogd.pid")
  echo "live board: started rsyslogd ($syslog_pid)"
fi

# announced FILE WORD: the value zembo-modemsim printed after WORD in FILE,
# waited for up to ten seconds.
announced() {
  local value
  for _ in $(seq 100); do
    value=$(awk -v w="$2" '$1 == w { print $2 }' "$1")
    [[ -n $value ]] && { echo "$value"; return 0; }
    sleep 0.1
  done
  return 1
}

# Each node: its board, a simulated line on a pseudo-terminal with modem
# lines (the modem-line rig), a caller on line whom nobody plays, so the door
# waits at its menu, and the door with the machine's defaults for its console
# directory, lock directory and log.
doors=()
for node in $(seq "$nodes"); do
  dir=$work/node$node
  mkdir -p "$dir"
  "$doors_build/tools/zembo-board" "$dir" "title=Live board" "node_number=$node" DOOR.SYS zembo.cfg > /dev/null
  "$doors_build/tools/zembo-modemsim" --door-tty --caller-port 0 > "$dir/line" 2> "$dir/line.err" &
  pids+=($!)
  tty=$(announced "$dir/line" door-tty) && lines=$(announced "$dir/line" modem-lines) ||
    { echo "live board: node $node's line did not start" >&2; cat "$dir/line.err" >&2; exit 2; }
  (cd "$dir" && exec env -u ZEMBO_CONSOLE_DIR -u ZEMBO_LOCK_DIR -u XDG_RUNTIME_DIR -u ZEMBO_CONSOLE_GROUP \
     ZEMBO_LOG=syslog LD_PRELOAD="$doors_build/rig/libzembo_modem_lines.so" ZEMBO_RIG_TTY="$tty" ZEMBO_RIG_LINES="$lines" \
     ZEMBO_COM1="$tty" "$doors_build/zembo" DOOR.SYS zembo.cfg < /dev/null > "$dir/console" 2>&1) &
  doors+=($!)
  pids+=($!)
done
at_menu() { grep -q 'D) Call' "$1/console"; }
for node in $(seq "$nodes"); do
  for _ in $(seq 100); do at_menu "$work/node$node" && break; sleep 0.1; done
  at_menu "$work/node$node" || { echo "live board: node $node is not at its menu" >&2; cat "$work/node$node/console" >&2; exit 2; }
done

# What a busy board's machine also holds: doors killed outright (their
# node1-PID.sock beside the live node1.sock, and their UUCP locks, left
# behind), and lock files other users planted: a stale one and a link.
for node in 1 2; do
  dir=$work/killed$node
  mkdir -p "$dir"
  "$doors_build/tools/zembo-board" "$dir" "title=Live board" "node_number=$node" DOOR.SYS zembo.cfg > /dev/null
  "$doors_build/tools/zembo-modemsim" --door-tty --caller-port 0 > "$dir/line" 2> /dev/null &
  sim=$!
  tty=$(announced "$dir/line" door-tty) && lines=$(announced "$dir/line" modem-lines) || exit 2
  (cd "$dir" && exec env -u ZEMBO_CONSOLE_DIR -u ZEMBO_LOCK_DIR -u XDG_RUNTIME_DIR ZEMBO_LOG=syslog \
     LD_PRELOAD="$doors_build/rig/libzembo_modem_lines.so" ZEMBO_RIG_TTY="$tty" ZEMBO_RIG_LINES="$lines" \
     ZEMBO_COM1="$tty" "$doors_build/zembo" DOOR.SYS zembo.cfg < /dev/null > "$dir/console" 2>&1) &
  door=$!
  for _ in $(seq 100); do at_menu "$dir" && break; sleep 0.1; done
  kill -KILL "$door"
  wait "$door" 2> /dev/null
  kill "$sim"
  wait "$sim" 2> /dev/null
  device=${tty#/dev/}
  planted+=("/run/zembo/node$node-$door.sock" "/run/lock/LCK..${device//\//_}")
done
# A lock whose owner is gone, and a link where a lock belongs.
if [[ ! -e /run/lock/LCK..ttyS0 && ! -L /run/lock/LCK..ttyS0 ]]; then
  printf '%10d\n' 999999 > /run/lock/LCK..ttyS0
  planted+=(/run/lock/LCK..ttyS0)
fi
if [[ ! -e /run/lock/LCK..ttyS1 && ! -L /run/lock/LCK..ttyS1 ]]; then
  ln -s "$work/victim" /run/lock/LCK..ttyS1
  planted+=(/run/lock/LCK..ttyS1)
fi
echo "live board: $nodes doors wait at their menus; /run/zembo holds: $(cd /run/zembo && echo *)"
echo "live board: locks in /run/lock: $(cd /run/lock && echo LCK* 2> /dev/null)"
echo "live board: left behind and planted: ${planted[*]}"

# The suite twice at once, as under CI.
suite() {
  if $ci; then
    (cd "$1" && CI=true exec bash .ci/run < /dev/null)
  else
    CI=true "$here/run" "$1" "$jobs"
  fi
}
suite "$a" > "$work/suite-a.log" 2>&1 &
suite_a=$!
suite "$b" > "$work/suite-b.log" 2>&1 &
suite_b=$!
status=0
wait "$suite_a" || status=1
wait "$suite_b" || status=1
for run in a b; do
  echo "== suite $run:"
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*|^tests: |^ci: |^== .* FAILED' "$work/suite-$run.log"
  cp "$work/suite-$run.log" "${TMPDIR:-/tmp}/zembo-live-board-suite-$run.log"
done
echo "live board: the suites' whole logs are in ${TMPDIR:-/tmp}/zembo-live-board-suite-{a,b}.log"

# The sixteen doors are still waiting, each at its menu with its socket.
for node in $(seq "$nodes"); do
  pid=${doors[node - 1]}
  kill -0 "$pid" 2> /dev/null || { echo "live board: node $node's door ended during the suites"; status=1; continue; }
  [[ -S /run/zembo/node$node.sock ]] || { echo "live board: node $node's socket is gone"; status=1; }
done
echo "live board: $( ((status == 0)) && echo "both suites passed beside $nodes doors" || echo FAILED)"
exit "$status"
