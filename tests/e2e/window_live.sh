#!/usr/bin/env bash
# The window itself (velmar on Qt's offscreen platform), live through the
# remote-CAPI client and velmar-capi-server: it registers, switches the trace on and
# reads every frame; closed from outside (SIGTERM, as at a logout) it sends
# the trace-off request and releases (within its bound also when the request
# is never confirmed), and the lines it held are exactly the lines of
# velmar-trace --replay. With --quit-at-end its reports go to
# standard error: no CAPI listening, a registration never answered, CAPI
# lost in the middle of a trace (between two messages, in the middle of one,
# a peer that falls silent in one); each ends the window within its bound.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_init_window

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"

# --- the window reads every frame through the real library, and closed by
# SIGTERM it switches the trace off and releases; also when the server never
# confirms the trace-off request (the window then gives up on it within its
# bound).
# Cases: server fault ("-": none) | the window's switches.
closing_cases=(
  "-|layer2,layer3,q921,q931"
  "never-confirm-trace-off|layer2"
)
for row in "${closing_cases[@]}"; do
  IFS='|' read -r fault switches <<<"$row"
  name=window
  [[ $fault == - ]] || name=window-$fault
  e2e_log "$name: trace, then SIGTERM"
  server_args=(--capture "$E2E_WORK/basic-call.pcap" --speed 0)
  [[ $fault == - ]] || server_args+=(--fault "$fault")
  e2e_start_server "${server_args[@]}"
  e2e_capi20rc fritzbox "$PORT"
  "$WINDOW" --trace "$switches" --save-at-exit "$E2E_WORK/$name.txt" >"$E2E_WORK/$name.out" 2>"$E2E_WORK/$name.err" &
  pid=$!
  E2E_PIDS+=("$pid")
  e2e_wait_for 'capture complete, 16 frames sent' "$SERVER_LOG" 60
  e2e_wait_drained "$PORT" 30
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the window ended while tracing: $(cat "$E2E_WORK/$name.err")"
  e2e_assert_log 'register \(.*\): ApplID' "$name"
  [[ $(grep -Ec 'trace-on request \(32 octets' "$SERVER_LOG") == 1 ]] || e2e_fail "$name: not exactly one trace-on request"

  # SIGTERM closes the window as Datei > Beenden does; velmar then returns
  # from main with 128 + 15 (that it was not simply killed shows in the
  # trace-off request, the release and the saved lines below).
  kill -TERM "$pid"
  status=0
  e2e_wait_exit "$pid" 20 || status=$?
  [[ $status == 143 ]] || e2e_fail "$name: exit status $status after SIGTERM, not 143: $(cat "$E2E_WORK/$name.err")"
  [[ -f $E2E_WORK/$name.txt ]] || e2e_fail "$name: --save-at-exit wrote no file: $(cat "$E2E_WORK/$name.err")"
  e2e_stop_server
  e2e_assert_log 'trace-off request \(32 octets' "$name"
  e2e_assert_log 'release \(ApplID' "$name"
  e2e_assert_quiet "$E2E_WORK/$name.err" "$name"
  if grep -q '^velmar:' "$E2E_WORK/$name.err"; then
    e2e_fail "$name: reported a fault: $(grep '^velmar:' "$E2E_WORK/$name.err" | head -n 3)"
  fi
  e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/$name-expected.txt" --trace "$switches"
  tr -d '\r' <"$E2E_WORK/$name.txt" >"$E2E_WORK/$name-lf.txt"
  e2e_same "$E2E_WORK/$name-expected.txt" "$E2E_WORK/$name-lf.txt" "$name"
done

# --- reports, with --quit-at-end (to standard error instead of boxes)
e2e_start_server --capture "$E2E_WORK/basic-call.pcap"
free_port=$PORT
e2e_stop_server

# Cases: server fault ("-": no server) | what the window reports | bound (s).
cases=(
  "-|0x1009|20"
  "never-answer-register|in time|30"
  "close-mid-trace=5|Die Verbindung zu CAPI (.*) ist verloren gegangen|30"
  "close-mid-message=5|mitten in einer Nachricht geschlossen|30"
  "stall-mid-message=5|5 s lang nicht fortgesetzt|30"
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
  if [[ $fault == *-mid-* ]]; then
    # Closed after frame 5, or in the middle of it: the frames before stay.
    kept=5
    [[ $fault == close-mid-trace=* ]] || kept=4
    e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/layer2.txt" --trace layer2
    head -n "$kept" "$E2E_WORK/layer2.txt" >"$E2E_WORK/expected$n.txt"
    tr -d '\r' <"$E2E_WORK/case$n.txt" >"$E2E_WORK/case$n-lf.txt"
    e2e_same "$E2E_WORK/expected$n.txt" "$E2E_WORK/case$n-lf.txt" "window case $n"
  else
    # Not registered: the display stayed empty, and so is the file.
    [[ -f $E2E_WORK/case$n.txt && ! -s $E2E_WORK/case$n.txt ]] ||
      e2e_fail "window case $n: --save-at-exit did not write an empty file"
  fi
  if [[ $fault != - ]]; then
    e2e_stop_server
    [[ $fault == *-mid-* ]] || e2e_assert_no_log 'trace-on request' "window case $n"
  fi
done
e2e_log "PASS"
