#!/usr/bin/env bash
# velmar-extcap as Wireshark calls it: the three questions (interfaces,
# link types, settings), a capture through libcapi20 and
# velmar-capi-server into a FIFO ended by each of the three stops (SIGTERM,
# SIGINT, the FIFO's reader gone) with trace-off and release each time, a
# CAPI that cannot be reached reported the extcap way; then the real tshark
# with velmar-extcap installed into its extcap folder (`cmake --install`):
# `tshark -D` lists it and `tshark -i velmar-capi1 -c N -w FILE` captures
# exactly the frames served, in order, with their directions.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

W=$E2E_WORK
EXTCAP=$(e2e_bin velmar-extcap)
[[ -x $EXTCAP ]] || e2e_fail "velmar-extcap not built"
fixture=$E2E_DATA/basic-call.frames
e2e_write_pcap "$fixture" "$W/call.pcap"
frames=$(grep -Ecv '^#|^$' "$fixture")
e2e_replay "$W/call.pcap" "$W/expected.txt" --trace layer2
e2e_strip_times <"$W/expected.txt" >"$W/expected.stripped"

# captured_lines PCAPNG: the Layer 2 lines of a capture, without the times.
captured_lines() {
  timeout -k 5 30 "$TRACE" --replay "$1" --trace layer2 2>"$W/captured.err" | e2e_strip_times
}

# --- the questions ------------------------------------------------------------
# Cases: arguments | status | expected standard output (\n between lines) | standard error holds
cases=(
  "--extcap-interfaces --extcap-version=4.0|0|extcap {version=*}{display=Velmar: ISDN-D-Kanal über CAPI}\ninterface {value=velmar-capi1}{display=Velmar: ISDN-D-Kanal, CAPI-Controller 1}|"
  "--extcap-interfaces|0|extcap {version=*}{display=Velmar: ISDN-D-Kanal über CAPI}\ninterface {value=velmar-capi1}{display=Velmar: ISDN-D-Kanal, CAPI-Controller 1}|"
  "--extcap-dlts --extcap-interface velmar-capi1|0|dlt {number=177}{name=LINUX_LAPD}{display=LAPD mit Linux-Pseudo-Header}|"
  "--extcap-config --extcap-interface=velmar-capi1|0|arg {number=0}{call=--controller}{display=CAPI-Controller}{type=unsigned}{range=1,1}{default=1}{tooltip=*}|"
  "--extcap-dlts --extcap-interface eth0|1||unbekannte Schnittstelle »eth0«"
  "--capture --extcap-interface velmar-capi1|2||--capture braucht --fifo PFAD"
  "--capture --extcap-interface velmar-capi1 --fifo $W/f --controller 2|2||--controller"
  "--capture --extcap-interface velmar-capi1 --fifo $W/f --extcap-capture-filter tcp|1||Aufzeichnungsfilter werden nicht unterstützt"
)
for row in "${cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<<"$row"
  status=0
  # shellcheck disable=SC2086  # args is a word list
  timeout -k 2 10 "$EXTCAP" $args >"$W/q.out" 2>"$W/q.err" || status=$?
  [[ $status == "$want_status" ]] || e2e_fail "$args: status $status, not $want_status: $(cat "$W/q.err")"
  # shellcheck disable=SC2053  # the expected text is a pattern (version, tooltip)
  [[ $(cat "$W/q.out") == $(printf '%b' "$want_out") ]] || e2e_fail "$args: printed $(cat "$W/q.out")"
  [[ -z $want_err ]] || grep -qF -- "$want_err" "$W/q.err" || e2e_fail "$args: standard error: $(cat "$W/q.err")"
done

# --- captures into a FIFO, ended three ways ----------------------------------
for stop in TERM INT reader; do
  e2e_start_server --capture "$W/call.pcap" --speed 0
  e2e_capi20rc fritzbox "$PORT"
  fifo=$W/fifo-$stop
  out=$W/fifo-$stop.pcapng
  mkfifo "$fifo"
  cat "$fifo" >"$out" &
  reader=$!
  E2E_PIDS+=("$reader")
  "$EXTCAP" --capture --extcap-interface velmar-capi1 --fifo "$fifo" >"$W/extcap-$stop.out" 2>"$W/extcap-$stop.err" &
  pid=$!
  E2E_PIDS+=("$pid")
  end=$((SECONDS + 30))
  until [[ $(captured_lines "$out" | wc -l) -ge $frames ]]; do
    ((SECONDS < end)) || e2e_fail "$stop: $(captured_lines "$out" | wc -l) of $frames frames reached the FIFO"
    kill -0 "$pid" 2>/dev/null || e2e_fail "$stop: velmar-extcap ended early: $(cat "$W/extcap-$stop.err")"
    sleep 0.1
  done
  case $stop in
    TERM | INT) kill -"$stop" "$pid" ;;
    reader) kill -TERM "$reader" ;;
  esac
  status=0
  e2e_wait_exit "$pid" 10 || status=$?
  [[ $status == 0 ]] || e2e_fail "$stop: velmar-extcap ended with status $status: $(cat "$W/extcap-$stop.err")"
  [[ ! -s $W/extcap-$stop.err ]] || e2e_fail "$stop: velmar-extcap wrote to standard error: $(cat "$W/extcap-$stop.err")"
  wait "$reader" 2>/dev/null || true
  e2e_stop_server
  e2e_assert_log 'trace-off request \(32 octets' "$stop"
  e2e_assert_log 'release \(ApplID [0-9]+\)' "$stop"
  captured_lines "$out" >"$W/captured-$stop.txt"
  diff -u "$W/expected.stripped" "$W/captured-$stop.txt" >"$W/diff.err" ||
    e2e_fail "$stop: the FIFO got other frames than the server served (see diff.err)"
done

# --- CAPI that cannot be reached ---------------------------------------------
e2e_start_server --capture "$W/call.pcap" --speed 0
e2e_stop_server  # its port is closed now
e2e_capi20rc fritzbox "$PORT"
mkfifo "$W/fifo-nocapi"
cat "$W/fifo-nocapi" >"$W/nocapi.pcapng" &
E2E_PIDS+=("$!")
status=0
timeout -k 2 30 "$EXTCAP" --capture --extcap-interface velmar-capi1 --fifo "$W/fifo-nocapi" 2>"$W/nocapi.err" || status=$?
[[ $status == 3 ]] || e2e_fail "no CAPI: status $status, not 3: $(cat "$W/nocapi.err")"
grep -q '^velmar-extcap: Anmeldung bei CAPI fehlgeschlagen' "$W/nocapi.err" || e2e_fail "no CAPI: $(cat "$W/nocapi.err")"
e2e_assert_quiet "$W/nocapi.err" velmar-extcap

# --- the real tshark -----------------------------------------------------------
command -v tshark >/dev/null || e2e_skip "no tshark installed (the rest passed)"
[[ $VELMAR_E2E_NAMESPACE == private ]] ||
  e2e_skip "tshark's extcap folder can be replaced only in a private mount namespace (the rest passed)"
folder=$(tshark -G folders 2>/dev/null | sed -n 's/^Extcap path:[[:space:]]*//p')
[[ -n $folder && -d $folder ]] || e2e_fail "tshark names no extcap folder"
prefix=/usr
installed=$W/install$folder
# Installed as cmake --install puts it for the prefix /usr, into a folder of
# this test's own that stands in for tshark's (in this namespace only).
cmake --install "$VELMAR_BINARY_DIR" --component extcap --prefix "$W/install$prefix" >"$W/install.log"
[[ -x $installed/velmar-extcap ]] || e2e_fail "cmake --install did not put velmar-extcap into ${folder#/usr/}"
mount --bind "$installed" "$folder"

tshark -D >"$W/tshark-D.txt" 2>"$W/tshark-D.err" || e2e_fail "tshark -D failed: $(cat "$W/tshark-D.err")"
grep -Eq '^[0-9]+\. velmar-capi1 \(Velmar: ISDN-D-Kanal, CAPI-Controller 1\)$' "$W/tshark-D.txt" ||
  e2e_fail "tshark -D does not list velmar-capi1: $(cat "$W/tshark-D.txt")"

e2e_start_server --capture "$W/call.pcap" --speed 0
e2e_capi20rc fritzbox "$PORT"
timeout -k 5 60 tshark -i velmar-capi1 -c "$frames" -w "$W/tshark.pcapng" >"$W/tshark.out" 2>"$W/tshark.err" ||
  e2e_fail "tshark -i velmar-capi1 failed: $(cat "$W/tshark.err")"
# tshark has stopped velmar-extcap: it ends with trace-off and release.
end=$((SECONDS + 15))
until grep -q 'release (ApplID' "$SERVER_LOG"; do
  ((SECONDS < end)) || e2e_fail "no release after tshark stopped"
  sleep 0.1
done
e2e_stop_server
e2e_assert_log 'trace-off request \(32 octets' "tshark"
[[ $(grep -n 'trace-off request' "$SERVER_LOG" | cut -d: -f1) -lt $(grep -n 'release (ApplID' "$SERVER_LOG" | cut -d: -f1) ]] ||
  e2e_fail "tshark: the release came before the trace-off request"
captured_lines "$W/tshark.pcapng" >"$W/captured-tshark.txt"
diff -u "$W/expected.stripped" "$W/captured-tshark.txt" >"$W/diff.err" ||
  e2e_fail "tshark captured other frames than the server served (see diff.err)"
# The directions as tshark itself reads them, against the fixture's sides.
tshark -r "$W/tshark.pcapng" -T fields -e lapd.direction 2>/dev/null >"$W/tshark-directions.txt"
awk '!/^#/ && NF >= 3 { print ($2 == "net") ? 1 : 0 }' "$fixture" >"$W/fixture-directions.txt"
diff -u "$W/fixture-directions.txt" "$W/tshark-directions.txt" >"$W/diff.err" ||
  e2e_fail "tshark reads other directions than the fixture's (see diff.err)"
[[ $(tshark -r "$W/tshark.pcapng" -T fields -e frame.interface_name 2>/dev/null | sort -u) == velmar-capi1 ]] ||
  e2e_fail "tshark: the frames are not from velmar-capi1"
e2e_log "PASS"
