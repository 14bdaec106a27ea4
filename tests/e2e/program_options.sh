#!/usr/bin/env bash
# Every program's command line, one table: --help and --version, values as
# the next word or behind "=", the errors of the one option parser (in
# German, with the hint to --help, exit status 2) and each program's own
# checks. Every case runs in an empty folder, and afterwards the folder holds
# exactly the files the case names: a mistyped option is never taken for the
# name of a file to write.
#
# No case has a display: the window's own runs are the window tests'.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

sample="$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap"
version_re='[0-9]+\.[0-9]+\.[0-9]+'

# Programs whose errors come from the one parser (its hint line follows).
parser_programs=" velmar velmar-trace velmar-capi-server velmar-extcap make-bench-capture make-sample-capture make-soak-capture "

# Cases: program | exit status | stream:extended regex ("-": none) | files left ("-": none) | arguments
# In the arguments, @sample stands for the bundled capture and @missing for a
# file that does not exist; words are split at spaces.
cases=(
  "velmar-trace|0|out:^Aufruf: velmar-trace --replay DATEI|-|--help"
  "velmar-trace|0|out:^Aufruf: velmar-trace|-|-h"
  "velmar-trace|0|out:^velmar-trace $version_re|-|--version"
  "velmar-trace|2|err:--version nimmt keinen Wert|-|--version=1"
  "velmar-trace|2|err:unbekannte Option »--bogus«|-|--bogus"
  "velmar-trace|2|err:unbekannte Option »-x«|-|-x"
  "velmar-trace|2|err:unerwartetes Argument »stray«|-|stray"
  "velmar-trace|2|err:--speed gilt nur zusammen mit --replay|-|--speed 2"
  "velmar-trace|2|err:--replay braucht einen Wert \(DATEI\)|-|--replay"
  "velmar-trace|2|err:nicht leer|-|--replay="
  "velmar-trace|2|err:--replay braucht einen Wert \(DATEI\), nicht die Option »--speed«|-|--replay --speed 0"
  "velmar-trace|2|err:--trace »layer2,foo«|-|--replay @sample --trace layer2,foo"
  "velmar-trace|2|err:--speed »-1«: erwartet eine Zahl|-|--replay @sample --speed -1"
  "velmar-trace|2|err:--speed »1e3«: erwartet eine Zahl|-|--replay=@sample --speed=1e3"
  "velmar-trace|2|err:--speed »1e308«: erwartet eine Zahl|-|--replay @sample --speed 1e308"
  "velmar-trace|2|err:--speed »inf«: erwartet eine Zahl|-|--replay @sample --speed inf"
  "velmar-trace|2|err:--speed »0x10«: erwartet eine Zahl|-|--replay @sample --speed 0x10"
  "velmar-trace|0|out:Q\.931|-|--replay @sample --trace all --speed 0"
  "velmar-trace|0|out:Q\.931|-|--replay=@sample --trace=q931 --speed=0"
  "velmar-trace|1|err:missing\.pcap|-|--replay @missing"
  "velmar-trace|0|out:^    TEI: 127 \(broadcast|-|--replay @sample --details"
  "velmar-trace|0|out:^\{\"frame\": 1, \"time\": 1772439240\.[0-9]{6}, \"direction\": \"user\"|-|--replay @sample --details json"
  "velmar-trace|0|out:^Frame 97$|-|--replay=@sample --details=text --trace q931"
  "velmar-trace|2|err:--details »xml«: erwartet text oder json|-|--replay @sample --details=xml"
  "velmar-trace|2|err:--calls passt nicht zu --details|-|--replay @sample --calls --details json"

  "velmar|0|out:^Aufruf: velmar|-|--help"
  "velmar|0|out:^velmar $version_re|-|--version"
  "velmar|0|out:^Aufruf: velmar|-|-platform offscreen -reverse --help"
  "velmar|2|err:unbekannte Option »--bogus«|-|--bogus"
  "velmar|2|err:-style braucht einen Wert|-|-style"
  "velmar|2|err:--speed gilt nur zusammen mit einer Aufzeichnung|-|--speed 2"
  "velmar|2|err:--speed »1e308«: erwartet eine Zahl|-|--replay @sample --speed 1e308"
  "velmar|2|err:--speed »inf«: erwartet eine Zahl|-|--replay @sample --speed inf"
  "velmar|2|err:--speed »0x10«: erwartet eine Zahl|-|--replay @sample --speed 0x10"
  "velmar|2|err:eine Aufzeichnung als Argument und mit --replay|-|@sample --replay @sample"
  "velmar|2|err:zu viele Argumente|-|@sample @sample"
  "velmar|2|err:--save-at-exit braucht einen Wert \(DATEI\), nicht die Option »--trace«|-|@sample --save-at-exit --trace all"
  "velmar|1|err:keine grafische Anzeige gefunden|-|@sample"
  "velmar|1|err:keine grafische Anzeige gefunden|-|--replay=@sample --trace all"

  "make-bench-capture|0|out:^Aufruf: make-bench-capture \[--spacing MS\] \[ANZAHL\] DATEI|-|--help"
  "make-bench-capture|2|err:--spacing|-|--spacing=0 out.pcap"
  "make-bench-capture|0|out:^make-bench-capture $version_re|-|--version"
  "make-bench-capture|2|err:unbekannte Option »--hlep«|-|--hlep"
  "make-bench-capture|2|err:die Zieldatei fehlt|-|"
  "make-bench-capture|2|err:ANZAHL »x«: erwartet eine ganze Zahl|-|x out.pcap"
  "make-bench-capture|2|err:zu viele Argumente|-|1 2 3"
  "make-bench-capture|0|out:^20 Rahmen nach out\.pcap geschrieben|out.pcap|20 out.pcap"
  "make-bench-capture|0|out:^3 Rahmen nach -x\.pcap geschrieben|-x.pcap|3 -- -x.pcap"

  "make-sample-capture|0|out:^Aufruf: make-sample-capture DATEI|-|--help"
  "make-sample-capture|0|out:^make-sample-capture $version_re|-|--version"
  "make-sample-capture|2|err:die Zieldatei fehlt|-|"
  "make-sample-capture|2|err:unbekannte Option »--out«|-|--out=x.pcap"
  "make-sample-capture|0|out:Rahmen nach out\.pcap geschrieben|out.pcap|out.pcap"

  "make-soak-capture|0|out:^Aufruf: make-soak-capture|-|--help"
  "make-soak-capture|0|out:^make-soak-capture $version_re|-|--version"
  "make-soak-capture|2|err:die Zieldatei fehlt|-|--hours 1"
  "make-soak-capture|2|err:--hours »0«: erwartet eine Zahl von 0\.01 bis 8760|-|--hours 0 out.pcap"
  "make-soak-capture|2|err:--hours »abc«|-|--hours=abc out.pcap"
  "make-soak-capture|2|err:--terminals »9«: erwartet eine ganze Zahl von 1 bis 8|-|--terminals 9 out.pcap"
  "make-soak-capture|2|err:--seed braucht einen Wert|-|out.pcap --seed"
  "make-soak-capture|0|out:^[0-9]+$|out.pcap|--hours=0.02 --terminals 2 --calls-per-hour 30 --seed 7 out.pcap"

  "velmar-capi-server|0|out:^Aufruf: velmar-capi-server|-|--help"
  "velmar-capi-server|0|out:^velmar-capi-server $version_re|-|--version"
  "velmar-capi-server|2|err:unbekannte Option »--bogus«|-|--bogus"
  "velmar-capi-server|2|err:--log braucht einen Wert \(DATEI\), nicht die Option »--port«|-|--capture @sample --log --port 0"

  "velmar-extcap|0|out:^Aufruf: velmar-extcap --extcap-interfaces|-|--help"
  "velmar-extcap|0|out:^velmar-extcap $version_re|-|--version"
  "velmar-extcap|0|out:^interface \{value=velmar|-|--extcap-interfaces --extcap-version=4.0"
  "velmar-extcap|2|err:--extcap-interface fehlt|-|--extcap-dlts"
  "velmar-extcap|2|err:unbekannte Option »--bogus«|-|--bogus"
)

n=0
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r program status expect files args <<<"$row"
  n=$((n + 1))
  bin=$(e2e_bin "$program")
  if [[ -z $bin ]]; then
    e2e_log "case $n: $program is not built here"
    continue
  fi
  what="case $n: $program $args"
  args=${args//@sample/$sample}
  args=${args//@missing/$E2E_WORK/missing.pcap}
  dir="$E2E_WORK/case$n"
  mkdir -p "$dir"
  read -r -a words <<<"$args"
  rc=0
  (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -k 5 60 "$bin" "${words[@]}") \
    >"$E2E_WORK/case$n.out" 2>"$E2E_WORK/case$n.err" || rc=$?
  fail() {
    e2e_log "FAIL $what: $*"
    sed 's/^/  out: /' "$E2E_WORK/case$n.out" | head -n 5 >&2
    sed 's/^/  err: /' "$E2E_WORK/case$n.err" | head -n 5 >&2
    failed=$((failed + 1))
  }
  if [[ $rc != "$status" ]]; then
    fail "exit status $rc, expected $status"
    continue
  fi
  if [[ $expect != - ]]; then
    stream=${expect%%:*}
    pattern=${expect#*:}
    grep -Eq -- "$pattern" "$E2E_WORK/case$n.$stream" || { fail "no line on std$stream matches '$pattern'"; continue; }
  fi
  if [[ $status == 0 && $args =~ (^| )(--help|-h|--version)( |$) ]]; then
    [[ ! -s $E2E_WORK/case$n.err ]] || { fail "--help and --version write nothing to standard error"; continue; }
  fi
  if [[ $status == 2 ]]; then
    [[ ! -s $E2E_WORK/case$n.out ]] || { fail "a usage error writes nothing to standard output"; continue; }
    if [[ $parser_programs == *" $program "* ]]; then
      [[ $(tail -n 1 "$E2E_WORK/case$n.err") == "$program --help zeigt die Optionen." ]] ||
        { fail "the last line of a usage error is the hint to --help"; continue; }
    fi
  fi
  left=$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  want=""
  [[ $files == - ]] || want="$files "
  [[ $left == "$want" ]] || { fail "the folder holds '$left', expected '$want'"; continue; }
done

((failed == 0)) || e2e_fail "$failed of $n cases failed"
e2e_log "$n cases passed"
