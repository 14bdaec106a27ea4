#!/usr/bin/env bash
# clang-tidy (clang-tidy-14, Debian's) with the root .clang-tidy over the
# core, the generated traffic and the tools, on the compile commands of a
# build tree; any finding fails. Run by scripts/test.sh.
#
#   scripts/tidy.sh [BUILD_DIR]      (build/test)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=${VELMAR_JOBS:-$(nproc)}
command -v "$tidy" >/dev/null || { echo "tidy: $tidy not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
[[ -f $build/compile_commands.json ]] || { echo "tidy: no $build/compile_commands.json (build the tree first)" >&2; exit 1; }

mapfile -t files < <(find src/core src/testing tools -name '*.cpp' | sort)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 2 "$tidy" -p "$build" --quiet >"$log" 2>/dev/null || status=$?
if [[ $status != 0 ]]; then
  grep -E -A3 'error:|warning:' "$log" >&2 || cat "$log" >&2
  echo "tidy: findings in ${#files[@]} files (see .clang-tidy)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files without findings"
