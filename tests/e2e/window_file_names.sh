#!/usr/bin/env bash
# The window and the files it is given: names that are not UTF-8 (Latin-1
# here) are used as the octets given, for the capture (as the operand and
# with --replay) and for --save-at-exit, and its messages name them so; /dev/stdout as the save target with
# standard output a pipe is written in place; a named pipe without a reader
# and a read-only file are refused with exit status 1, within a bound, and
# the file is left as it was.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_init_window

latin1=$(printf 'caf\xe9')
mkdir "$E2E_WORK/$latin1"
capture="$E2E_WORK/$latin1/Mitschnitt-$(printf '\xfc').pcap"
e2e_write_pcap "$E2E_DATA/basic-call.frames" "$capture"
timeout 60 "$TRACE" --replay "$capture" >"$E2E_WORK/expected.txt" 2>"$E2E_WORK/trace.err" ||
  e2e_fail "velmar-trace cannot replay the capture: $(cat "$E2E_WORK/trace.err")"
[[ -s $E2E_WORK/expected.txt ]] || e2e_fail "velmar-trace printed nothing"

# run_window NAME SAVE [ARGS...]: the window replays the capture with every
# switch on and saves at exit to SAVE; its status in $status, its messages in NAME.err.
run_window() {
  local name=$1 save=$2
  shift 2
  status=0
  timeout 120 "$WINDOW" "$@" --speed 0 --trace all --quit-at-end --save-at-exit "$save" \
    2>"$E2E_WORK/$name.err" || status=$?
}

# The capture as operand and with --replay, saved under a Latin-1 name.
for form in operand replay; do
  saved="$E2E_WORK/$latin1/gespeichert-$form-$(printf '\xe4').log"
  if [[ $form == operand ]]; then run_window "$form" "$saved" "$capture"; else run_window "$form" "$saved" --replay "$capture"; fi
  [[ $status == 0 ]] || e2e_fail "$form: velmar ended with $status: $(cat "$E2E_WORK/$form.err")"
  [[ -f $saved ]] || e2e_fail "$form: no file under the name given: $(ls "$E2E_WORK/$latin1" | od -c | head)"
  tr -d '\r' <"$saved" | cmp -s - "$E2E_WORK/expected.txt" || e2e_fail "$form: the save differs from velmar-trace"
done
# Nothing was written under a name of Qt's making.
[[ $(ls -A "$E2E_WORK/$latin1" | wc -l) == 3 ]] || e2e_fail "other files: $(ls -A "$E2E_WORK/$latin1" | od -c)"

# A capture that is not there: the message names it by its own octets.
missing="$E2E_WORK/$latin1/fehlt-$(printf '\xe9').pcap"
status=0
timeout 60 "$WINDOW" --replay "$missing" --quit-at-end 2>"$E2E_WORK/missing.err" || status=$?
[[ $status == 1 ]] || e2e_fail "missing capture: expected exit status 1, got $status"
grep -qF "$(printf '\xc2\xbb')$missing$(printf '\xc2\xab') kann nicht gelesen werden" "$E2E_WORK/missing.err" ||
  e2e_fail "missing capture: not named as given: $(od -c "$E2E_WORK/missing.err" | head -5)"

# /dev/stdout with standard output a pipe: the lines come through the pipe.
status=0
timeout 120 "$WINDOW" --replay "$capture" --speed 0 --trace all --quit-at-end --save-at-exit /dev/stdout \
  2>"$E2E_WORK/stdout.err" | tr -d '\r' >"$E2E_WORK/stdout.txt" || status=$?
[[ $status == 0 ]] || e2e_fail "/dev/stdout: velmar ended with $status: $(cat "$E2E_WORK/stdout.err")"
cmp -s "$E2E_WORK/stdout.txt" "$E2E_WORK/expected.txt" || e2e_fail "/dev/stdout: the pipe did not get the lines"

# Refused targets: exit 1, the message, the target as it was.
mkfifo "$E2E_WORK/fifo"
read_only="$latin1-read-only.log"  # named in the message as given
printf 'earlier\r\n' >"$E2E_WORK/$read_only"
chmod 0444 "$E2E_WORK/$read_only"
refused_cases=(
  "fifo|an der benannten Pipe liest niemand"
  "$read_only|sie ist schreibgesch$(printf '\xc3\xbc')tzt"
)
for row in "${refused_cases[@]}"; do
  IFS='|' read -r target reason <<<"$row"
  start=$SECONDS
  run_window refused "$E2E_WORK/$target" --replay "$capture"
  [[ $status == 1 ]] || e2e_fail "$target: expected exit status 1, got $status"
  ((SECONDS - start < 60)) || e2e_fail "$target: took $((SECONDS - start)) s"
  grep -qF "$E2E_WORK/$target" "$E2E_WORK/refused.err" && grep -qF "$reason" "$E2E_WORK/refused.err" ||
    e2e_fail "$target: expected '$reason', got: $(cat "$E2E_WORK/refused.err")"
done
[[ -p $E2E_WORK/fifo ]] || e2e_fail "the named pipe is gone"
[[ $(cat "$E2E_WORK/$read_only") == $'earlier\r' ]] || e2e_fail "the read-only file was changed"
echo PASS
