#!/usr/bin/env bash
# A remote CAPI that sends damaged octets, in either framing: velmar-trace
# holds. Damaged messages (longer than any buffer, framed with the other
# framing, a run of wrong Total lengths) are dropped, counted and said once,
# and every frame around them is shown; a peer that closes or falls silent
# in the middle of a message is reported as CAPI lost within a bound, the
# lines before kept; a burst at the server's full speed arrives whole.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_replay "$E2E_WORK/basic-call.pcap" "$E2E_WORK/replay.txt" --trace layer2

# Cases: framing | server fault | frames shown ("all" or how many) |
# exit status | what standard error says | what the server's log says.
cases=(
  "fritzbox|oversize=2|all|0|Oktetten verworfen \(mehr als 4096\)|a message of 5000 octets"
  "rcapi|oversize=2|all|0|Oktetten verworfen \(mehr als 4096\)|a message of 5000 octets"
  "fritzbox|wrong-framing=2|all|0|au.{1,2}erhalb der Rahmung|in the rcapi framing"
  "rcapi|wrong-framing=3|all|0|au.{1,2}erhalb der Rahmung|in the fritzbox framing"
  "fritzbox|malformed-run=2|all|0|64 besch.{1,2}digte Nachrichten|64 messages with a wrong Total length"
  "rcapi|malformed-run=4|all|0|Gesamtl.{1,2}nge nicht zu ihrer Rahmung|64 messages with a wrong Total length"
  "fritzbox|close-mid-message=3|2|4|mitten in einer Nachricht geschlossen|then the close"
  "rcapi|close-mid-message=1|0|4|mitten in einer Nachricht geschlossen|then the close"
  "fritzbox|stall-mid-message=3|2|4|5 s lang nicht fortgesetzt|then nothing"
  "rcapi|stall-mid-message=5|4|4|5 s lang nicht fortgesetzt|then nothing"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r framing fault shown want_status said logged <<<"$row"
  n=$((n + 1))
  what="case $n: $framing, $fault"
  e2e_log "$what"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault "$fault"
  e2e_capi20rc "$framing" "$PORT"
  out=$E2E_WORK/live$n.txt
  if [[ $shown == all ]]; then
    cp "$E2E_WORK/replay.txt" "$E2E_WORK/expected$n.txt"
    e2e_live_trace "$E2E_WORK/expected$n.txt" "$out" --trace layer2
    status=$LIVE_STATUS
  else
    head -n "$shown" "$E2E_WORK/replay.txt" >"$E2E_WORK/expected$n.txt"
    status=0
    timeout -k 2 40 "$TRACE" --trace layer2 >"$out" 2>"$out.err" || status=$?
    [[ $status != 124 && $status != 137 ]] || e2e_fail "$what: velmar-trace hung"
    grep -q 'Verbindung zu CAPI verloren' "$out.err" || e2e_fail "$what: the loss was not reported: $(cat "$out.err")"
  fi
  [[ $status == "$want_status" ]] || e2e_fail "$what: exit status $status, not $want_status: $(cat "$out.err")"
  grep -Eq -- "$said" "$out.err" || e2e_fail "$what: standard error does not say '$said': $(cat "$out.err")"
  e2e_assert_quiet "$out.err" "$what"
  e2e_same "$E2E_WORK/expected$n.txt" "$out" "$what"
  e2e_stop_server
  e2e_assert_log "$logged" "$what"
  # Lost or not, the trace ends with trace-off and release where the peer can still hear them.
  if [[ $want_status == 0 && $framing == fritzbox ]]; then
    e2e_assert_log 'trace-off request \(32 octets' "$what"
    e2e_assert_log 'release \(ApplID' "$what"
  fi
done

# A burst: the server's full speed, many thousand frames, every one shown.
bench=$(e2e_bin make-bench-capture)
[[ -n $bench ]] || e2e_fail "make-bench-capture not built"
frames=20000
"$bench" "$frames" "$E2E_WORK/burst.pcap" >/dev/null
e2e_replay "$E2E_WORK/burst.pcap" "$E2E_WORK/burst-expected.txt" --trace layer2
[[ $(wc -l <"$E2E_WORK/burst-expected.txt") == "$frames" ]] || e2e_fail "burst: the replay shows no line per frame"
for framing in fritzbox rcapi; do
  e2e_log "burst of $frames frames, $framing"
  e2e_start_server --capture "$E2E_WORK/burst.pcap" --speed 0
  e2e_capi20rc "$framing" "$PORT"
  e2e_live_trace "$E2E_WORK/burst-expected.txt" "$E2E_WORK/burst-$framing.txt" --trace layer2
  [[ $LIVE_STATUS == 0 ]] || e2e_fail "burst, $framing: exit status $LIVE_STATUS"
  got=$(wc -l <"$E2E_WORK/burst-$framing.txt")
  [[ $got == "$frames" ]] || e2e_fail "burst, $framing: $got of $frames frames shown"
  e2e_same "$E2E_WORK/burst-expected.txt" "$E2E_WORK/burst-$framing.txt" "burst, $framing"
  e2e_stop_server
  e2e_assert_log "capture complete, $frames frames sent" "burst, $framing"
done
e2e_log "PASS"
