#!/usr/bin/env bash
# velmar-trace --write and --replay -: the recording of a replay and of a
# live trace replays to byte-identical lines (dates and times included);
# tshark reads the same frames, times, lengths and directions from the
# source and the recording; a pipe in both directions; a recording ended by
# SIGTERM, SIGINT or a lost CAPI holds every frame delivered; a reader that
# closes the pipe early ends the run with status 1 and a message; garbage
# and nothing on standard input are reported as such.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

W=$E2E_WORK
fixture=$E2E_DATA/basic-call.frames
e2e_write_pcap "$fixture" "$W/call.pcap"
frames=$(grep -Ecv '^#|^$' "$fixture")
sample=$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap
[[ -f $sample ]] || sample=$W/call.pcap

run() { timeout -k 5 60 "$TRACE" "$@"; }

# --- a replay recorded ------------------------------------------------------
for capture in "$W/call.pcap" "$sample"; do
  name=$(basename "$capture")
  run --replay "$capture" >"$W/source.txt" 2>"$W/source.err" || e2e_fail "$name: replay failed"
  run --replay "$capture" --write "$W/rec.pcapng" >"$W/with-write.txt" 2>"$W/with-write.err" ||
    e2e_fail "$name: --write failed: $(cat "$W/with-write.err")"
  cmp -s "$W/source.txt" "$W/with-write.txt" || e2e_fail "$name: --write changed the lines"
  [[ ! -s $W/with-write.err ]] || e2e_fail "$name: --write wrote to standard error: $(cat "$W/with-write.err")"
  run --replay "$W/rec.pcapng" >"$W/round.txt" 2>"$W/round.err" || e2e_fail "$name: recording not replayable"
  cmp -s "$W/source.txt" "$W/round.txt" || e2e_fail "$name: the recording replays to other lines"

  # Standard output as the recording, standard input as the capture.
  run --replay "$capture" --write - 2>"$W/pipe.err" | run --replay - >"$W/piped.txt" 2>>"$W/pipe.err" ||
    e2e_fail "$name: --write - | --replay - failed: $(cat "$W/pipe.err")"
  cmp -s "$W/source.txt" "$W/piped.txt" || e2e_fail "$name: --write - | --replay - gives other lines"
  run --replay - <"$capture" >"$W/stdin.txt" || e2e_fail "$name: --replay - from a file failed"
  cmp -s "$W/source.txt" "$W/stdin.txt" || e2e_fail "$name: --replay - <file gives other lines"

  # --quiet prints nothing; --write - prints no lines, only pcapng.
  [[ -z $(run --replay "$capture" --quiet) ]] || e2e_fail "$name: --quiet printed lines"
  run --replay "$capture" --write - >"$W/stdout.pcapng"
  cmp -s "$W/stdout.pcapng" "$W/rec.pcapng" || e2e_fail "$name: --write - writes other octets than --write FILE"

  if command -v tshark >/dev/null; then
    fields=(-T fields -e frame.time_epoch -e frame.len -e lapd.direction -e lapd.sapi -e lapd.tei)
    HOME=$W/home tshark -r "$capture" "${fields[@]}" >"$W/tshark-source.txt" 2>/dev/null
    HOME=$W/home tshark -r "$W/rec.pcapng" "${fields[@]}" >"$W/tshark-rec.txt" 2>/dev/null
    [[ -s $W/tshark-source.txt ]] || e2e_fail "$name: tshark read nothing"
    diff -u "$W/tshark-source.txt" "$W/tshark-rec.txt" >"$W/diff.err" ||
      e2e_fail "$name: tshark reads other frames from the recording (see diff.err)"
    [[ $(HOME=$W/home tshark -r "$W/rec.pcapng" -T fields -e frame.interface_name 2>/dev/null | sort -u) == "$capture" ]] ||
      e2e_fail "$name: the interface does not name the replayed file"
  fi
done

# --- standard input: pcap, pcapng, garbage, nothing --------------------------
run --replay "$W/call.pcap" --write "$W/call.pcapng" --quiet
run --replay "$W/call.pcap" >"$W/call.txt"
for input in call.pcap call.pcapng; do
  run --replay - <"$W/$input" >"$W/in.txt" 2>"$W/in.err" || e2e_fail "--replay - <$input failed: $(cat "$W/in.err")"
  cmp -s "$W/call.txt" "$W/in.txt" || e2e_fail "--replay - <$input gives other lines"
done
cases=(
  "garbage|printf 'garbage, not a capture\n'|Die Standardeingabe ist keine Aufzeichnung im Format pcap oder pcapng."
  "nothing|true|Die Standardeingabe ist keine Aufzeichnung: sie ist leer."
  "half a header|head -c 10 $W/call.pcapng|Die Standardeingabe kann nicht gelesen werden: ihr Dateikopf ist"
  "cut in a record|head -c 100 $W/call.pcap|Die Standardeingabe kann ab Datensatz "
)
for row in "${cases[@]}"; do
  IFS='|' read -r what producer message <<<"$row"
  status=0
  bash -c "$producer" | run --replay - >"$W/bad.txt" 2>"$W/bad.err" || status=$?
  [[ $status == 1 ]] || e2e_fail "--replay - with $what: status $status, not 1"
  grep -qF "velmar-trace: $message" "$W/bad.err" || e2e_fail "--replay - with $what: $(cat "$W/bad.err")"
done

# --- a reader that goes away -------------------------------------------------
make_bench=$(e2e_bin make-bench-capture)
[[ -x $make_bench ]] || e2e_fail "make-bench-capture not built"
"$make_bench" 50000 "$W/many.pcap" >/dev/null
{
  s=0
  run --replay "$W/many.pcap" --write - 2>"$W/gone.err" || s=$?
  echo "$s" >"$W/gone.status"
} | head -c 1000 >/dev/null
status=$(cat "$W/gone.status")
[[ $status == 1 ]] || e2e_fail "--write - into a pipe closed early: status $status, not 1: $(cat "$W/gone.err")"
grep -Eq '^velmar-trace: Die Standardausgabe kann nicht geschrieben werden: .*Broken Pipe.*Die Aufzeichnung endet nach [0-9]+ Rahmen\.$' "$W/gone.err" ||
  e2e_fail "--write - into a pipe closed early: $(cat "$W/gone.err")"

# --- live: ended by SIGTERM, SIGINT and a lost CAPI --------------------------
for stop in TERM INT lost; do
  fault=()
  [[ $stop != lost ]] || fault=(--fault "close-mid-trace=$((frames - 2))")
  e2e_start_server --capture "$W/call.pcap" --speed 0 "${fault[@]}"
  e2e_capi20rc fritzbox "$PORT"
  out=$W/live-$stop
  "$TRACE" --trace layer2 --write "$out.pcapng" >"$out.txt" 2>"$out.err" &
  pid=$!
  E2E_PIDS+=("$pid")
  want=$frames
  [[ $stop != lost ]] || want=$((frames - 2))
  end=$((SECONDS + 30))
  until [[ $(wc -l <"$out.txt") -ge $want ]]; do
    ((SECONDS < end)) || e2e_fail "$stop: velmar-trace printed $(wc -l <"$out.txt") of $want lines"
    sleep 0.05
  done
  status=0
  if [[ $stop == lost ]]; then
    e2e_wait_exit "$pid" 20 || status=$?
    [[ $status == 4 ]] || e2e_fail "lost: status $status, not 4: $(cat "$out.err")"
  else
    kill -"$stop" "$pid"
    e2e_wait_exit "$pid" 20 || status=$?
    [[ $status == 0 ]] || e2e_fail "$stop: status $status: $(cat "$out.err")"
  fi
  e2e_stop_server
  if [[ $stop == lost ]]; then
    e2e_assert_log 'closed by the server \(fault close-mid-trace\)' "$stop"
  else
    e2e_assert_log 'trace-off request' "$stop"
  fi
  # Every frame whose lines were printed is in the recording, with the very
  # time its lines carry.
  run --replay "$out.pcapng" --trace layer2 >"$out.replayed.txt" 2>"$out.replay.err" ||
    e2e_fail "$stop: the recording is not valid: $(cat "$out.replay.err")"
  cmp -s "$out.txt" "$out.replayed.txt" || {
    diff -u "$out.txt" "$out.replayed.txt" >"$W/diff.err"
    e2e_fail "$stop: the recording replays to other lines (see diff.err)"
  }
  [[ $(wc -l <"$out.txt") == "$want" ]] || e2e_fail "$stop: $(wc -l <"$out.txt") frames, not $want"
  if command -v tshark >/dev/null; then
    [[ $(HOME=$W/home tshark -r "$out.pcapng" -T fields -e frame.interface_name 2>/dev/null | sort -u) == "CAPI-Controller 1" ]] ||
      e2e_fail "$stop: the interface does not name the controller"
  fi
done
e2e_log "PASS"
