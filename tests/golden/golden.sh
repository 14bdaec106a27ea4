#!/usr/bin/env bash
# velmar-trace's lines for a capture against the file that holds them.
#
#   golden.sh check  TRACE CAPTURE EXPECTED [--trace LIST]
#   golden.sh update TRACE CAPTURE EXPECTED [--trace LIST]
#
# check runs TRACE --replay CAPTURE and compares its standard output with
# EXPECTED octet for octet (a failure shows the difference); update writes
# the output to EXPECTED. The lines' dates and times are those of the
# capture in UTC.
set -euo pipefail
export LC_ALL=C TZ=UTC

mode=$1 trace=$2 capture=$3 expected=$4
shift 4

actual=$(mktemp "${TMPDIR:-/tmp}/velmar-golden.XXXXXX")
trap 'rm -f "$actual"' EXIT
status=0
timeout 120 "$trace" --replay "$capture" "$@" >"$actual" || status=$?
if [[ $status != 0 ]]; then
  echo "golden: velmar-trace $* ended with status $status" >&2
  exit 1
fi

case $mode in
  update)
    cat "$actual" >"$expected"
    echo "golden: $(wc -l <"$expected") lines written to $(basename "$expected")"
    ;;
  check)
    if ! cmp -s "$expected" "$actual"; then
      echo "golden: velmar-trace $* differs from $(basename "$expected") (- expected, + now):" >&2
      diff -u "$expected" "$actual" | head -n 80 >&2 || true
      echo "golden: if the change is meant, run: cmake --build BUILD --target update-golden" >&2
      exit 1
    fi
    ;;
  *)
    echo "golden: unknown mode $mode" >&2
    exit 2
    ;;
esac
