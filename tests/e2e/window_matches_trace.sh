#!/usr/bin/env bash
# The window and velmar-trace run the same router and line writer: for the
# same capture and switches, a plain-text save of the display holds exactly
# the lines velmar-trace prints (CR LF there, LF here), dates and times
# included, since both show each frame's capture time.
set -euo pipefail
bin=${VELMAR_BINARY_DIR:?}
src=${VELMAR_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

capture="$src/samples/euro-isdn-session.pcap"
for list in layer2,layer3,q921,q931 q931 layer2,q921 layer3; do
  timeout 60 "$bin/tools/velmar-trace" --replay "$capture" --trace "$list" > "$work/trace.txt"
  timeout 120 "$bin/src/app/velmar" --replay "$capture" --speed 0 --trace "$list" \
    --quit-at-end --save-at-exit "$work/saved.log" 2> "$work/velmar.err" ||
    { echo "FAIL: velmar ended with status $? for $list: $(cat "$work/velmar.err")"; exit 1; }
  # Every line of the save ends in CR LF; nothing else differs.
  if grep -q -v $'\r$' "$work/saved.log"; then
    echo "FAIL: $list: a saved line does not end in CR LF"
    exit 1
  fi
  tr -d '\r' < "$work/saved.log" > "$work/saved.txt"
  [[ -s "$work/trace.txt" ]] || { echo "FAIL: $list: velmar-trace printed nothing"; exit 1; }
  if ! cmp -s "$work/trace.txt" "$work/saved.txt"; then
    echo "FAIL: $list: the window's save differs from velmar-trace:"
    diff "$work/trace.txt" "$work/saved.txt" | head -20
    exit 1
  fi
  echo "ok: $list ($(wc -l < "$work/trace.txt") lines)"
done
echo PASS
