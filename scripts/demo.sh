#!/usr/bin/env bash
# The main job: builds NEX, starts the simulated back end (nexsim) on loopback, has the stand-in host
# (nexhost) load the plug-in libNEX.so, whose engine signs one account in over the host's connection,
# sends a file to a simulated photo frame and receives one from it, lists the plug-in's devices with
# their icons' cache files, and prints the events the host's subscribers hear and the session. A
# second run over the same data folder (without the files) then finds the icons "not modified". Each
# run prints the host's contact list with the plug-in's device folder ("contacts:" lines).
# The engine's log goes to a file in nexhost's data folder (build/default/demo), whose
# path it prints at the end.
#   scripts/demo.sh [ACCOUNT] [tcp]   # tcp: the core on its own (nexcore) over its own TCP channel,
#                                     # with its hellos, no plug-in and no files
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target nexsim nexhost nexcore NEX >/dev/null
program=build/default/apps/nexhost
if [ "${2:-}" = tcp ]; then program=build/default/apps/nexcore; fi
rm -rf build/default/demo
runs=2
if [ "${2:-}" = tcp ]; then runs=1; fi
NEX_DATA=build/default/demo scripts/session.sh build/default/apps/nexsim "$program" "${1:-10001}" 0 "$runs" "${2:-files}"
