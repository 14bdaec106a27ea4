#!/usr/bin/env bash
# Standard descriptors and signals of a live trace. A live velmar-trace
# whose output pipe has gone ends at once with trace-off and release and a
# non-zero status; a closed standard output is failed output before
# anything runs, and no other file ever takes its place. SIGHUP (the
# terminal closed) ends velmar-trace and the window as SIGTERM does:
# trace-off, release and the window's --save-at-exit; a standard error that
# is a closed pipe does not kill the window before its save.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/replay.txt" --trace layer2

# --- the output pipe goes: head takes one line and leaves.
for framing in fritzbox rcapi; do
  e2e_log "velmar-trace | head -n 1, $framing"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0
  e2e_capi20rc "$framing" "$PORT"
  statuses=$(
    set +e
    timeout -k 2 20 "$TRACE" --trace layer2 2>"$E2E_WORK/head-$framing.err" | head -n 1 >"$E2E_WORK/head-$framing.txt"
    echo "${PIPESTATUS[0]}"
  )
  [[ $statuses != 124 && $statuses != 137 ]] || e2e_fail "$framing: velmar-trace went on tracing after its output had gone"
  [[ $statuses == 1 ]] || e2e_fail "$framing: exit status $statuses after the output had gone, not 1"
  grep -q 'Standardausgabe' "$E2E_WORK/head-$framing.err" || e2e_fail "$framing: the failed output was not reported"
  head -n 1 "$E2E_WORK/replay.txt" >"$E2E_WORK/head-expected.txt"
  e2e_same "$E2E_WORK/head-expected.txt" "$E2E_WORK/head-$framing.txt" "$framing, head -n 1"
  e2e_stop_server
  e2e_assert_log 'trace-off request \(32 octets' "$framing, output gone"
  # An rcapi client releases by closing.
  [[ $framing != fritzbox ]] || e2e_assert_log 'release \(ApplID' "$framing, output gone"
done

# --- a closed standard output: failed output at once (live and replay).
for args in "--replay $E2E_WORK/basic-call.pcap" "--trace layer2"; do
  status=0
  # shellcheck disable=SC2086
  timeout -k 2 20 "$TRACE" $args >&- 2>"$E2E_WORK/closed.err" || status=$?
  [[ $status == 1 ]] || e2e_fail "velmar-trace $args with standard output closed: status $status, not 1"
  grep -q 'Standardausgabe ist geschlossen' "$E2E_WORK/closed.err" || e2e_fail "closed output not reported"
done

# --- SIGHUP ends velmar-trace as SIGTERM does.
e2e_log "velmar-trace, SIGHUP"
e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0
e2e_capi20rc fritzbox "$PORT"
"$TRACE" --trace layer2 >"$E2E_WORK/hup.txt" 2>"$E2E_WORK/hup.err" &
pid=$!
E2E_PIDS+=("$pid")
e2e_wait_for 'capture complete' "$SERVER_LOG" 30
e2e_wait_drained "$PORT" 30
kill -HUP "$pid"
status=0
e2e_wait_exit "$pid" 20 || status=$?
[[ $status == 0 ]] || e2e_fail "velmar-trace: exit status $status after SIGHUP: $(cat "$E2E_WORK/hup.err")"
e2e_same "$E2E_WORK/replay.txt" "$E2E_WORK/hup.txt" "velmar-trace, SIGHUP"
e2e_stop_server
e2e_assert_log 'trace-off request \(32 octets' "velmar-trace, SIGHUP"
e2e_assert_log 'release \(ApplID' "velmar-trace, SIGHUP"

# --- the window: SIGHUP, also with standard error a pipe nobody reads.
WINDOW=$(e2e_bin velmar)
if [[ -z $WINDOW ]]; then
  e2e_log "the window (velmar) is not built: its cases are left out"
  e2e_log "PASS"
  exit 0
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$E2E_WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
for stderr_kind in file closed-pipe; do
  name=window-hup-$stderr_kind
  e2e_log "$name"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0
  e2e_capi20rc fritzbox "$PORT"
  if [[ $stderr_kind == file ]]; then
    "$WINDOW" --trace layer2 --save-at-exit "$E2E_WORK/$name.txt" >/dev/null 2>"$E2E_WORK/$name.err" &
  else
    # A pipe whose reader has gone: every write to standard error fails.
    mkfifo "$E2E_WORK/$name.fifo"
    exec 7<>"$E2E_WORK/$name.fifo"
    "$WINDOW" --trace layer2 --save-at-exit "$E2E_WORK/$name.txt" >/dev/null 2>"$E2E_WORK/$name.fifo" 7>&- &
    exec 7>&-
  fi
  pid=$!
  E2E_PIDS+=("$pid")
  e2e_wait_for 'capture complete' "$SERVER_LOG" 60
  e2e_wait_drained "$PORT" 30
  kill -HUP "$pid"
  status=0
  e2e_wait_exit "$pid" 20 || status=$?
  [[ $status == 129 ]] || e2e_fail "$name: exit status $status after SIGHUP, not 129"
  [[ -f $E2E_WORK/$name.txt ]] || e2e_fail "$name: --save-at-exit wrote no file"
  tr -d '\r' <"$E2E_WORK/$name.txt" >"$E2E_WORK/$name-lf.txt"
  e2e_same "$E2E_WORK/replay.txt" "$E2E_WORK/$name-lf.txt" "$name"
  e2e_stop_server
  e2e_assert_log 'trace-off request \(32 octets' "$name"
  e2e_assert_log 'release \(ApplID' "$name"
done
e2e_log "PASS"
