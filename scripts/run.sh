#!/usr/bin/env bash
# Installs what is needed, builds Velmar and starts the monitor on the bundled
# capture, replayed through the simulated CAPI driver with all four trace
# switches on. Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VELMAR_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target velmar velmar-trace

exec "$build/src/app/velmar" --replay samples/euro-isdn-session.pcap --trace layer2,layer3,q921,q931 "$@"
