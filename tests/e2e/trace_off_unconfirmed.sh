#!/usr/bin/env bash
# The remote CAPI never confirms the trace-off request. The confirmation is
# what wakes the signal thread at the end, so without a bound velmar-trace
# would wait for good. It must end within its bound, with every line
# printed, after sending the trace-off request and releasing.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/expected.txt"

e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault never-confirm-trace-off
e2e_capi20rc fritzbox "$PORT"
e2e_live_trace "$E2E_WORK/expected.txt" "$E2E_WORK/live.txt"
[[ $LIVE_STATUS == 0 ]] || e2e_fail "velmar-trace ended with status $LIVE_STATUS: $(cat "$E2E_WORK/live.txt.err")"
e2e_assert_quiet "$E2E_WORK/live.txt.err" velmar-trace
e2e_same "$E2E_WORK/expected.txt" "$E2E_WORK/live.txt" "unconfirmed trace-off"

e2e_stop_server
e2e_assert_log 'trace-off request' "unconfirmed trace-off"
e2e_assert_log 'release \(ApplID' "unconfirmed trace-off"
e2e_log "PASS"
