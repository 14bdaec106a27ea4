#!/usr/bin/env bash
# velmar-trace --calls: the call table of the bundled sample as CSV, on
# replay exactly the checked-in table; live through libcapi20 the same calls
# (their times aside), printed when SIGTERM ends the trace.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

sample=$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap
expected=$E2E_DATA/euro-isdn-session.calls.csv
[[ -f $sample ]] || e2e_skip "no $sample"
# The sample's local time (a POSIX zone: no zone database needed).
export TZ=CET-1CEST,M3.5.0,M10.5.0/3

# Replay: the table, byte for byte (CR LF line ends), nothing on standard error.
timeout -k 5 60 "$TRACE" --calls --replay "$sample" >"$E2E_WORK/replay.csv" 2>"$E2E_WORK/replay.err" ||
  e2e_fail "velmar-trace --calls --replay failed: $(cat "$E2E_WORK/replay.err")"
diff -u "$expected" "$E2E_WORK/replay.csv" >"$E2E_WORK/diff.err" || e2e_fail "the replayed table differs (see diff.err)"
[[ ! -s $E2E_WORK/replay.err ]] || e2e_fail "--calls --replay wrote to standard error: $(cat "$E2E_WORK/replay.err")"

# Live: nothing before the end, then the same calls; the times are those of
# the live frames, so only the other columns are compared.
e2e_start_server --capture "$sample" --speed 0
e2e_capi20rc fritzbox "$PORT"
e2e_live_trace "$expected" "$E2E_WORK/live.csv" --calls
[[ $LIVE_STATUS == 0 ]] || e2e_fail "velmar-trace --calls ended with status $LIVE_STATUS: $(cat "$E2E_WORK/live.csv.err")"
e2e_stop_server
untimed() { tr -d '\r' <"$1" | cut -d, -f3-7,10-14; }
diff -u <(untimed "$expected") <(untimed "$E2E_WORK/live.csv") >"$E2E_WORK/diff.err" ||
  e2e_fail "the live table differs (see diff.err)"
head -n 1 "$E2E_WORK/live.csv" | cmp -s - <(head -n 1 "$expected") || e2e_fail "the live table has another header"
e2e_assert_quiet "$E2E_WORK/live.csv.err" velmar-trace

# The table is all that goes to standard output: what else would is refused.
for other in "--trace q931" "--details" "--details json" "--write -"; do
  status=0
  # shellcheck disable=SC2086  # other is a word list
  "$TRACE" --calls $other --replay "$sample" >"$E2E_WORK/both.out" 2>"$E2E_WORK/both.err" || status=$?
  [[ $status == 2 && ! -s $E2E_WORK/both.out ]] || e2e_fail "--calls with $other: status $status"
  grep -q -- '--calls' "$E2E_WORK/both.err" || e2e_fail "--calls with $other: no reason given"
done
# A recording to a file goes with it.
timeout -k 5 60 "$TRACE" --calls --write "$E2E_WORK/frames.pcapng" --replay "$sample" >"$E2E_WORK/written.csv" ||
  e2e_fail "--calls --write FILE failed"
cmp -s "$expected" "$E2E_WORK/written.csv" || e2e_fail "--calls --write FILE: another table"
[[ -s $E2E_WORK/frames.pcapng ]] || e2e_fail "--calls --write FILE: nothing recorded"
"$TRACE" --help | grep -q -- '--calls' || e2e_fail "--help does not name --calls"
e2e_log "PASS"
