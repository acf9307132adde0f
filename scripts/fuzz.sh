#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every fuzz target the build declares (build/fuzz/fuzz_targets.txt, written by nex_add_fuzzer) for
# SECONDS (default 60) with a 64 MB allocation limit, JOBS at a time (default 3), each from its
# committed seed corpus. New inputs go to build/fuzz/corpus/<target>, never into the tree; a crash
# leaves its input in build/fuzz/artifacts/<target>/ and fails the run.
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
#   scripts/fuzz.sh --list BUILD_DIR   # what would run: "target corpus sources..." lines, nothing built
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --list ]; then
  cat "${2:?usage: fuzz.sh --list BUILD_DIR}/fuzz_targets.txt"
  exit 0
fi
seconds=${1:-60}
jobs=${2:-3}
shift $(( $# > 2 ? 2 : $# ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"

run_one() {
  local target=$1 seeds=$2 bin
  bin=$(find build/fuzz -type f -name "$target" -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "fuzz: $target was not built" >&2; return 1; }
  mkdir -p "build/fuzz/corpus/$target" "build/fuzz/artifacts/$target"
  if "$bin" -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/$target/" "build/fuzz/corpus/$target" "$seeds" \
       >"build/fuzz/$target.log" 2>&1; then
    echo "fuzz: $target clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target FAILED, see build/fuzz/$target.log" >&2
    return 1
  fi
}

status=0
pids=()
while read -r target seeds _; do
  if [ $# -gt 0 ] && [[ " $* " != *" $target "* ]]; then continue; fi
  run_one "$target" "$seeds" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done < build/fuzz/fuzz_targets.txt
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
