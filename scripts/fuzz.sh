#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 600) on its
# seed corpus, then prints executions and coverage per target.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Environment:
#   VELMAR_FUZZ_BUILD_DIR  build folder (default build/fuzz)
#   VELMAR_FUZZ_JOBS       targets run at once (default 1)
#
# The committed corpus (tests/fuzz/corpus/<target>/) is only read; inputs the
# fuzzer finds go to <build>/fuzz-work/<target>/. A crash, leak or time-out
# leaves its input in <build>/fuzz-artifacts/<target>/ and the script exits
# non-zero. Copy such an input into the target's corpus once it is fixed:
# the corpus replay of the normal test suite (label fuzz-corpus) runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
all_targets=(fuzz_layer2 fuzz_layer3 fuzz_router fuzz_trace_indication fuzz_capture fuzz_details fuzz_calls)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
build=${VELMAR_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${VELMAR_FUZZ_JOBS:-1}

max_len() {
  case "$1" in
    fuzz_capture) echo 4096 ;;
    fuzz_trace_indication) echo 1100 ;;  # room for records in the 0xFF long form
    fuzz_calls) echo 2048 ;;             # room for a call's frames
    *) echo 300 ;;
  esac
}

cc=clang cxx=clang++
command -v clang++ >/dev/null || { cc=clang-14; cxx=clang++-14; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMAR_BUILD_FUZZ=ON -DVELMAR_BUILD_GUI=OFF -DVELMAR_BUILD_TESTS=OFF -DVELMAR_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1
  local work="$build/fuzz-work/$target" artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  local log="$work/fuzz.log"
  local status=0
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

running=0
for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds}s"
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '\n%-24s %12s %8s %8s %8s %8s  %s\n' target execs exec/s cov ft corpus result
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  log="$work/fuzz.log"
  status=$(cat "$work/status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep -E ' cov: ' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  result=ok
  if [ "$status" != 0 ]; then
    result="FAULT (exit $status): $(ls "$build/fuzz-artifacts/$target" | tr '\n' ' ')"
    failed=1
  fi
  printf '%-24s %12s %8s %8s %8s %8s  %s\n' "$target" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done

if [ "$failed" != 0 ]; then
  for target in "${targets[@]}"; do
    if [ "$(cat "$build/fuzz-work/$target/status")" != 0 ]; then
      echo
      echo "=== $target: end of its log ($build/fuzz-work/$target/fuzz.log)"
      tail -40 "$build/fuzz-work/$target/fuzz.log"
    fi
  done
  exit 1
fi
