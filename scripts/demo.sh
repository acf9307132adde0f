#!/usr/bin/env bash
# The main job: builds NEX, starts the simulated back end (nexsim) on loopback, has the stand-in host
# (nexhost) load the plug-in libNEX.so, whose engine signs one account in over the host's connection,
# sends a file to a simulated photo frame and receives one from it, and prints the events the host's
# subscribers hear and the session.
#   scripts/demo.sh [ACCOUNT] [tcp]   # tcp: over the core's own TCP channel, with its hellos, no files
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target nexsim nexhost NEX >/dev/null
scripts/session.sh build/default/apps/nexsim build/default/apps/nexhost "${1:-10001}" 0 1 "${2:-files}"
