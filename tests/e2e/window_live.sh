#!/usr/bin/env bash
# The window itself (velmar on Qt's offscreen platform), live through
# libcapi20 and velmar-capi-server: it registers, switches the trace on and
# reads every frame; closed from outside (SIGTERM, as at a logout) it sends
# the trace-off request and releases, and the lines it held are exactly the
# lines of velmar-trace --replay. With --quit-at-end its reports go to
# standard error: no CAPI listening, a registration never answered, CAPI
# lost in the middle of a trace; each ends the window within its bound.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

WINDOW=$(e2e_bin velmar)
[[ -x $WINDOW ]] || e2e_skip "the window (velmar) is not built"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$E2E_WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/expected.txt"

# --- the window reads every frame through the real library
e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0
e2e_capi20rc fritzbox "$PORT"
hooks=no
"$WINDOW" --help 2>/dev/null | grep -q -- '--save-at-exit' && hooks=yes
args=(--trace layer2,layer3,q921,q931)
[[ $hooks == yes ]] && args+=(--save-at-exit "$E2E_WORK/window.txt")
"$WINDOW" "${args[@]}" >"$E2E_WORK/window.out" 2>"$E2E_WORK/window.err" &
pid=$!
E2E_PIDS+=("$pid")
e2e_wait_for 'capture complete, 16 frames sent' "$SERVER_LOG" 60
e2e_wait_drained "$PORT" 30
kill -0 "$pid" 2>/dev/null || e2e_fail "the window ended while tracing: $(cat "$E2E_WORK/window.err")"
e2e_assert_log 'register \(.*\): ApplID' "window"
[[ $(grep -Ec 'trace-on request \(32 octets' "$SERVER_LOG") == 1 ]] || e2e_fail "window: not exactly one trace-on request"

if [[ $hooks == no ]]; then
  kill -KILL "$pid" 2>/dev/null || true
  e2e_skip "velmar lacks what the rest needs: closing on SIGTERM as Datei > Beenden does," \
    "--save-at-exit FILE and --quit-at-end without --replay"
fi

kill -TERM "$pid"
status=0
e2e_wait_exit "$pid" 20 || status=$?
[[ $status == 0 ]] || e2e_fail "window: exit status $status after SIGTERM: $(cat "$E2E_WORK/window.err")"
e2e_stop_server
e2e_assert_log 'trace-off request \(32 octets' "window"
e2e_assert_log 'release \(ApplID' "window"
e2e_assert_quiet "$E2E_WORK/window.err" "window"
tr -d '\r' <"$E2E_WORK/window.txt" >"$E2E_WORK/window-lf.txt"
e2e_same "$E2E_WORK/expected.txt" "$E2E_WORK/window-lf.txt" "window"

# --- reports, with --quit-at-end (to standard error instead of boxes)
e2e_start_server --capture "$E2E_WORK/basic-call.pcap"
free_port=$PORT
e2e_stop_server

# Cases: server fault ("-": no server) | what the window reports | bound (s).
cases=(
  "-|0x1009|20"
  "never-answer-register|in time|30"
  "close-mid-trace=5|Verbindung zu CAPI ist verloren|30"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r fault reported bound <<<"$row"
  n=$((n + 1))
  e2e_log "window case $n: ${fault/#-/nothing listening}"
  if [[ $fault == - ]]; then
    e2e_capi20rc fritzbox "$free_port"
  else
    e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault "$fault"
    e2e_capi20rc fritzbox "$PORT"
  fi
  "$WINDOW" --trace layer2 --quit-at-end --save-at-exit "$E2E_WORK/case$n.txt" \
    >"$E2E_WORK/case$n.out" 2>"$E2E_WORK/case$n.err" &
  pid=$!
  E2E_PIDS+=("$pid")
  status=0
  e2e_wait_exit "$pid" "$bound" || status=$?
  [[ $status != 0 ]] || e2e_fail "window case $n: exit status 0 after a report"
  ((status < 128)) || e2e_fail "window case $n: died by signal $((status - 128))"
  grep -q -- "$reported" "$E2E_WORK/case$n.err" || e2e_fail "window case $n: '$reported' not reported: $(cat "$E2E_WORK/case$n.err")"
  e2e_assert_quiet "$E2E_WORK/case$n.err" "window case $n"
  if [[ $fault == close-mid-trace=* ]]; then
    e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/layer2.txt" --trace layer2
    head -n 5 "$E2E_WORK/layer2.txt" >"$E2E_WORK/expected$n.txt"
    tr -d '\r' <"$E2E_WORK/case$n.txt" >"$E2E_WORK/case$n-lf.txt"
    e2e_same "$E2E_WORK/expected$n.txt" "$E2E_WORK/case$n-lf.txt" "window case $n"
  fi
  [[ $fault == - ]] || e2e_stop_server
done
e2e_log "PASS"
