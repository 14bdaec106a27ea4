# Shared by the end-to-end scripts (sourced; not a test itself).
#
# Each script calls e2e_init first. Run as root where `unshare` works, the
# script re-runs itself in a private mount and network namespace with its
# own tmpfs on /dev/shm (libcapi20 keeps its system-wide ApplID table there)
# and its own loopback, so parallel scripts cannot clash and no packet leaves
# the machine. Elsewhere it runs as it is and the server hands out ApplIDs
# from a base of the script's own. Every script gets a private HOME with its
# own .capi20rc and a work directory that is removed at the end (kept with
# VELMAR_E2E_KEEP=1). Every program runs under a bound: a foreground one
# under `timeout`, a background one under e2e_wait_exit.

set -euo pipefail
export LC_ALL=C

: "${VELMAR_BINARY_DIR:?VELMAR_BINARY_DIR must name the build directory}"
: "${VELMAR_SOURCE_DIR:?VELMAR_SOURCE_DIR must name the source directory}"

E2E_SKIP=77
E2E_DATA="$VELMAR_SOURCE_DIR/tests/e2e/data"
E2E_PIDS=()

e2e_log() { printf 'e2e: %s\n' "$*" >&2; }

# e2e_init "$0" "$@"
e2e_init() {
  local script=$1
  shift
  E2E_NAME=$(basename "$script" .sh)
  if [[ -z ${VELMAR_E2E_INSIDE:-} ]]; then
    export VELMAR_E2E_INSIDE=1
    if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
      unshare -m -n sh -c 'mount -t tmpfs tmpfs /dev/shm && ip link set lo up' 2>/dev/null; then
      export VELMAR_E2E_NAMESPACE=private
      # /etc/capi20.conf, if any, is hidden behind an empty file, so that only
      # the script's own .capi20rc counts.
      exec unshare -m -n sh -c '
        mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
        ip link set lo up &&
        { [ ! -e /etc/capi20.conf ] || mount --bind /dev/null /etc/capi20.conf; } &&
        exec bash "$0" "$@"' "$script" "$@"
    fi
    export VELMAR_E2E_NAMESPACE=shared
    e2e_log "no private namespace (needs root, unshare and ip): running in the shared one"
  fi
  : "${VELMAR_E2E_NAMESPACE:=shared}"

  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmar-e2e-$E2E_NAME.XXXXXX")
  export HOME="$E2E_WORK/home"
  mkdir -p "$HOME"
  trap e2e_cleanup EXIT

  # In the shared namespace the ApplIDs of parallel scripts must differ.
  E2E_FIRST_APPLID=1
  if [[ $VELMAR_E2E_NAMESPACE == shared ]]; then
    E2E_FIRST_APPLID=$(($(printf '%s' "$E2E_NAME" | cksum | cut -d' ' -f1) % 900 + 1))
  fi

  TRACE=$(e2e_bin velmar-trace)
  SERVER=$(e2e_bin velmar-capi-server)
  [[ -x $TRACE ]] || e2e_fail "velmar-trace not built in $VELMAR_BINARY_DIR"
  [[ -x $SERVER ]] || e2e_fail "velmar-capi-server not built in $VELMAR_BINARY_DIR"
}

# For scripts that run the window: WINDOW, Qt's offscreen platform and a
# runtime folder of the script's own; the script is skipped when the window
# is not built.
e2e_init_window() {
  WINDOW=$(e2e_bin velmar)
  [[ -x $WINDOW ]] || e2e_skip "the window (velmar) is not built"
  export QT_QPA_PLATFORM=offscreen
  export XDG_RUNTIME_DIR="$E2E_WORK/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
}

e2e_cleanup() {
  local status=$?
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [[ $status != 0 && $status != "$E2E_SKIP" ]]; then
    local f
    for f in "$E2E_WORK"/*.log "$E2E_WORK"/*.err; do
      [[ -s $f ]] || continue
      printf '\n--- %s ---\n' "$(basename "$f")" >&2
      tail -n 60 "$f" >&2
    done
  fi
  if [[ -n ${VELMAR_E2E_KEEP:-} ]]; then
    e2e_log "kept $E2E_WORK"
  else
    rm -rf "$E2E_WORK"
  fi
  exit "$status"
}

e2e_fail() {
  e2e_log "FAIL ($E2E_NAME): $*"
  exit 1
}

e2e_skip() {
  e2e_log "SKIP ($E2E_NAME): $*"
  exit "$E2E_SKIP"
}

# The path of a built program, empty if there is none.
e2e_bin() {
  local name=$1 dir
  for dir in tools src/app src/gui .; do
    if [[ -x $VELMAR_BINARY_DIR/$dir/$name && -f $VELMAR_BINARY_DIR/$dir/$name ]]; then
      printf '%s\n' "$VELMAR_BINARY_DIR/$dir/$name"
      return
    fi
  done
  find "$VELMAR_BINARY_DIR" -name "$name" -type f -perm -u+x -print -quit 2>/dev/null || true
}

# A little-endian 32-bit value as printf escapes.
_e2e_le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}

# e2e_write_pcap FRAMES OUT: writes the frames of a .frames file (time in
# microseconds, net|user, hex octets) as a pcap of link type 177
# (LINUX_LAPD) with the capturing station on the user side.
e2e_write_pcap() {
  local frames=$1 out=$2
  {
    # magic, version 2.4, zone, sigfigs, snaplen 65535, link type 177
    printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\xb1\x00\x00\x00'
    local time side hex octets n esc packet_type
    while read -r time side hex; do
      [[ -z $time || $time == \#* ]] && continue
      octets=($hex)
      n=$((16 + ${#octets[@]}))
      case $side in
        net) packet_type='\x00\x00' ;;   # sent to the capturing station
        user) packet_type='\x00\x04' ;;  # sent by it
        *) e2e_fail "$frames: side must be net or user, not $side" ;;
      esac
      esc="$(_e2e_le32 $((time / 1000000)))$(_e2e_le32 $((time % 1000000)))$(_e2e_le32 $n)$(_e2e_le32 $n)"
      # packet type, ARPHRD_LAPD (8445), address length 1, address (first octet 0: user side), protocol 0x0030
      esc+="$packet_type"'\x20\xfd\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x30'
      local o
      for o in "${octets[@]}"; do esc+="\\x$o"; done
      printf "$esc"
    done <"$frames"
  } >"$out"
}

# e2e_expected_arrows FRAMES: one arrow a frame, in order.
e2e_expected_arrows() {
  awk '!/^#/ && NF >= 3 { print ($2 == "net") ? "<--" : "-->" }' "$1"
}

# e2e_capi20rc DRIVER PORT: the library's configuration, ending in a newline
# (the library cuts the last character of every line).
e2e_capi20rc() {
  printf 'REMOTE %s 127.0.0.1 %s\nTRACELEVEL 0\n' "$1" "$2" >"$HOME/.capi20rc"
}

# e2e_start_server [ARGS...]: starts velmar-capi-server on a port of its
# choice; sets SERVER_PID, PORT and SERVER_LOG.
E2E_SERVERS=0
e2e_start_server() {
  E2E_SERVERS=$((E2E_SERVERS + 1))
  SERVER_LOG="$E2E_WORK/server$E2E_SERVERS.log"
  local portfile="$E2E_WORK/server$E2E_SERVERS.port"
  "$SERVER" --port 0 --lifetime 120 --log "$SERVER_LOG" --first-applid "$E2E_FIRST_APPLID" "$@" \
    >"$portfile" 2>"$E2E_WORK/server$E2E_SERVERS.err" &
  SERVER_PID=$!
  E2E_PIDS+=("$SERVER_PID")
  local i
  for ((i = 0; i < 200; i++)); do
    if [[ -s $portfile ]] && PORT=$(head -n 1 "$portfile") && [[ $PORT =~ ^[0-9]+$ ]]; then
      return 0
    fi
    kill -0 "$SERVER_PID" 2>/dev/null || e2e_fail "velmar-capi-server did not start: $(cat "$E2E_WORK/server$E2E_SERVERS.err")"
    sleep 0.05
  done
  e2e_fail "velmar-capi-server printed no port"
}

# e2e_stop_server: ends the server and waits for it (its log is then complete).
e2e_stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  local status=0
  e2e_wait_exit "$SERVER_PID" 10 || status=$?
  [[ $status == 0 ]] || e2e_fail "velmar-capi-server ended with status $status"
}

# e2e_wait_exit PID SECONDS: waits for a background process, kills it when it
# outlives the bound (a failure); returns its exit status.
e2e_wait_exit() {
  local pid=$1 bound=$2
  local end=$((SECONDS + bound))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= end)); then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      e2e_fail "process $pid still ran after ${bound}s"
    fi
    sleep 0.05
  done
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

# e2e_wait_for PATTERN FILE SECONDS: waits until FILE holds a line matching
# the extended regular expression PATTERN.
e2e_wait_for() {
  local pattern=$1 file=$2 bound=$3
  local end=$((SECONDS + bound))
  until grep -Eq -- "$pattern" "$file" 2>/dev/null; do
    ((SECONDS < end)) || e2e_fail "no line matching '$pattern' in $(basename "$file") within ${bound}s"
    sleep 0.05
  done
}

# Removes the date and time columns of trace lines.
e2e_strip_times() {
  sed -E 's/^\[[^]]*\]     \[[^]]*\]     //'
}

# e2e_same EXPECTED ACTUAL WHAT: the two files are equal after stripping the
# date and time columns.
e2e_same() {
  local expected=$1 actual=$2 what=$3
  e2e_strip_times <"$expected" >"$expected.stripped"
  e2e_strip_times <"$actual" >"$actual.stripped"
  if ! diff -u "$expected.stripped" "$actual.stripped" >"$E2E_WORK/diff.err"; then
    e2e_fail "$what: the lines differ (see diff.err)"
  fi
}

# e2e_replay CAPTURE OUT [ARGS...]: the lines of velmar-trace --replay.
e2e_replay() {
  local capture=$1 out=$2
  shift 2
  timeout -k 5 60 "$TRACE" --replay "$capture" --speed 0 "$@" >"$out" 2>"$E2E_WORK/replay.err" ||
    e2e_fail "velmar-trace --replay $(basename "$capture") failed: $(cat "$E2E_WORK/replay.err")"
  [[ -s $out ]] || e2e_fail "velmar-trace --replay $(basename "$capture") printed nothing"
}

# e2e_assert_log PATTERN [WHAT]: the server's log has a matching line.
e2e_assert_log() {
  grep -Eq -- "$1" "$SERVER_LOG" || e2e_fail "${2:-server log}: no line matching '$1'"
}

e2e_assert_no_log() {
  if grep -Eq -- "$1" "$SERVER_LOG"; then
    e2e_fail "${2:-server log}: unexpected line matching '$1': $(grep -E -- "$1" "$SERVER_LOG" | head -n 1)"
  fi
}

# e2e_assert_quiet ERRFILE PROGRAM: standard error holds only the program's
# own lines (libcapi20's debug chatter is silenced).
e2e_assert_quiet() {
  local err=$1 program=$2
  if grep -Eiq 'capidebug|capi20:|fritzbox|rcapi' "$err"; then
    e2e_fail "$program: the library wrote to standard error: $(grep -Ei 'capidebug|capi20:|fritzbox|rcapi' "$err" | head -n 3)"
  fi
}

# e2e_live_trace EXPECTED OUT [ARGS...]: runs velmar-trace live (libcapi20,
# configured by the current .capi20rc) until it has printed as many lines as
# EXPECTED holds, or until the server has sent the whole capture and the
# client has read all of it; then stops it with SIGTERM as a user would.
# Sets LIVE_STATUS to its exit status. Its standard error goes to OUT.err.
e2e_live_trace() {
  local expected=$1 out=$2
  shift 2
  "$TRACE" "$@" >"$out" 2>"$out.err" &
  local pid=$!
  E2E_PIDS+=("$pid")
  local want
  want=$(wc -l <"$expected")
  local end=$((SECONDS + 60)) settle=
  until [[ $(wc -l <"$out") -ge $want ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      LIVE_STATUS=0
      wait "$pid" || LIVE_STATUS=$?
      e2e_fail "velmar-trace ended (status $LIVE_STATUS) after $(wc -l <"$out") of $want lines: $(cat "$out.err")"
    fi
    # Everything sent was read: the lines still missing will not come (a
    # moment is left for the last frame's lines to be written out).
    if [[ -z $settle ]] && grep -q 'capture complete' "$SERVER_LOG" && _e2e_drained "$PORT"; then
      settle=$((SECONDS + 2))
    fi
    [[ -z $settle ]] || ((SECONDS < settle)) || break
    ((SECONDS < end)) || e2e_fail "velmar-trace printed $(wc -l <"$out") of $want lines within 60s"
    sleep 0.05
  done
  kill -TERM "$pid"
  end=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= end)); then
      kill -KILL "$pid" 2>/dev/null || true
      e2e_fail "velmar-trace did not end within 20s of SIGTERM (after $(wc -l <"$out") of $want lines)"
    fi
    sleep 0.05
  done
  LIVE_STATUS=0
  wait "$pid" || LIVE_STATUS=$?
}

# _e2e_drained PORT: every TCP connection on PORT has empty send and receive
# queues (false without ss).
_e2e_drained() {
  command -v ss >/dev/null || return 1
  ss -Htn "( sport = :$1 or dport = :$1 )" |
    awk '{ n++; if ($2 != 0 || $3 != 0) busy = 1 } END { exit !(n > 0 && !busy) }'
}

# e2e_wait_drained PORT SECONDS: waits until every TCP connection on PORT has
# empty send and receive queues: whatever the server sent, the client's
# library has read (and, being read on the client's main thread, handled).
e2e_wait_drained() {
  local port=$1 bound=$2
  local end=$((SECONDS + bound))
  command -v ss >/dev/null || e2e_skip "ss (iproute2) is needed to see the connections' queues"
  until _e2e_drained "$port"; do
    ((SECONDS < end)) || e2e_fail "the connections on port $port did not drain within ${bound}s: $(ss -Htn "( sport = :$port or dport = :$port )")"
    sleep 0.05
  done
}
