#!/usr/bin/env bash
# The benchmarks of the whole path, in one command (see bench/README.md):
#
#   scripts/bench.sh [decode] [headless] [live] [display] [busy]   (none given: the four)
#
# Builds an -O2 Release tree without sanitizers, makes the benchmark capture
# once (kept beside the build and made again only when its generator
# changes), then runs
#   1. decode    Google Benchmark of both decoders and the frame router
#   2. headless  velmar-trace --replay FILE --speed 0 (all four switches)
#                against tshark -V, plain tshark, tshark -T fields and the
#                bare libpcap + snprintf loop, each to /dev/null: median wall
#                time of VELMAR_BENCH_RUNS runs, peak RSS, frames/s, ratios;
#                on the dense capture (a frame every 10 ms) and on a sparse
#                one (VELMAR_BENCH_SPARSE_FRAMES frames a second apart)
#   busy         (with headless) the headless runs beside a parallel build
#                of the core in a tree of its own, started again and again
#   3. live      the window on the offscreen platform replaying a capture of
#                VELMAR_BENCH_LIVE_FRAMES frames (10 million lines) as fast as
#                it can, closing itself at the end: frames/s end to end and
#                the peak RSS beyond that of a window replaying one frame,
#                per line held
#   4. display   the store at 10 and 50 million lines, the saves, the view
#
# Settings (environment):
#   VELMAR_BENCH_BUILD_DIR   build tree              (build/bench)
#   VELMAR_BENCH_FRAMES      frames in the capture   (1000000)
#   VELMAR_BENCH_LIVE_FRAMES frames of the window's  (1562500)
#   VELMAR_BENCH_SPARSE_FRAMES frames of the sparse capture (200000)
#   VELMAR_BENCH_BUSY_JOBS   jobs of the build beside the runs (busy: nproc)
#   VELMAR_JOBS              build jobs              (nproc)
#   VELMAR_BENCH_RUNS        runs per command        (3)
#   VELMAR_BENCH_LINES       display sizes           (10000000,50000000)
#   VELMAR_BENCH_MIN_TIME    Google Benchmark seconds per case (1)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

build=${VELMAR_BENCH_BUILD_DIR:-build/bench}
frames=${VELMAR_BENCH_FRAMES:-1000000}
live_frames=${VELMAR_BENCH_LIVE_FRAMES:-1562500}
sparse_frames=${VELMAR_BENCH_SPARSE_FRAMES:-200000}
busy_jobs=${VELMAR_BENCH_BUSY_JOBS:-$(nproc)}
runs=${VELMAR_BENCH_RUNS:-3}
display_lines=${VELMAR_BENCH_LINES:-10000000,50000000}
min_time=${VELMAR_BENCH_MIN_TIME:-1}
switches=layer2,layer3,q921,q931

want_decode=0 want_headless=0 want_live=0 want_display=0 want_busy=0
if [ $# -eq 0 ]; then set -- decode headless live display; fi
for a in "$@"; do
  case $a in
    decode) want_decode=1 ;;
    headless) want_headless=1 ;;
    live) want_live=1 ;;
    display) want_display=1 ;;
    busy) want_busy=1 ;;
    *) echo "bench.sh: unknown benchmark '$a' (decode, headless, live, display, busy)" >&2; exit 2 ;;
  esac
done

# --- tools -----------------------------------------------------------------
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v tshark >/dev/null || need+=(tshark)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench.sh: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# --- build -----------------------------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVELMAR_SANITIZE=OFF -DVELMAR_TSAN=OFF -DVELMAR_BUILD_BENCH=ON >/dev/null
# What the chosen benchmarks run, and nothing else.
targets=(make-bench-capture)
[ $want_decode = 0 ] || targets+=(velmar-bench-decode)
[ $want_headless = 0 ] || targets+=(velmar-trace velmar-pcap-floor)
[ $want_display = 0 ] || targets+=(velmar-bench-display)
if [ $want_live = 1 ] && grep -q '^VELMAR_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt"; then targets+=(velmar); fi
cmake --build "$build" -j"${VELMAR_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
bin=$build

# --- capture ---------------------------------------------------------------
data=$build/data
mkdir -p "$data"
make_capture() {  # frames -> path
  local path=$data/bench-$1.pcap
  if [ ! -s "$path" ] || [ "$bin/tools/make-bench-capture" -nt "$path" ]; then
    "$bin/tools/make-bench-capture" "$1" "$path.tmp" >/dev/null
    mv "$path.tmp" "$path"
  fi
  echo "$path"
}
capture=$(make_capture "$frames")
# A long sparse capture: the same mix, a frame every second (every frame in
# a second of its own, as in a real day of RR keep-alives and calls).
sparse=$data/sparse-$sparse_frames.pcap
if [ ! -s "$sparse" ] || [ "$bin/tools/make-bench-capture" -nt "$sparse" ]; then
  "$bin/tools/make-bench-capture" --spacing 1000 "$sparse_frames" "$sparse.tmp" >/dev/null
  mv "$sparse.tmp" "$sparse"
fi

tmp=$(mktemp -d)
busy_pid=
stop_busy() {
  if [ -n "$busy_pid" ]; then
    kill -- -"$busy_pid" 2>/dev/null || kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    busy_pid=
  fi
}
trap 'stop_busy; rm -rf "$tmp"' EXIT

echo "== Velmar benchmarks: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   capture: $frames frames ($(du -m "$capture" | cut -f1) MiB), $runs runs per command, medians"

# Runs a command RUNS times with GNU time, stdout to /dev/null; sets
# med_s (median wall seconds) and med_kb (median peak RSS in KiB).
# Runs of several commands are interleaved by the callers, so that a change
# of the machine's load falls on all of them alike.
declare -A walls rss
run_once() {  # name command...
  local name=$1; shift
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/$name.err" || {
    echo "bench.sh: $name failed:" >&2; tail -5 "$tmp/$name.err" >&2; return 1; }
  read -r w k <"$tmp/time"
  walls[$name]+="$w "
  rss[$name]+="$k "
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rate() { awk -v n="$frames" -v s="$1" 'BEGIN {printf "%.0f", n / s}'; }  # frames: of the capture at hand
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN {print (a >= b) ? "met" : "MISSED"}'; }

# --- 1. decoders -------------------------------------------------------------
if [ $want_decode = 1 ]; then
  echo
  echo "== 1. decoders: $bin/bench/velmar-bench-decode --benchmark_min_time=$min_time"
  "$bin/bench/velmar-bench-decode" --benchmark_min_time="$min_time" 2>&1 | sed -n '/^Benchmark\|^---\|^[A-Z][a-zA-Z]*\//p'
fi

# --- 2. headless -------------------------------------------------------------
# headless CAPTURE FRAMES TITLE: the five commands on one capture.
headless() {
  local cap=$1 n_frames=$2 title=$3
  echo
  echo "== 2. headless, $title: $n_frames frames"
  names=(velmar-trace tshark-V tshark tshark-fields floor)
  declare -A cmds
  cmds[velmar-trace]="$bin/tools/velmar-trace --replay $cap --speed 0 --trace $switches"
  cmds[tshark-V]="tshark -r $cap -V"
  cmds[tshark]="tshark -r $cap"
  cmds[tshark-fields]="tshark -r $cap -T fields -e lapd.sapi -e lapd.tei -e q931.message_type -e q931.cause_value"
  cmds[floor]="$bin/bench/velmar-pcap-floor $cap /dev/null"
  walls=() rss=()
  # The output itself, once: every frame's lines are there.
  lines=$($bin/tools/velmar-trace --replay "$cap" --speed 0 --trace $switches | wc -l)
  echo "   velmar-trace writes $lines lines ($(awk -v l="$lines" -v n="$n_frames" 'BEGIN {printf "%.2f", l / n}') per frame)"
  for ((r = 1; r <= runs; r++)); do
    for n in "${names[@]}"; do
      # shellcheck disable=SC2086
      run_once "$n" ${cmds[$n]}
    done
  done
  declare -A fps
  printf '   %-14s %10s %12s %10s   %s\n' command "median s" "frames/s" "peak MiB" "runs (s)"
  for n in "${names[@]}"; do
    s=$(echo "${walls[$n]}" | median)
    k=$(echo "${rss[$n]}" | median)
    fps[$n]=$(frames=$n_frames rate "$s")
    printf '   %-14s %10s %12s %10s   %s\n' "$n" "$s" "${fps[$n]}" "$(awk -v k="$k" 'BEGIN {printf "%.1f", k / 1024}')" "${walls[$n]}"
  done
  v=${fps[velmar-trace]}
  echo "   velmar-trace / tshark -V      = $(ratio "$v" "${fps[tshark-V]}")   (goal >= 10: $(verdict "$(ratio "$v" "${fps[tshark-V]}")" 10))"
  echo "   velmar-trace / tshark -T fields = $(ratio "$v" "${fps[tshark-fields]}")   (goal >= 5: $(verdict "$(ratio "$v" "${fps[tshark-fields]}")" 5))"
  echo "   velmar-trace / plain tshark   = $(ratio "$v" "${fps[tshark]}")"
  echo "   velmar-trace / floor loop     = $(ratio "$v" "${fps[floor]}")   (goal >= 0.5: $(verdict "$(ratio "$v" "${fps[floor]}")" 0.5))"
  for n in "${names[@]}"; do echo "   $n: ${cmds[$n]}"; done
}

if [ $want_headless = 1 ]; then
  if [ $want_busy = 1 ]; then
    # A parallel build of the core, over and over, in a tree of its own, for
    # as long as the headless runs take.
    busy_tree=$build/busy
    cmake -S . -B "$busy_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_BUILD_GUI=OFF -DVELMAR_BUILD_TESTS=OFF >/dev/null
    setsid bash -c "while :; do cmake --build '$busy_tree' --target clean >/dev/null 2>&1; cmake --build '$busy_tree' -j$busy_jobs >/dev/null 2>&1; done" &
    busy_pid=$!
    sleep 5
    echo
    echo "== busy: a parallel build (-j$busy_jobs) runs beside the headless runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  fi
  headless "$capture" "$frames" "dense capture (a frame every 10 ms)"
  headless "$sparse" "$sparse_frames" "sparse capture (a frame every second)"
  stop_busy
fi

# --- 3. live pipeline ----------------------------------------------------------
if [ $want_live = 1 ]; then
  echo
  if [ ! -x "$bin/src/app/velmar" ]; then
    echo "== 3. live pipeline: skipped (the window is not built: VELMAR_BUILD_GUI is off)"
  else
    live_capture=$(make_capture "$live_frames")
    one_frame=$(make_capture 1)
    echo "== 3. live pipeline, $live_frames frames: QT_QPA_PLATFORM=offscreen velmar --replay FILE --speed 0 --trace $switches --quit-at-end --timing"
    timing=()
    if "$bin/src/app/velmar" --help 2>/dev/null | grep -q -- --timing; then timing=(--timing); fi
    for ((r = 1; r <= runs; r++)); do
      run_once live env QT_QPA_PLATFORM=offscreen "$bin/src/app/velmar" --replay "$live_capture" --speed 0 \
        --trace $switches --quit-at-end "${timing[@]}"
      grep -h '^velmar: timing' "$tmp/live.err" | sed 's/^/   run '"$r"': /' || true
      sed -n 's/.*frames\/s \([0-9.]*\).*/\1/p' "$tmp/live.err" >>"$tmp/live.fps"
      sed -n 's/.*to idle \([0-9.]*\) ms.*/\1/p' "$tmp/live.err" >>"$tmp/live.idle"
      sed -n 's/.*, lines \([0-9]*\).*/\1/p' "$tmp/live.err" >>"$tmp/live.lines"
      run_once empty env QT_QPA_PLATFORM=offscreen "$bin/src/app/velmar" --replay "$one_frame" --speed 0 \
        --trace $switches --quit-at-end
    done
    s=$(echo "${walls[live]}" | median)
    k=$(echo "${rss[live]}" | median)
    e=$(echo "${rss[empty]}" | median)
    end_to_end=$(awk -v n="$live_frames" -v s="$s" 'BEGIN {printf "%.0f", n / s}')
    echo "   whole run (start-up and close included): median $s s, $end_to_end frames/s  (goal >= 200000: $(verdict "$end_to_end" 200000))  (runs: ${walls[live]})"
    if [ -s "$tmp/live.fps" ]; then
      f=$(median <"$tmp/live.fps")
      echo "   first to last frame: median $f frames/s"
      echo "   last frame to the window idle: median $(median <"$tmp/live.idle") ms"
    fi
    echo "   peak RSS $(awk -v k="$k" 'BEGIN {printf "%.1f", k / 1024}') MiB, a window replaying one frame $(awk -v k="$e" 'BEGIN {printf "%.1f", k / 1024}') MiB"
    if [ -s "$tmp/live.lines" ]; then
      held=$(median <"$tmp/live.lines")
      per_line=$(awk -v k="$k" -v e="$e" -v l="$held" 'BEGIN {printf "%.1f", (k - e) * 1024 / l}')
      echo "   memory per line held: $per_line B for $held lines  (goal <= 16: $(awk -v p="$per_line" 'BEGIN {print (p <= 16) ? "met" : "MISSED"}'))"
    fi
  fi
fi

# --- 4. display ----------------------------------------------------------------
if [ $want_display = 1 ]; then
  echo
  echo "== 4. display: $bin/bench/velmar-bench-display --lines $display_lines --dir /dev/shm"
  QT_QPA_PLATFORM=offscreen "$bin/bench/velmar-bench-display" --lines "$display_lines" --dir /dev/shm 2>&1 |
    grep -v 'XDG_RUNTIME_DIR\|propagateSizeHints' | sed 's/^/   /'
fi

echo
echo "== done: load average $(cut -d' ' -f1-3 /proc/loadavg)"
