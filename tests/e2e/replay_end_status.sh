#!/usr/bin/env bash
# One rule for how a replay ends, in velmar-trace and in the window
# (velmar --quit-at-end): 0 when the capture was read to its end, also when
# the reader noted something about it (here a frame cut at the snapshot
# length: the note goes to standard error); 1 when the capture breaks off
# part way (the message goes to standard error, the lines before it stay).
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

WINDOW=$(e2e_bin velmar)
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$E2E_WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

clean=$E2E_WORK/clean.pcap
e2e_write_pcap "$E2E_DATA/basic-call.frames" "$clean"
# The same frames and one more, an RR recorded with only 3 of its 4 octets
# (the original length says 16 + 4).
noted=$E2E_WORK/noted.pcap
cp "$clean" "$noted"
printf "$(_e2e_le32 1700000100)$(_e2e_le32 0)$(_e2e_le32 19)$(_e2e_le32 20)"'\x00\x00\x20\xfd\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x30\x02\x01\x01' >>"$noted"
# The clean capture without its last two octets: the last record breaks off.
broken=$E2E_WORK/broken.pcap
head -c $(($(stat -c %s "$clean") - 2)) "$clean" >"$broken"

# Cases: capture | exit status | what standard error holds ("-": nothing)
cases=(
  "$clean|0|-"
  "$noted|0|Schnappschusslänge"
  "$broken|1|nicht vollständig|abgeschnitten|endet"
)
for row in "${cases[@]}"; do
  IFS='|' read -r capture status message <<<"$row"
  what=$(basename "$capture")
  got=0
  timeout -k 5 60 "$TRACE" --replay "$capture" --speed 0 --trace layer2 >"$E2E_WORK/trace.out" 2>"$E2E_WORK/trace.err" || got=$?
  [[ $got == "$status" ]] || e2e_fail "$what: velmar-trace ended with $got, not $status: $(cat "$E2E_WORK/trace.err")"
  [[ -s $E2E_WORK/trace.out ]] || e2e_fail "$what: velmar-trace printed no line"
  if [[ $message == - ]]; then
    [[ ! -s $E2E_WORK/trace.err ]] || e2e_fail "$what: velmar-trace wrote: $(cat "$E2E_WORK/trace.err")"
  else
    grep -Eq "${row#*|*|}" "$E2E_WORK/trace.err" || e2e_fail "$what: velmar-trace did not report it: $(cat "$E2E_WORK/trace.err")"
  fi
  [[ -x $WINDOW ]] || continue
  got=0
  timeout -k 5 60 "$WINDOW" --replay "$capture" --speed 0 --trace layer2 --quit-at-end >/dev/null 2>"$E2E_WORK/window.err" || got=$?
  [[ $got == "$status" ]] || e2e_fail "$what: the window ended with $got, not $status: $(cat "$E2E_WORK/window.err")"
  if [[ $message == - ]]; then
    ! grep -q '^velmar:' "$E2E_WORK/window.err" || e2e_fail "$what: the window wrote: $(cat "$E2E_WORK/window.err")"
  else
    grep -Eq "${row#*|*|}" "$E2E_WORK/window.err" || e2e_fail "$what: the window did not report it: $(cat "$E2E_WORK/window.err")"
  fi
  e2e_log "$what: both ended with $status"
done
[[ -x $WINDOW ]] || e2e_skip "the window (velmar) is not built: velmar-trace alone was checked"
