#!/usr/bin/env bash
# A remote CAPI whose TCP stack packs frames into segments may cut a frame
# anywhere, also inside its header. The lines must not notice: every frame,
# in order, and velmar-trace still ends when told to. Here the server sends
# all but the last octet of the second frame's header alone and the rest
# 200 ms later, for both of the library's remote modules.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/expected.txt"

for driver in fritzbox rcapi; do
  e2e_log "case: $driver"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault split-header=2
  e2e_capi20rc "$driver" "$PORT"
  e2e_live_trace "$E2E_WORK/expected.txt" "$E2E_WORK/$driver.txt"
  [[ $LIVE_STATUS == 0 ]] || e2e_fail "$driver: velmar-trace ended with status $LIVE_STATUS: $(cat "$E2E_WORK/$driver.txt.err")"
  e2e_stop_server
  e2e_assert_log 'frame 2: the first [0-9] octets of its header alone' "$driver"
  e2e_same "$E2E_WORK/expected.txt" "$E2E_WORK/$driver.txt" "$driver, split header"
done
e2e_log "PASS"
