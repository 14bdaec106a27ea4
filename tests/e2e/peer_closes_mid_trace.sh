#!/usr/bin/env bash
# The remote CAPI closes the connection in the middle of a trace, between two
# messages; a put to the closed peer would raise SIGPIPE. velmar-trace keeps the lines
# of the frames that came, reports that CAPI was lost and ends by itself:
# no spin (little CPU time), no hang, no death by SIGPIPE on the trace-off
# request and the release that follow the loss.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/replay.txt" --trace layer2

# Cases: frames sent before the close; the first one closes after the
# confirmation of the trace-on request and one frame.
for frames in 1 5; do
  e2e_log "case: close after $frames frames"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault "close-mid-trace=$frames"
  e2e_capi20rc fritzbox "$PORT"
  out=$E2E_WORK/live$frames.txt

  TIMEFORMAT='%R %U %S'
  status=0
  { time timeout -k 2 40 "$TRACE" --trace layer2 >"$out" 2>"$out.err"; } 2>"$E2E_WORK/time$frames.log" || status=$?
  read -r wall user sys <"$E2E_WORK/time$frames.log"

  [[ $status != 124 && $status != 137 ]] || e2e_fail "close after $frames: velmar-trace hung"
  ((status < 128)) || e2e_fail "close after $frames: velmar-trace died by signal $((status - 128))"
  [[ $status != 0 ]] || e2e_fail "close after $frames: the loss was not reported in the exit status"
  grep -q 'Verbindung zu CAPI verloren' "$out.err" || e2e_fail "close after $frames: no report of the loss: $(cat "$out.err")"
  e2e_assert_quiet "$out.err" "close after $frames"

  head -n "$frames" "$E2E_WORK/replay.txt" >"$E2E_WORK/expected$frames.txt"
  e2e_same "$E2E_WORK/expected$frames.txt" "$out" "close after $frames"

  # A signal loop that spun on the dead connection until some bound would
  # have used about as much CPU as wall time.
  awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { exit !(u + s < 1.0 && u + s < 0.5 * w + 0.3) }' ||
    e2e_fail "close after $frames: velmar-trace used ${user}s user and ${sys}s system time in ${wall}s"

  e2e_stop_server
  e2e_assert_log "closing the connection after $frames frames" "close after $frames"
done
e2e_log "PASS"
