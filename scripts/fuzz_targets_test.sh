#!/usr/bin/env bash
# Checks that scripts/fuzz.sh would run every fuzz target: each *_fuzz.cpp under SOURCE_DIR is a
# source of a target it lists for BUILD_DIR, and each listed target's seed corpus holds seeds.
#   scripts/fuzz_targets_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
listed=$("$src/scripts/fuzz.sh" --list "$2")
status=0
while read -r source; do
  if ! grep -q " $source\( \|$\)" <<<"$listed"; then
    echo "fuzz.sh runs no target of $source" >&2
    status=1
  fi
done < <(find "$src" -path "$src/build" -prune -o -name '*_fuzz.cpp' -print)
while read -r target corpus _; do
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    echo "$target has no seeds in $corpus" >&2
    status=1
  fi
done <<<"$listed"
exit $status
