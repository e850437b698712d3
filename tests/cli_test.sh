#!/usr/bin/env bash
# The console program as a script runs it, on the real 50 ms clock with the
# simulated libQDX140.so beside it:
#
#   cli_test.sh CLI LIBRARY SAMPLE-WRITER
#
# usage and --help, a usage error of a --json run (its end event), no library
# (exit 4 with the loader's explanation), check,
# a missing file (exit 6, no record), a complete update (--json: the last line
# is the end event with exit 0 and the record), --folder, no device within
# --wait (exit 5), colour and the progress line on a terminal, and SIGINT
# while a stage runs: the stage ends, then exit 3 with the line that says what
# the device is left as; a second SIGINT quits at once, a repeated SIGHUP
# never does; a second copy beside a running one (exit 7).
set -uo pipefail
cli=$1 library=$2 sampleWriter=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/qdx-cli-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
export XDG_STATE_HOME=$work/state
records=$XDG_STATE_HOME/qdx-update/records
unset NO_COLOR

mkdir "$work/tool" "$work/bare" "$work/demo"
cp "$cli" "$work/tool/qdx-update-cli"
cp "$library" "$work/tool/libQDX140.so"
cp "$cli" "$work/bare/qdx-update-cli"
"$sampleWriter" "$work/demo" >/dev/null || fail "no sample files"
tool=$work/tool/qdx-update-cli
cd "$work/demo" || exit 1

# expect CODE COMMAND...: runs it with standard output and error in out/err.
expect() {
  local code=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" = "$code" ] || fail "$* ended with $got, not $code:
$(cat "$work/out" "$work/err")"
}

# ---- the command line ----------------------------------------------------------------------
expect 2 "$tool"
grep -q "^usage: qdx-update-cli" "$work/err" || fail "no usage on stderr"
expect 2 "$tool" flash
expect 2 "$tool" update --wait 0
expect 0 "$tool" -h
for code in 0 1 2 3 4 5 6 7; do
  grep -q "^  $code  " "$work/out" || fail "--help does not list exit code $code"
done
expect 0 "$tool" --version
grep -qx "QDX-Update [0-9.]*" "$work/out" || fail "--version: $(cat "$work/out")"
# A script that asked for JSON reads the end from standard output, also when
# the command line is refused, and wherever its --json stands; without --json
# standard output stays empty.
usage_end='{"event":"end","result":"usage","exit":2,"duration":0.000,"record":""}'
while read -r -a arguments; do
  expect 2 "$tool" "${arguments[@]}"
  grep -q "^usage: qdx-update-cli" "$work/err" || fail "${arguments[*]}: no usage on stderr"
  [ "$(cat "$work/out")" = "$usage_end" ] || fail "${arguments[*]}: the JSON end: $(cat "$work/out")"
done <<ARGUMENTS
--json
--json flash
flash --json
update --wait 0 --json
info --repeat --json
ARGUMENTS
expect 2 "$tool" --json --folder "$work/none" update
[ "$(cat "$work/out")" = "$usage_end" ] || fail "--folder: the JSON end: $(cat "$work/out")"
grep -q "cannot use the folder" "$work/err" || fail "--folder: $(cat "$work/err")"
expect 2 "$tool" flash
[ -s "$work/out" ] && fail "a usage error without --json wrote on stdout: $(cat "$work/out")"

# ---- no library beside the program -----------------------------------------------------------
expect 4 "$work/bare/qdx-update-cli" update
grep -q "^QDX-Update: .*libQDX140.so" "$work/err" || fail "no explanation: $(cat "$work/err")"
expect 4 "$work/bare/qdx-update-cli" --json info
tail -1 "$work/out" | grep -q '"event":"end","result":"no library","exit":4' ||
  fail "no JSON end without a library: $(cat "$work/out")"
# Checking the files needs no library.
expect 0 "$work/bare/qdx-update-cli" check
[ "$(wc -l <"$work/out")" = 4 ] || fail "check: $(cat "$work/out")"

# ---- a missing file: found before any device call ------------------------------------------
mkdir "$work/three"
cp "$work/demo"/QDX140-BL0602.Bic "$work/demo"/QDX140-FW2500.Bic "$work/demo"/QDX140-IP0005.Bic "$work/three/"
expect 6 "$tool" --folder "$work/three" update
[ "$(cat "$work/out")" = "File not found: QDX140-GA0010.Bic" ] || fail "missing file: $(cat "$work/out")"
[ -d "$records" ] && fail "a missing file left a record"

# ---- a complete update, as JSON, from another folder ------------------------------------------
cd "$work" || exit 1
QDX140_SIM=old-bootloader,latency:20,reboot:200,drain:5000 expect 0 "$tool" --json --folder "$work/demo" update
last=$(tail -1 "$work/out")
record=$(ls "$records"/*.txt 2>/dev/null | head -1)
[ -n "$record" ] || fail "no record"
[[ $last == '{"event":"end","result":"OK","exit":0,"duration":'*',"record":"'"$record"'"}' ]] ||
  fail "the last line: $last"
grep -c '"event":"log"' "$work/out" | grep -qx 19 || fail "19 log events: $(cat "$work/out")"
grep -qx "Result: OK" "$record" || fail "the record's result"
# Not a terminal: no colour, no progress line.
grep -q $'\x1b' "$work/out" "$work/err" && fail "colour or progress without a terminal"

# ---- the device traffic recorded, and replayed by the simulated library ----------------------
# The calls other than polls, without their numbers and times.
calls_of() { awk '$4 == "call" { $1 = ""; $2 = ""; print }' "$1"; }
rm -rf "$records"
QDX140_SIM=old-bootloader,latency:20,reboot:200,drain:5000 expect 0 "$tool" --folder "$work/demo" \
  --record-traffic update
cp "$work/out" "$work/recorded.out"
traffic=$(ls "$records"/*.traffic 2>/dev/null | head -1)
[ -n "$traffic" ] || fail "--record-traffic left no traffic file: $(ls "$records")"
grep -qx "QDX-Update device traffic 1" <(head -1 "$traffic") || fail "the traffic file's title"
grep -q "^Device traffic: $traffic | data in full" "$records"/*.txt || fail "the record names no traffic"
mv "$traffic" "$work/update.traffic"
rm -rf "$records"
QDX140_SIM=replay:$work/update.traffic QDX_TRAFFIC=sha256 expect 0 "$tool" --folder "$work/demo" update
grep -q "QDX140_SIM" "$work/err" && fail "the replay left its recording: $(cat "$work/err")"
diff "$work/recorded.out" "$work/out" >/dev/null || fail "the replay's log differs:
$(diff "$work/recorded.out" "$work/out")"
replayed=$(ls "$records"/*.traffic 2>/dev/null | head -1)
[ -n "$replayed" ] || fail "QDX_TRAFFIC=sha256 left no traffic file"
grep -q "^data: sha256" "$replayed" || fail "QDX_TRAFFIC=sha256: $(head -3 "$replayed")"
diff <(calls_of "$work/update.traffic" | sed 's/ data:[0-9a-f]*/ data/') \
  <(calls_of "$replayed" | sed 's/ sha256:[0-9a-f]*/ data/') >/dev/null ||
  fail "the replay made other calls"
# One recorded result changed: the first erase refused. The replay names the
# first call that differs, with the one the recording expects, and the
# update never ends OK.
erase=$(grep -m1 -n " EraseSector " "$work/update.traffic" | cut -d: -f1)
sed "${erase}s/-> 0 = /-> 7 = /" "$work/update.traffic" >"$work/changed.traffic"
QDX140_SIM=replay:$work/changed.traffic "$tool" --folder "$work/demo" --away-limit 2 update \
  >"$work/out" 2>"$work/err"
code=$?
[ "$code" = 0 ] && fail "a changed recording ended OK"
grep -q "^QDX140_SIM: replay mismatch: call [0-9]* made by the [a-z]*: .*; the recording expects call [0-9]* (+[0-9.]* [a-z]*): " \
  "$work/err" || fail "the mismatch: $(cat "$work/err")"
rm -rf "$records"

# ---- on a terminal: colour, and the progress line on standard error ---------------------------
cd "$work/demo" || exit 1
export QDX140_SIM=latency:20,reboot:200,drain:5000
script -qec "$tool update" /dev/null >"$work/tty" || fail "on a terminal: $(cat -v "$work/tty")"
grep -qF $'\x1b[1;34mStart Update\x1b[0m' "$work/tty" || fail "no blue line: $(cat -v "$work/tty")"
grep -qF $'\x1b[1;32mQDX-Update OK\x1b[0m' "$work/tty" || fail "no green line"
grep -qE $'\rEncrypted Firmware: QDX140-FW2500.Bic  [0-9]+%' "$work/tty" || fail "no progress line"
NO_COLOR=1 script -qec "$tool update" /dev/null >"$work/tty" || fail "NO_COLOR: $(cat -v "$work/tty")"
grep -q $'\x1b\[1;3' "$work/tty" && fail "colour with NO_COLOR set"
grep -qx $'QDX-Update OK\r' "$work/tty" || fail "NO_COLOR: $(cat -v "$work/tty")"
unset QDX140_SIM
cd "$work" || exit 1

# ---- no device within --wait -----------------------------------------------------------------
QDX140_SIM=unplugged expect 5 "$tool" --wait 1 info
grep -q "no device answered within 1 s" "$work/err" || fail "no device: $(cat "$work/err")"

# ---- SIGINT while a stage runs -------------------------------------------------------------
cd "$work/demo" || exit 1
# update_until_firmware_stage SCENARIO: starts an update in the background
# (its process id in pid) and returns once its firmware stage has begun. The
# output of the run before is gone before the new one starts, so the wait
# never finds its lines and signals a program that has not set its handler.
update_until_firmware_stage() {
  : >"$work/out"
  QDX140_SIM=$1 "$tool" update >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do
    grep -q "Programming BIN-File Encrypted: QDX140-FW2500.Bic" "$work/out" && return
    sleep 0.1
  done
  fail "no firmware stage: $(cat "$work/out" "$work/err")"
}
update_until_firmware_stage latency:200,reboot:200
kill -INT "$pid"
wait "$pid"
code=$?
[ "$code" = 3 ] || fail "interrupted: exit $code, not 3: $(cat "$work/out" "$work/err")"
tail -2 "$work/out" | head -1 | grep -qx "Programming OK" || fail "the stage was cut: $(cat "$work/out")"
tail -1 "$work/out" | grep -qx "closed after the stage ended: Programming OK - the device is in its boot loader; run Update again." ||
  fail "no summary: $(cat "$work/out")"
grep -q "ending after the running stage" "$work/err" || fail "no word on stderr"

# ---- SIGINT twice while a long stage runs: quits at once -------------------------------------
update_until_firmware_stage latency:3000,reboot:200
kill -INT "$pid"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "one SIGINT ended the program under a running stage"
kill -INT "$pid"
wait "$pid"
code=$?
[ "$code" = 3 ] || fail "quit at once: exit $code, not 3"
tail -1 "$work/out" | grep -qx "quit while the stage ran: Programming BIN-File Encrypted: QDX140-FW2500.Bic - the device may be left partly programmed; run Update again." ||
  fail "no summary after quitting: $(cat "$work/out")"
grep -q "quitting at once" "$work/err" || fail "no warning on stderr: $(cat "$work/err")"
record=$(ls -t "$records"/*.txt | head -1)
grep -q "^Result: quit while the stage ran: " "$record" || fail "the record: $(tail -3 "$record")"

# ---- hang-ups while a stage runs: never a quit at once ---------------------------------------
# A terminal that goes away may send its SIGHUP more than once, with a SIGCONT
# between, and a Ctrl-C may follow: a hang-up never counts as a Ctrl-C, so the
# stage ends, then the program with exit code 3; only a second Ctrl-C (after
# the hang-up) quits at once. The stage lasts some seconds; every signal is
# sent, and taken, while it runs.
while read -r ending signals; do
  update_until_firmware_stage latency:1000,reboot:200
  for signal in $signals; do
    kill -"$signal" "$pid"
    sleep 0.3
  done
  if [ "$ending" = after-stage ]; then
    kill -0 "$pid" 2>/dev/null || fail "$signals: the program ended under the running stage: $(cat "$work/out" "$work/err")"
    grep -qx "Programming OK" "$work/out" && fail "$signals: the stage ended before every signal was sent: the test proves nothing"
  fi
  wait "$pid"
  code=$?
  [ "$code" = 3 ] || fail "$signals: exit $code, not 3: $(cat "$work/out" "$work/err")"
  record=$(ls -t "$records"/[0-9]*.txt | head -1)
  if [ "$ending" = after-stage ]; then
    summary="closed after the stage ended: Programming OK - the device is in its boot loader; run Update again."
    tail -2 "$work/out" | head -1 | grep -qx "Programming OK" || fail "$signals: the stage was cut: $(cat "$work/out")"
    grep -q "quitting at once" "$work/err" && fail "$signals: quit at once: $(cat "$work/err")"
  else
    summary="quit while the stage ran: Programming BIN-File Encrypted: QDX140-FW2500.Bic - the device may be left partly programmed; run Update again."
    grep -q "quitting at once" "$work/err" || fail "$signals: no warning on stderr: $(cat "$work/err")"
  fi
  tail -1 "$work/out" | grep -qxF "$summary" || fail "$signals: the summary: $(cat "$work/out")"
  grep -qxF "Result: $summary" "$record" || fail "$signals: the record: $(tail -3 "$record")"
  head -1 "$work/err" | grep -qx "qdx-update-cli: the terminal was closed: ending after the running stage" ||
    fail "$signals: stderr: $(cat "$work/err")"
done <<'CASES'
after-stage HUP HUP
after-stage HUP CONT HUP
after-stage HUP INT
at-once HUP INT INT
CASES

# ---- one copy at a time ---------------------------------------------------------------------
# While one copy talks to the device, another says so with the first one's
# process id, makes no call and leaves no record; checking files needs no
# device and still works. The claim ends with its holder.
cd "$work/demo" || exit 1
"$tool" watch >"$work/watch.out" 2>/dev/null &
watcher=$!
for _ in $(seq 100); do
  grep -q "USB Interface: Ready" "$work/watch.out" && break
  sleep 0.1
done
grep -q "USB Interface: Ready" "$work/watch.out" || fail "watch shows no link: $(cat "$work/watch.out")"
records_before=$(ls "$records" | wc -l)
expect 7 "$tool" --json update
[ "$(cat "$work/err")" = "QDX-Update already runs (process $watcher); only one may use the device." ] ||
  fail "the second copy said: $(cat "$work/err")"
[ "$(cat "$work/out")" = '{"event":"end","result":"already runs","exit":7,"duration":0.000,"record":""}' ] ||
  fail "the second copy's JSON: $(cat "$work/out")"
[ "$(ls "$records" | wc -l)" = "$records_before" ] || fail "the refused update left a record"
expect 0 "$tool" check
kill -INT "$watcher"
wait "$watcher"
code=$?
[ "$code" = 0 ] || fail "watch ended with $code after Ctrl-C"
expect 0 "$tool" info
grep -q "^Serial Number: " "$work/out" || fail "info after the first copy ended: $(cat "$work/out")"

echo "PASS: qdx-update-cli as a script runs it"
