#!/usr/bin/env bash
# Every C++ source and header of the tree in the layout of the root
# .clang-format (clang-format-14, Debian's): lists the files that differ and
# fails; `clang-format-14 -i FILE` puts one right. Run by ctest (style_format)
# and by scripts/test.sh. Exit 77 (skipped) where clang-format-14 is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (scripts/install-deps.sh installs it)" >&2
  exit 77
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.h.in' | sort -u)
else
  mapfile -t files < <(find src tools tests bench -name '*.cpp' -o -name '*.h' -o -name '*.h.in' | sort)
fi

bad=()
for f in "${files[@]}"; do
  [[ -f $f ]] || continue
  if ! "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from the layout of .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: clang-format-14 -i FILE... puts them right" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files in the layout of .clang-format"
