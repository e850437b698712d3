#!/usr/bin/env bash
# The start and end of both Linux programs as a PC runs them, in a home folder
# of their own (private_home.sh):
#
#   startup_test.sh QDX-UPDATE CLI LIBRARY SAMPLE-WRITER
#
# The one-copy lock lies in the home folder of the password database, whatever
# XDG_STATE_HOME and HOME say; a lock that cannot be made ends the program
# (qdx-update 2, qdx-update-cli 7) with the lock file and the reason on
# standard error. A program started with standard input, output or error
# closed keeps its output out of the lock and the record. The explanation of a
# missing library names the program that shows it.
set -uo pipefail
terminal=$1 cli=$2 library=$3 sampleWriter=$4

fail() {
  echo "FAIL: $*"
  exit 1
}
home=${QDX_TEST_PRIVATE_HOME:-}
[ -n "$home" ] && [ "$(getent passwd "$(id -u)" | cut -d: -f6)" = "$home" ] ||
  fail "this test changes the home folder: run it through private_home.sh"
lock=$home/.local/state/qdx-update/qdx-update.lock

work=$(mktemp -d "${TMPDIR:-/tmp}/qdx-startup-test.XXXXXX")
watcher=
# A program left running by a failed check ends with the test.
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
records=$XDG_STATE_HOME/qdx-update/records
mkdir "$work/tool" "$work/bare" "$work/demo"
cp "$terminal" "$work/tool/qdx-update"
cp "$cli" "$work/tool/qdx-update-cli"
cp "$library" "$work/tool/libQDX140.so"
cp "$terminal" "$work/bare/qdx-update"
cp "$cli" "$work/bare/qdx-update-cli"
cp "$cli" "$work/bare/line-3-update"
"$sampleWriter" "$work/demo" >/dev/null || fail "no sample files"
cli=$work/tool/qdx-update-cli
terminal=$work/tool/qdx-update
cd "$work/demo" || exit 1

# expect CODE COMMAND...: runs it with standard output and error in out/err.
expect() {
  local code=$1
  shift
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  [ "$got" = "$code" ] || fail "$* ended with $got, not $code:
$(cat "$work/out" "$work/err")"
}

# ---- the lock's place: no variable moves it ----------------------------------------------------
# A console program watches the device; copies started with another records
# folder, another HOME or no environment at all still find its lock.
mkdir "$work/a" "$work/b"
XDG_STATE_HOME=$work/a HOME=$work/a "$cli" watch >"$work/watch.out" 2>/dev/null &
watcher=$!
for _ in $(seq 100); do
  grep -q "USB Interface: Ready" "$work/watch.out" && break
  sleep 0.1
done
grep -q "USB Interface: Ready" "$work/watch.out" || fail "watch shows no link: $(cat "$work/watch.out")"
[ "$(cat "$lock" 2>/dev/null)" = "$watcher" ] || fail "$lock does not hold the watcher's process id"
refusal="QDX-Update already runs (process $watcher); only one may use the device."
expect 7 env XDG_STATE_HOME="$work/b" HOME="$work/b" "$cli" info
[ "$(cat "$work/err")" = "$refusal" ] || fail "another XDG_STATE_HOME: $(cat "$work/err")"
expect 7 env -i "$cli" info
[ "$(cat "$work/err")" = "$refusal" ] || fail "no environment: $(cat "$work/err")"
expect 2 env XDG_STATE_HOME="$work/b" HOME="$work/b" TERM=xterm "$terminal"
[ "$(cat "$work/err")" = "$refusal" ] || fail "the terminal tool: $(cat "$work/err")"
[ -e "$work/a/qdx-update" ] || [ -e "$work/b/qdx-update" ] && fail "a lock or record beside the records folders"
kill -INT "$watcher"
wait "$watcher"
watcher=

# ---- a lock that cannot be made ends the program -----------------------------------------------
# (Tests run as root, whom no permission stops: the lock's place is blocked
# by a folder where the file belongs, or a file where a folder belongs.)
while read -r blocked reason; do
  rm -rf "$home/.local" "$XDG_STATE_HOME"
  case $blocked in
    lock-is-a-folder) mkdir -p "$lock" ;;
    parent-is-a-file) mkdir "$home/.local" && : >"$home/.local/state" ;;
  esac
  said="QDX-Update cannot take its lock $lock ($reason); without it another copy could use the device at the same time."
  expect 7 "$cli" update
  [ "$(cat "$work/err")" = "$said" ] || fail "$blocked: qdx-update-cli said: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$blocked: qdx-update-cli wrote: $(cat "$work/out")"
  expect 7 "$cli" --json info
  [ "$(cat "$work/out")" = '{"event":"end","result":"no lock","exit":7,"duration":0.000,"record":""}' ] ||
    fail "$blocked: the JSON end: $(cat "$work/out")"
  expect 2 env TERM=xterm "$terminal"
  [ "$(cat "$work/err")" = "$said" ] || fail "$blocked: qdx-update said: $(cat "$work/err")"
  [ -e "$records" ] && fail "$blocked: a program ran without its lock"
  # Checking the files takes no lock.
  expect 0 "$cli" check
done <<CASES
lock-is-a-folder Is a directory
parent-is-a-file the folder $home/.local/state cannot be created: Not a directory
CASES
rm -rf "$home/.local"

# ---- closed standard streams -------------------------------------------------------------------
# Each closed descriptor is /dev/null for the program: the lock keeps exactly
# the process id, and the record only its own lines.
while read -r closed; do
  rm -rf "$XDG_STATE_HOME"
  eval "QDX140_SIM=latency:20,reboot:200,drain:5000 \"\$cli\" update >\"\$work/out\" 2>\"\$work/err\" $closed &"
  pid=$!
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "update $closed: exit $code"
  [ "$(cat "$lock")" = "$pid" ] && [ "$(wc -c <"$lock")" = $((${#pid} + 1)) ] ||
    fail "update $closed: the lock holds: $(cat -v "$lock")"
  record=$(ls "$records"/[0-9]*.txt) || fail "update $closed: no record"
  grep -qx "Result: OK" "$record" || fail "update $closed: the record's result: $(tail -3 "$record")"
  grep -qE "^Record: |^QDX-Update OK" "$record" && fail "update $closed: output in the record: $(cat "$record")"
done <<'CASES'
1>&-
2>&-
1>&- 2>&-
0<&- 1>&- 2>&-
CASES
# The terminal tool says it needs a terminal, on a standard error it was not given.
"$terminal" >"$work/out" 2>&- &
pid=$!
wait "$pid"
code=$?
[ "$code" = 1 ] || fail "qdx-update 2>&-: exit $code"
[ "$(cat "$lock")" = "$pid" ] && [ "$(wc -c <"$lock")" = $((${#pid} + 1)) ] ||
  fail "qdx-update 2>&-: the lock holds: $(cat -v "$lock")"

# ---- the library's explanation names the program -----------------------------------------------
# The terminal tool takes no command; it binds the library before it looks
# for a terminal.
while read -r program code command; do
  expect "$code" "$work/bare/$program" $command
  grep -qF "It was looked for in $work/bare, the folder of $program, and only there. Put libQDX140.so beside $program." "$work/err" ||
    fail "$program: $(cat "$work/err")"
done <<'CASES'
qdx-update-cli 4 update
qdx-update 2
line-3-update 4 info
CASES

echo "PASS: the programs' start and end"
