#!/usr/bin/env bash
# velmar-trace --details on the bundled capture: the trace lines are exactly
# those without it, each frame's lines followed by its tree ("Frame N" and
# the fields); --details json prints no line but one JSON object per frame,
# numbered from 1, each on one line (parsed as JSON where python3 is there).
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

sample=$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap
frames=97

e2e_replay "$sample" "$E2E_WORK/plain.txt"
e2e_replay "$sample" "$E2E_WORK/text.txt" --details
e2e_replay "$sample" "$E2E_WORK/json.txt" --details json

# The lines of the trace begin with the date column; the tree never does.
grep '^\[' "$E2E_WORK/text.txt" >"$E2E_WORK/text-lines.txt" || true
cmp -s "$E2E_WORK/plain.txt" "$E2E_WORK/text-lines.txt" ||
  e2e_fail "--details changed the trace lines: $(diff "$E2E_WORK/plain.txt" "$E2E_WORK/text-lines.txt" | head -n 5)"
[[ $(grep -c '^Frame [0-9]*$' "$E2E_WORK/text.txt") == "$frames" ]] || e2e_fail "not one tree per frame"
# Each tree follows its frame's lines: frame 1 draws five lines, then its tree.
[[ $(head -n 5 "$E2E_WORK/text.txt") == "$(head -n 5 "$E2E_WORK/plain.txt")" &&
  $(sed -n 6p "$E2E_WORK/text.txt") == "Frame 1" ]] || e2e_fail "the first tree does not follow the first frame's lines"
[[ $(grep -A1 '^    Extension bit: 1  \[octet 8\]$' "$E2E_WORK/text.txt" | sed -n 2p) == "$(sed -n 6p "$E2E_WORK/plain.txt")" ]] ||
  e2e_fail "the second frame's lines do not follow the first tree"
grep -q '^Q.931 (SETUP)$' "$E2E_WORK/text.txt" || e2e_fail "no SETUP in the trees"
grep -q '^    Cause value: 16 (Normal call clearing)  \[octet 12\]$' "$E2E_WORK/text.txt" ||
  e2e_fail "no cause with its text and octet in the trees"

[[ $(grep -c '^\[' "$E2E_WORK/json.txt") == 0 ]] || e2e_fail "--details json printed trace lines"
[[ $(wc -l <"$E2E_WORK/json.txt") == "$frames" ]] || e2e_fail "not one JSON line per frame"
numbers=$(sed -E 's/^\{"frame": ([0-9]+), .*/\1/' "$E2E_WORK/json.txt" | tr '\n' ' ')
[[ $numbers == "$(seq -s ' ' 1 $frames) " ]] || e2e_fail "frames not numbered 1 to $frames in order"
if command -v python3 >/dev/null; then
  python3 - "$E2E_WORK/json.txt" <<'PY' || e2e_fail "a line of --details json is no JSON object of the agreed form"
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    assert set(o) == {"frame", "time", "direction", "fields"}, o.keys()
    assert o["direction"] in ("network", "user")
    assert isinstance(o["fields"]["lapd.sapi"], int)
    if "q931.message_type" in o["fields"]:
        assert isinstance(o["fields"]["q931.information_element"], list)
PY
else
  e2e_log "no python3: the JSON lines are not parsed"
fi
e2e_log "trees and JSON lines of $frames frames"
