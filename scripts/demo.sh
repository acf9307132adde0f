#!/usr/bin/env bash
# The main job: builds NEX and shows what it does so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
echo "NEX is built (build/default). What stands so far:"
echo "  - the base-library stand-in: tasks, timers on an injectable clock, posted calls, cipher, digests, bundles"
echo "  - the core's task thread \"Main\", the marshalling of manager calls onto it, and the notification interface"
echo "Running the foundation's tests:"
ctest --preset default -j "$(nproc)" 2>&1 | tail -n 3
