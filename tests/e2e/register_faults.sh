#!/usr/bin/env bash
# A remote CAPI that refuses the registration, or accepts the connection and
# never answers the registration (a client without a bound would block for good):
# velmar-trace reports it, prints no trace line, sends no request and exits
# non-zero within the register bound.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"

# Cases: server fault | what the server's log shows | what velmar-trace reports.
cases=(
  "refuse-register|register \(.*\): refused with info|0x1008"
  "never-answer-register|register \(.*\): not answered|did not answer the registration in time"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r fault logged reported <<<"$row"
  n=$((n + 1))
  e2e_log "case $n: $fault"
  e2e_start_server --capture "$E2E_WORK/basic-call.pcap" --speed 0 --fault "$fault"
  e2e_capi20rc fritzbox "$PORT"
  status=0
  timeout -k 2 30 "$TRACE" >"$E2E_WORK/out$n.txt" 2>"$E2E_WORK/out$n.err" || status=$?
  [[ $status != 0 ]] || e2e_fail "$fault: velmar-trace exited 0"
  [[ $status != 124 && $status != 137 ]] || e2e_fail "$fault: velmar-trace hung"
  ((status < 128)) || e2e_fail "$fault: velmar-trace died by signal $((status - 128))"
  grep -q -- "$reported" "$E2E_WORK/out$n.err" || e2e_fail "$fault: '$reported' not reported: $(cat "$E2E_WORK/out$n.err")"
  e2e_assert_quiet "$E2E_WORK/out$n.err" "$fault"
  [[ ! -s $E2E_WORK/out$n.txt ]] || e2e_fail "$fault: trace lines printed"
  e2e_stop_server
  e2e_assert_log "$logged" "$fault"
  e2e_assert_no_log 'trace-on request' "$fault"
done
e2e_log "PASS"
