#!/usr/bin/env bash
# clang-tidy, with the checked-in .clang-tidy, over the product folders' C++
# sources; their headers come in through its HeaderFilterRegex. Any warning
# fails the run: the warnings are printed and the script exits 1.
#
#   scripts/tidy.sh [BUILD_DIR]
#
# BUILD_DIR (default: the tree's build/) is a configured build tree with a
# compile_commands.json; the presets export one. A source with two compile
# commands (a library's and a test's) is checked under both. The files are
# checked one at a time. CLANG_TIDY names another clang-tidy than the one on
# PATH.
#
# Exit status: 0 clean, 1 warnings (or a source clang-tidy could not
# compile), 2 nothing to check with.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folders=(bridge napi log tunnel config auth user spa vornnapi integrator_kit)

if (($# > 1)); then
  echo "usage: $0 [BUILD_DIR]" >&2
  exit 2
fi
if (($# == 1)); then
  build="$1"
else
  build="$root/build"
fi
db="$build/compile_commands.json"
if [[ ! -f "$db" ]]; then
  echo "tidy.sh: no $db: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON (cmake --preset default)" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"
db="$build/compile_commands.json"

tidy="${CLANG_TIDY:-clang-tidy}"
if ! command -v "$tidy" >/dev/null; then
  echo "tidy.sh: $tidy not found (apt-get install clang-tidy)" >&2
  exit 2
fi

cd "$root"
mapfile -t sources < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.cc' \) | LC_ALL=C sort)
if ((${#sources[@]} == 0)); then
  echo "tidy.sh: no sources under ${folders[*]}" >&2
  exit 2
fi

failed=0
for source in "${sources[@]}"; do
  # A source the build does not compile would be checked with guessed flags.
  if ! grep -qF "\"$root/$source\"" "$db"; then
    echo "tidy.sh: $source: not in $db (not built, or the build is of another tree)" >&2
    failed=1
    continue
  fi
  status=0
  output="$("$tidy" -p "$build" --quiet --warnings-as-errors='*' "$source" 2>&1)" || status=$?
  # Not its count of the warnings it generated, most of them filtered out.
  output="$(grep -Ev '^[0-9]+ warnings? (generated|treated as errors)\.?$' <<<"$output" || true)"
  if ((status != 0)) || [[ -n "$output" ]]; then
    if [[ -n "$output" ]]; then
      printf '%s\n' "$output"
    else
      echo "tidy.sh: $source: clang-tidy exited with $status" >&2
    fi
    failed=1
  fi
done

if ((failed)); then
  echo "tidy.sh: not clean (above)" >&2
  exit 1
fi
echo "tidy.sh: ${#sources[@]} sources, no warnings"
