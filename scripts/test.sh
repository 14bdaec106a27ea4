#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and warnings as errors (and once more with
# clang), checks the layout and the clang-tidy checks, and runs every test
# (unit, window, end-to-end, golden files).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VELMAR_BUILD_DIR:-build/test}
jobs=${VELMAR_JOBS:-$(nproc)}
# Warnings are errors, with gcc (this tree, sanitized, tested) and with clang
# (a tree of its own, built only).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE=ON -DVELMAR_WERROR=ON
cmake --build "$build" -j"$jobs"
clang_build=${VELMAR_CLANG_BUILD_DIR:-build/clang}
CC=clang CXX=clang++ cmake -S . -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_WERROR=ON
cmake --build "$clang_build" -j"$jobs"

# The habits: the layout of .clang-format (also a ctest, style_format) and
# the checks of .clang-tidy over the core and the tools.
bash scripts/check-format.sh
VELMAR_JOBS=$jobs bash scripts/tidy.sh "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
