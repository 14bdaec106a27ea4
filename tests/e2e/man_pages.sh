#!/usr/bin/env bash
# The manual pages: man formats each without a warning, every program that
# is built has its page, and the page names every option its program's
# --help lists.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

command -v man >/dev/null || e2e_fail "man (man-db) is not installed: scripts/install-deps.sh installs it"

pages=0
for page in "$VELMAR_BINARY_DIR"/man/*.1; do
  [[ -f $page ]] || e2e_fail "no manual pages in the build (man/*.1)"
  program=$(basename "$page" .1)
  pages=$((pages + 1))
  # groff's warnings (and man's own) go to standard error.
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$E2E_WORK/$program.txt" 2>"$E2E_WORK/$program.err" ||
    e2e_fail "$program.1: man failed: $(cat "$E2E_WORK/$program.err")"
  [[ ! -s $E2E_WORK/$program.err ]] || e2e_fail "$program.1: $(head -n 3 "$E2E_WORK/$program.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" "$E2E_WORK/$program.txt" || e2e_fail "$program.1 has no $section section"
  done
done
((pages >= 4)) || e2e_fail "only $pages manual pages in the build"

checked=0
for program in velmar velmar-trace velmar-capi-server velmar-extcap; do
  bin=$(e2e_bin "$program")
  if [[ -z $bin ]]; then
    e2e_log "$program is not built here"
    continue
  fi
  page="$VELMAR_BINARY_DIR/man/$program.1"
  [[ -f $page ]] || e2e_fail "$program is built but has no manual page (docs/man/$program.1.in)"
  # The options of --help: the first word of each option row.
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --help >"$E2E_WORK/$program.help" || e2e_fail "$program --help failed"
  options=$(grep -Eo '^  (-h, )?--[a-z0-9-]+' "$E2E_WORK/$program.help" | sed -E 's/^  (-h, )?//' | sort -u)
  [[ -n $options ]] || e2e_fail "$program --help lists no option"
  for option in $options; do
    # In roff source each dash of an option is written \-.
    grep -qF -- "${option//-/\\-}" "$page" || e2e_fail "$program.1 does not describe $option"
  done
  checked=$((checked + 1))
done
((checked >= 2)) || e2e_fail "only $checked programs' options checked against their pages"
e2e_log "$pages manual pages formatted, $checked programs' options found in them"
