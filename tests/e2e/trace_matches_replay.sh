#!/usr/bin/env bash
# velmar-trace live, through the remote-CAPI client and velmar-capi-server on loopback,
# prints exactly the lines that velmar-trace --replay prints for the same
# capture (date and time columns aside): the real library carries every
# frame, in order, with its direction. The component sends the two trace
# requests and nothing else, and releases at the end.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

fixture=$E2E_DATA/basic-call.frames
e2e_write_pcap "$fixture" "$E2E_WORK/basic-call.pcap"
sample=$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap

# Cases: library module, capture, velmar-trace arguments.
cases=(
  "fritzbox|$E2E_WORK/basic-call.pcap|"
  "fritzbox|$E2E_WORK/basic-call.pcap|--trace layer2"
  "rcapi|$E2E_WORK/basic-call.pcap|"
)
if [[ -f $sample ]]; then
  cases+=("fritzbox|$sample|")
else
  e2e_log "no $sample yet: only the call fixture is traced"
fi

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r driver capture args <<<"$row"
  n=$((n + 1))
  what="$driver, $(basename "$capture")${args:+, $args}"
  e2e_log "case $n: $what"

  # shellcheck disable=SC2086  # args is a word list
  e2e_replay "$capture" "$E2E_WORK/expected$n.txt" $args
  e2e_start_server --capture "$capture" --speed 0
  e2e_capi20rc "$driver" "$PORT"
  # shellcheck disable=SC2086
  e2e_live_trace "$E2E_WORK/expected$n.txt" "$E2E_WORK/live$n.txt" $args
  [[ $LIVE_STATUS == 0 ]] || e2e_fail "$what: velmar-trace ended with status $LIVE_STATUS: $(cat "$E2E_WORK/live$n.txt.err")"
  e2e_stop_server

  e2e_same "$E2E_WORK/expected$n.txt" "$E2E_WORK/live$n.txt" "$what"
  [[ ! -s $E2E_WORK/live$n.txt.err ]] || e2e_fail "$what: velmar-trace wrote to standard error: $(head -n 3 "$E2E_WORK/live$n.txt.err")"

  # Exactly the two 32-octet requests, with AVM's ManuID; no response, no other message.
  [[ $(grep -Ec 'trace-on request \(32 octets, ApplID [0-9]+, ManuID "AVM!"\)' "$SERVER_LOG") == 1 ]] ||
    e2e_fail "$what: not exactly one trace-on request"
  [[ $(grep -Ec 'trace-off request \(32 octets, ApplID [0-9]+, ManuID "AVM!"\)' "$SERVER_LOG") == 1 ]] ||
    e2e_fail "$what: not exactly one trace-off request"
  e2e_assert_no_log 'CAPI message command|MANUFACTURER_REQ \(' "$what"
  e2e_assert_log 'capture complete' "$what"
  if [[ $driver == fritzbox ]]; then
    # The ApplID the server gave is the one the requests carry (a register
    # answer in the wrong shape gives the client another number).
    given=$(sed -nE 's/.*register \(.*\): ApplID ([0-9]+)$/\1/p' "$SERVER_LOG")
    [[ -n $given ]] || e2e_fail "$what: no ApplID given"
    e2e_assert_log "trace-on request \(32 octets, ApplID $given," "$what: the ApplID given ($given)"
    e2e_assert_log "release \(ApplID $given\)" "$what"
  fi
  e2e_assert_log 'closed by the peer' "$what"

  # The direction of each frame, independently of the replay: one Layer 2
  # line per frame, with the arrow of the side that sent it.
  if [[ $args == "--trace layer2" ]]; then
    e2e_expected_arrows "$fixture" >"$E2E_WORK/arrows-expected.txt"
    sed -E 's/^\[[^]]*\]     \[[^]]*\]     \[ *(<--|-->) .*/\1/' "$E2E_WORK/live$n.txt" >"$E2E_WORK/arrows-live.txt"
    diff -u "$E2E_WORK/arrows-expected.txt" "$E2E_WORK/arrows-live.txt" >"$E2E_WORK/diff.err" ||
      e2e_fail "$what: the directions differ from the fixture's (see diff.err)"
  fi
done
e2e_log "PASS: $n cases"
