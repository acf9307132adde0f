#!/usr/bin/env bash
# The main job: builds NEX, starts the simulated back end (nexsim) on loopback, has the stand-in host
# (nexhost) load the plug-in libNEX.so, whose engine signs one account in over the host's connection,
# sends a file to a simulated photo frame and receives one from it, lists the plug-in's devices with
# their icons' cache files, and prints the events the host's subscribers hear and the session. A
# second run over the same data folder (without the files) then finds the icons "not modified". Each
# run prints the host's contact list with the plug-in's device folder ("contacts:" lines).
# nexsim orders a native HTTP-FLV pull test of a stream that ffmpeg serves on loopback; its report
# (result, bytes, first frame, play and stalls) is printed as nexsim hears it.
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
stream_pid=""
if [ "${2:-}" != tcp ]; then
  stream_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  export NEX_VIDEO_TEST_URL="http://127.0.0.1:$stream_port/live.flv"
  ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=320x240:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 6 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p \
    -c:a aac -f flv -listen 1 "$NEX_VIDEO_TEST_URL" &
  stream_pid=$!
  trap '[ -n "$stream_pid" ] && kill "$stream_pid" 2>/dev/null || true' EXIT
fi
NEX_DATA=build/default/demo scripts/session.sh build/default/apps/nexsim "$program" "${1:-10001}" 0 "$runs" "${2:-files}"
