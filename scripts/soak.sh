#!/usr/bin/env bash
# Soak run: replays generated S0 traffic as fast as possible into the real
# window (offscreen platform, all four trace switches on) and records the
# window's memory every few seconds; then a shorter run of the ASan build
# under LeakSanitizer.
#
#   bash scripts/soak.sh [HOURS_OF_TRAFFIC]        default 24
#
# Environment:
#   VELMAR_SOAK_BUILD_DIR       release build (default build/soak)
#   VELMAR_SOAK_ASAN_BUILD_DIR  AddressSanitizer build for the leak run (default build/soak-asan)
#   VELMAR_SOAK_INTERVAL        seconds between memory samples (default 0.1: a day of
#                               traffic replays in about a second)
#   VELMAR_SOAK_LEAK_HOURS      hours of traffic for the leak run (default 6; 0 skips it)
#   VELMAR_SOAK_PROGRAM         velmar (default) or velmar-trace
#   VELMAR_SOAK_TERMINALS, VELMAR_SOAK_CALLS_PER_HOUR   passed to make-soak-capture
#
# Writes <build>/soak-<H>h.pcap and <build>/soak-<H>h-rss.csv (seconds since
# start, VmRSS and VmHWM in KiB) and prints frames, lines, peak memory and
# memory at the end against the middle. Exits non-zero when a run fails or
# LeakSanitizer reports a leak.
set -euo pipefail
cd "$(dirname "$0")/.."

hours=${1:-24}
build=${VELMAR_SOAK_BUILD_DIR:-build/soak}
asan_build=${VELMAR_SOAK_ASAN_BUILD_DIR:-build/soak-asan}
interval=${VELMAR_SOAK_INTERVAL:-0.1}
leak_hours=${VELMAR_SOAK_LEAK_HOURS:-6}
program=${VELMAR_SOAK_PROGRAM:-velmar}
gen_args=()
[ -z "${VELMAR_SOAK_TERMINALS:-}" ] || gen_args+=(--terminals "$VELMAR_SOAK_TERMINALS")
[ -z "${VELMAR_SOAK_CALLS_PER_HOUR:-}" ] || gen_args+=(--calls-per-hour "$VELMAR_SOAK_CALLS_PER_HOUR")

case "$program" in
  velmar) program_path=src/app/velmar; gui=ON ;;
  velmar-trace) program_path=tools/velmar-trace; gui=OFF ;;
  *) echo "soak: VELMAR_SOAK_PROGRAM must be velmar or velmar-trace" >&2; exit 2 ;;
esac

configure() {  # folder, extra cmake options...
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DVELMAR_BUILD_TESTS=OFF -DVELMAR_BUILD_GUI=$gui "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc)" --target "$program" velmar-trace make-soak-capture
}

elapsed() {  # seconds since a date +%s%N, with one decimal
  local ns=$(($(date +%s%N) - $1))
  echo "$((ns / 1000000000)).$(((ns / 100000000) % 10))"
}

# Runs the program on a capture, samples its memory into a CSV; sets
# run_status and run_seconds. The window reports the end of the replay with
# its --timing line (frames, lines held); samples from then on, while it
# closes and frees the display, are marked "closing".
replay() {  # binary, capture, csv, stderr file
  local binary=$1 capture=$2 csv=$3 errors=$4
  local args=(--replay "$capture" --speed 0 --trace layer2,layer3,q921,q931)
  [ "$program" = velmar ] && args+=(--quit-at-end --timing)
  echo "seconds,rss_kib,hwm_kib,phase" >"$csv"
  local start phase=replay
  start=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen "$binary" "${args[@]}" >/dev/null 2>"$errors" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    local rss hwm
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ "$phase" = replay ] && grep -q "^velmar: timing:" "$errors" && phase=closing
    [ -n "$rss" ] && echo "$(elapsed "$start"),$rss,$hwm,$phase" >>"$csv"
    sleep "$interval"
  done
  run_status=0
  wait "$pid" || run_status=$?
  run_seconds=$(elapsed "$start")
}

# --- the soak run -----------------------------------------------------------
configure "$build" -DCMAKE_BUILD_TYPE=Release
capture="$build/soak-${hours}h.pcap"
frames=$("$build/tools/make-soak-capture" --hours "$hours" "${gen_args[@]}" "$capture")
# The lines the display holds are those velmar-trace prints (same router,
# same line writer, same switches).
lines=$("$build/tools/velmar-trace" --replay "$capture" --speed 0 --trace layer2,layer3,q921,q931 | wc -l)

csv="$build/soak-${hours}h-rss.csv"
replay "$build/$program_path" "$capture" "$csv" "$build/soak-${hours}h.stderr"
if [ "$run_status" != 0 ]; then
  echo "soak: $program ended with status $run_status:" >&2
  tail -20 "$build/soak-${hours}h.stderr" >&2
  exit 1
fi

# The samples of the replay itself (not of the closing).
replay_csv="$build/soak-${hours}h-rss-replay.csv"
awk -F, 'NR > 1 && $4 == "replay"' "$csv" >"$replay_csv"
samples=$(wc -l <"$replay_csv")
if [ "$samples" -lt 2 ]; then
  echo "soak: the replay ended after $samples memory samples; use more hours or a shorter VELMAR_SOAK_INTERVAL" >&2
  exit 1
fi
read -r mid_s mid_rss < <(sed -n "$((samples / 2 + 1))p" "$replay_csv" | awk -F, '{print $1, $2}')
read -r end_s end_rss < <(tail -1 "$replay_csv" | awk -F, '{print $1, $2}')
peak=$(awk -F, 'NR > 1 && $3 > m {m = $3} END {print m + 0}' "$csv")
# The spread of the last quarter of the replay: small once memory has levelled off.
read -r q_min q_max < <(awk -F, -v from=$((samples * 3 / 4 + 1)) \
  'NR >= from {if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2} END {print min + 0, max + 0}' "$replay_csv")
held=$(sed -n 's/^velmar: timing: .*lines \([0-9]*\).*/\1/p' "$build/soak-${hours}h.stderr" | tail -1)
echo
echo "soak: $hours h of traffic, $program, all four switches, as fast as possible"
echo "  frames            $frames"
echo "  lines written     $lines"
if [ -n "$held" ]; then
  if [ "$held" -lt "$lines" ]; then
    echo "  lines held        $held ($((lines - held)) of the oldest discarded at the display's capacity)"
  else
    echo "  lines held        $held"
  fi
fi
echo "  run time          ${run_seconds} s ($samples samples of the replay, every ${interval} s: $csv)"
echo "  peak memory       $((peak / 1024)) MiB (VmHWM)"
echo "  memory mid-replay $((mid_rss / 1024)) MiB at ${mid_s} s"
echo "  memory at the end $((end_rss / 1024)) MiB at ${end_s} s (last sample before the window closed)"
echo "  last quarter      $((q_min / 1024)) to $((q_max / 1024)) MiB"

# The display holds every line written until it reaches its capacity
# (FrameStore::DefaultMaxBytes, 2 GiB of frames: far more than 100 million
# lines of the soak's traffic).
if [ -n "$held" ] && [ "$held" -ne "$lines" ] && [ "$lines" -le 100000000 ]; then
  echo "soak: FAILED: the display holds $held lines of the $lines written" >&2
  exit 1
fi

# --- the leak run -------------------------------------------------------------
[ "$leak_hours" = 0 ] && exit 0
configure "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE=ON
leak_capture="$asan_build/soak-${leak_hours}h.pcap"
leak_frames=$("$asan_build/tools/make-soak-capture" --hours "$leak_hours" "${gen_args[@]}" "$leak_capture")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
replay "$asan_build/$program_path" "$leak_capture" "$asan_build/soak-${leak_hours}h-rss.csv" "$asan_build/soak-leak.stderr"
echo
echo "leak run: $leak_hours h of traffic ($leak_frames frames) under AddressSanitizer and LeakSanitizer, ${run_seconds} s"
if grep -q "ERROR: LeakSanitizer" "$asan_build/soak-leak.stderr" || [ "$run_status" != 0 ]; then
  echo "  FAILED (status $run_status):"
  grep -A12 "ERROR:" "$asan_build/soak-leak.stderr" | head -60
  exit 1
fi
echo "  no leak reported (status 0)"
