#!/usr/bin/env bash
# The main job: builds NEX, then runs a user's session through the plug-in's UI: nexhost reads the
# script scripts/demo_session.nex (sign in, the contact list, the porch camera's window and its
# conversation page by page, a message while it is open, its voice clip played to a WAV, its picture
# opened, a rename from the entry menu, a message setting, a new member, the own camera live with a
# snapshot, a recording and talk-back, an unbind) against nexsim, then scripts/demo_share_session.nex
# as account 10005 accepting the porch camera 10001 shares with it in their buddy chat; one line per
# step with its outcome and the dumps that changed; the windows' PNGs (snapshots/), the camera's
# files (camera/) and the log go to each session's data folder (build/default/demo_session,
# build/default/demo_share), named at the end. Then it starts the simulated back end (nexsim) on loopback, has the stand-in host
# (nexhost) load the plug-in libNEX.so, whose engine signs one account in over the host's connection,
# sends a file to a simulated photo frame and receives one from it, lists the plug-in's devices with
# their icons' cache files and the printers its printer search finds among nexsim's, and prints the
# events the host's subscribers hear and the session. A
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
rm -rf build/default/demo build/default/demo_session build/default/demo_share
if [ "${2:-}" != tcp ]; then
  # An absolute data folder: the host loads run-time modules (the muxer) only from absolute plug-in folders.
  NEX_DATA="$PWD/build/default/demo_session" scripts/session.sh build/default/apps/nexsim build/default/apps/nexhost \
    "${1:-10001}" 0 1 script scripts/demo_session.nex
  # The second account accepts a device the first shares with it in their buddy chat.
  NEX_DATA="$PWD/build/default/demo_share" scripts/session.sh build/default/apps/nexsim build/default/apps/nexhost \
    10005 0 1 script scripts/demo_share_session.nex
fi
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
# nexsim's two printers on loopback are what nexhost's printer search probes after the login.
printer_args=()
if [ "${2:-}" != tcp ]; then
  printers="$PWD/build/default/demo/printer_targets.txt"
  printer_args=(NEXSIM_ARGS="--printer-targets-file $printers" NEXHOST_ARGS="--printer-targets $printers")
fi
env "${printer_args[@]}" NEX_DATA=build/default/demo \
  scripts/session.sh build/default/apps/nexsim "$program" "${1:-10001}" 0 "$runs" "${2:-files}"
# The upload test: nexsim orders a sample file, which nginx serves from a static folder, pushed to
# nginx's RTMP module; nexsim prints the heartbeats and the report as it hears them.
if [ "${2:-}" != tcp ]; then
  if [ -n "$stream_pid" ]; then kill "$stream_pid" 2>/dev/null || true; stream_pid=""; fi
  upload=$(mktemp -d)
  mkdir -p "$upload/logs" "$upload/static"
  chmod 777 "$upload" "$upload/static"
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  rtmp_port=$(free_port)
  http_port=$(free_port)
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p \
    -preset ultrafast -c:a aac -f flv "$upload/static/sample.flv"
  chmod 644 "$upload/static/sample.flv"
  cat >"$upload/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
pid $upload/nginx.pid;
error_log $upload/logs/error.log;
daemon on;
events {}
rtmp { server { listen 127.0.0.1:$rtmp_port; application live { live on; record all; record_path $upload; } } }
http { access_log off; client_body_temp_path $upload/logs; proxy_temp_path $upload/logs;
  fastcgi_temp_path $upload/logs; uwsgi_temp_path $upload/logs; scgi_temp_path $upload/logs;
  server { listen 127.0.0.1:$http_port; location / { root $upload/static; } } }
CONF
  nginx -p "$upload" -c "$upload/nginx.conf"
  trap 'kill "$(cat "$upload/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$upload"' EXIT
  sleep 0.5
  NEX_UPLOAD_TEST_SRC="http://127.0.0.1:$http_port/sample.flv" NEX_UPLOAD_TEST_DST="rtmp://127.0.0.1:$rtmp_port/live/demo" \
    NEX_HOST_STAY_MS=9000 NEX_DATA=build/default/demo_upload \
    scripts/session.sh build/default/apps/nexsim "$program" "${1:-10001}" 0 1 | grep '^nexsim: video test report'
  echo "demo: nginx recorded $(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$upload/demo.flv") video packets of the upload"
fi
