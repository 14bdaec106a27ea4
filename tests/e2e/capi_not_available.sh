#!/usr/bin/env bash
# Without a reachable CAPI, velmar-trace reports at once that CAPI is not
# installed (0x1009) in its own words: the library's debug lines stay silent
# even where no TRACELEVEL line asks for it. It prints no trace line and
# exits non-zero, well inside the register bound (it is not the time-out
# that ends it).
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

[[ ! -e /dev/capi20 && ! -e /dev/isdn/capi20 ]] || e2e_skip "this machine has a local CAPI controller"

# A port on which nothing listens: the one a server had, after it ended.
e2e_write_pcap "$E2E_DATA/basic-call.frames" "$E2E_WORK/basic-call.pcap"
e2e_start_server --capture "$E2E_WORK/basic-call.pcap"
free_port=$PORT
e2e_stop_server

# Cases: name | contents of ~/.capi20rc ("-": no file at all).
cases=(
  "no configuration file|-"
  "empty configuration file|"
  "fritzbox, nothing listening|REMOTE fritzbox 127.0.0.1 $free_port"
  "rcapi, nothing listening|REMOTE rcapi 127.0.0.1 $free_port"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r what rc <<<"$row"
  n=$((n + 1))
  rm -f "$HOME/.capi20rc"
  if [[ $rc == - ]]; then
    if [[ -s /etc/capi20.conf ]]; then
      e2e_log "case $n ($what) left out: /etc/capi20.conf is in use"
      continue
    fi
  else
    printf '%s\n' "$rc" >"$HOME/.capi20rc"
  fi
  e2e_log "case $n: $what"
  status=0
  timeout -k 2 20 "$TRACE" >"$E2E_WORK/out$n.txt" 2>"$E2E_WORK/out$n.err" || status=$?
  [[ $status != 0 ]] || e2e_fail "$what: velmar-trace exited 0"
  [[ $status != 124 && $status != 137 ]] || e2e_fail "$what: velmar-trace hung"
  ((status < 128)) || e2e_fail "$what: velmar-trace died by signal $((status - 128))"
  grep -q '0x1009' "$E2E_WORK/out$n.err" || e2e_fail "$what: no CAPI error 0x1009 reported: $(cat "$E2E_WORK/out$n.err")"
  grep -q 'in time' "$E2E_WORK/out$n.err" && e2e_fail "$what: reported as a time-out"
  e2e_assert_quiet "$E2E_WORK/out$n.err" "$what"
  [[ ! -s $E2E_WORK/out$n.txt ]] || e2e_fail "$what: trace lines printed"
done
e2e_log "PASS"
