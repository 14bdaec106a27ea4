#!/usr/bin/env bash
# Two shapes of traffic that a remote CAPI may send and the lines must not
# notice: the confirmation of the trace-on request and the first indication
# in one TCP write, and an indication whose trace record is 255 octets or
# more (CAPI's long structure form, 0xFF and a two-octet length).
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/fixture.txt"

# --- CONF and IND in one write
e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault conf-and-ind-one-write
e2e_capi20rc fritzbox "$PORT"
e2e_live_trace "$E2E_WORK/fixture.txt" "$E2E_WORK/one-write.txt"
[[ $LIVE_STATUS == 0 ]] || e2e_fail "one write: velmar-trace ended with status $LIVE_STATUS"
e2e_stop_server
e2e_assert_log 'CONF and IND sent in one write' "one write"
e2e_same "$E2E_WORK/fixture.txt" "$E2E_WORK/one-write.txt" "CONF and IND in one write"

# --- a long trace record: the server serves the fixture's frames and then a
# frame of 298 octets (a record of 300), and writes what it served as a
# capture, which the replay then reads.
e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault long-record \
  --served-capture "$E2E_WORK/served.pcap"
e2e_capi20rc fritzbox "$PORT"
# The lines of the fixture come first; wait for those plus the long frame's.
"$TRACE" >"$E2E_WORK/long.txt" 2>"$E2E_WORK/long.err" &
pid=$!
E2E_PIDS+=("$pid")
e2e_wait_for 'capture complete, 17 frames sent' "$SERVER_LOG" 30
e2e_wait_for '56 65 6C 6D 61 72' "$E2E_WORK/long.txt" 30  # "Velmar" inside the long frame's hex line
kill -TERM "$pid"
status=0
e2e_wait_exit "$pid" 20 || status=$?
[[ $status == 0 ]] || e2e_fail "long record: velmar-trace ended with status $status: $(cat "$E2E_WORK/long.err")"
e2e_stop_server
e2e_assert_log 'long-record: serving a frame of 298 octets \(trace record 300 octets\)' "long record"

e2e_replay "$E2E_WORK/served.pcap" "$E2E_WORK/served.txt"
# What was served is the fixture plus the long frame, line for line.
e2e_strip_times <"$E2E_WORK/fixture.txt" >"$E2E_WORK/fixture.stripped"
e2e_strip_times <"$E2E_WORK/served.txt" | head -n "$(wc -l <"$E2E_WORK/fixture.txt")" >"$E2E_WORK/served-head.stripped"
diff -u "$E2E_WORK/fixture.stripped" "$E2E_WORK/served-head.stripped" >"$E2E_WORK/diff.err" ||
  e2e_fail "the served capture does not begin with the fixture's frames"
grep -q '56 65 6C 6D 61 72' "$E2E_WORK/served.txt" || e2e_fail "the replay of the served capture lacks the long frame"
e2e_same "$E2E_WORK/served.txt" "$E2E_WORK/long.txt" "long record"
e2e_log "PASS"
