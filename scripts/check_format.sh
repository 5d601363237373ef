#!/usr/bin/env bash
# Fails, listing what clang-format would change, when a C or C++ file of the
# tree is not formatted as .clang-format says. Checks only; `clang-format -i
# <file>` (or `git clang-format`) formats.
#   scripts/check_format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "check_format.sh: $format not found (scripts/install-deps.sh installs clang-format)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.h' '*.c' '*.cc' '*.cpp')
"$format" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
