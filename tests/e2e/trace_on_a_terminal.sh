#!/usr/bin/env bash
# C1 octets (0x80-0x9F) of a decoded number: on a terminal (a pty made by
# script(1)) velmar-trace writes them as \xHH, since a terminal that honours
# 8-bit controls reads 0x9B as CSI and 0x85 as NEL; into a pipe only 0x85 is
# escaped (readers of Latin-1 or Unicode split lines there), as in a saved
# plain-text file, and the other octets stay Windows-1252.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"
command -v script >/dev/null || e2e_skip "script(1) is not installed"

# A SETUP whose calling party number holds the digits 1, 0x9B, 0x85, 2, 0x80.
printf '1700000000000000 user 00 81 00 00 08 01 01 05 6C 06 81 31 9B 85 32 80\n' >"$E2E_WORK/c1.frames"
e2e_write_pcap "$E2E_WORK/c1.frames" "$E2E_WORK/c1.pcap"

number_line() { grep -a 'Calling party number' "$1" | tr -d '\r'; }

timeout 60 "$TRACE" --replay "$E2E_WORK/c1.pcap" --trace q931 >"$E2E_WORK/pipe.txt" 2>"$E2E_WORK/pipe.err" ||
  e2e_fail "velmar-trace into a pipe ended with $?"
timeout 60 script -qec "$(printf '%q ' "$TRACE" --replay "$E2E_WORK/c1.pcap" --trace q931)" /dev/null \
  >"$E2E_WORK/tty.txt" 2>"$E2E_WORK/tty.err" </dev/null || e2e_fail "velmar-trace on a terminal ended with $?"

piped=$(number_line "$E2E_WORK/pipe.txt")
shown=$(number_line "$E2E_WORK/tty.txt")
[[ -n $piped && -n $shown ]] || e2e_fail "no calling party number line (pipe: '$piped', terminal: '$shown')"
expected_tty=${piped%%1*}
# The same line, up to the number.
[[ ${shown%%1*} == "$expected_tty" ]] || e2e_fail "the terminal's line differs before the number: '$shown'"
[[ $shown == *'1\x9B\x852\x80' ]] || e2e_fail "terminal: C1 octets not escaped: $(printf '%s' "$shown" | od -c | tail -3)"
if LC_ALL=C grep -q $'[\x80-\x9f]' "$E2E_WORK/tty.txt"; then
  e2e_fail "terminal: a C1 octet reached the terminal"
fi
[[ $piped == *"1"$'\x9b''\x852'$'\x80' ]] ||
  e2e_fail "pipe: expected 0x9B and 0x80 as they are and 0x85 escaped: $(printf '%s' "$piped" | od -c | tail -3)"
echo PASS
