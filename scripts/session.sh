#!/usr/bin/env bash
# One session against the simulated back end: starts nexsim on a loopback port of the system's
# choosing, signs an account in with nexhost, prints what happened and stops nexsim.
#   scripts/session.sh NEXSIM NEXHOST [ACCOUNT] [EXPECTED_LOGIN_RESULT] [RUNS] [tcp|files|script FILE]
# Exits 0 when the login ended with the expected result (0, success, unless given). With RUNS,
# nexhost runs that many times one after the other over the same data folder; the last run counts.
# With "tcp" the second program is nexcore instead: the core on its own signs in over its own TCP
# channel to nexsim's SSO port and exchanges hellos (one a second) for a few seconds; a successful
# session then needs at least two of them.
# With "files" nexhost then sends a file to nexsim's photo frame and receives one from it, over the
# LAN on loopback (both take 127.0.0.1 as their LAN address), on the first of its runs; a successful
# session needs both.
# nexhost takes nexsim's web server for the product icons, so each run lists the plug-in's devices
# with their icons' cache files (downloaded on the first run, "not modified" on later ones).
# nexsim orders a video-quality test, which the plug-in fetches after the login and reports; its
# stream is NEX_VIDEO_TEST_URL when set, and nexhost then stays NEX_HOST_STAY_MS (10000) to play it.
# With NEX_UPLOAD_TEST_SRC and NEX_UPLOAD_TEST_DST set, the order is an upload test of that sample file
# to that RTMP URL instead, and nexhost stays as long to push it.
# With "script FILE" nexhost runs that script's steps as a user's session (nexhost --script) once,
# its pictures in the data folder's snapshots/; the session succeeds when every step showed its
# expected outcome; it starts once nexsim's own camera has its media, which a script may play.
# NEXHOST_ARGS, when set, are more arguments for nexhost (--snapshot DIR, --host-version V), and
# NEXSIM_ARGS for nexsim (--printer-targets-file F).
# The programs' logs go to files, so the output shows the session: nexhost's (or nexcore's) in its
# data folder, nexsim's beside it as nexsim.log; the data folder is NEX_DATA when set, else a
# temporary one removed at the end.
set -euo pipefail
nexsim=$1
nexhost=$2
account=${3:-10001}
expected=${4:-0}
runs=${5:-1}
mode=${6:-}
script=${7:-}
if [ "$mode" = script ] && [ ! -r "$script" ]; then echo "session: no script to run: $script" >&2; exit 2; fi

work=$(mktemp -d)
data=${NEX_DATA:-$work/data}
mkdir -p "$data"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
lan_args=()
if [ "$mode" = files ]; then lan_args=(--lan-ip 127.0.0.1); fi
video_args=(--video-test)
if [ -n "${NEX_VIDEO_TEST_URL:-}" ]; then video_args=(--video-test-url "$NEX_VIDEO_TEST_URL"); fi
if [ -n "${NEX_UPLOAD_TEST_SRC:-}" ]; then
  video_args=(--upload-test-src "$NEX_UPLOAD_TEST_SRC" --upload-test-dst "${NEX_UPLOAD_TEST_DST:-}")
fi

# shellcheck disable=SC2086 # NEXSIM_ARGS is a list of words
"$nexsim" --address 127.0.0.1 --port 0 --port-file "$work/port" --sso-port 0 --sso-port-file "$work/sso_port" \
  --hello-interval 1 --files "$work/sim_files" "${video_args[@]}" --web-port-file "$work/web_port" "${lan_args[@]}" ${NEXSIM_ARGS:-} > >(tee "$work/sim.log") 2>>"$data/nexsim.log" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && [ -s "$work/sso_port" ] && [ -s "$work/web_port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "session: nexsim did not start" >&2; cat "$data/nexsim.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/sso_port" ] || { echo "session: nexsim did not report its ports" >&2; exit 1; }
port=$(cat "$work/port")
web_server="http://127.0.0.1:$(cat "$work/web_port")"
# nexsim's small-file server (voice clips) listens on ports of its own; nexhost's settings name them.
for _ in $(seq 1 50); do grep -q '^nexsim small files on ' "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
read -r small_a small_b < <(sed -n 's/^nexsim small files on [0-9.]* ports \([0-9]*\) and \([0-9]*\)$/\1 \2/p' "$work/sim.log" | head -n 1)
if [ -z "${NEX_SETTINGS:-}" ] && [ -n "${small_a:-}" ]; then
  printf 'smallfile.port_a=%s\nsmallfile.port_b=%s\n' "$small_a" "$small_b" > "$work/settings"
  export NEX_SETTINGS="$work/settings"
fi
# A script may play the own camera, whose media nexsim makes aside with ffmpeg (seconds under load):
# a camera started before it is ready stays silent.
if [ "$mode" = script ]; then
  for _ in $(seq 1 300); do
    grep -q "^nexsim: the study camera's media is ready\$\|^nexsim: no camera fixture" "$work/sim.log" 2>/dev/null && break
    sleep 0.1
  done
fi
mode_args=()
if [ "$mode" = tcp ]; then port=$(cat "$work/sso_port"); mode_args=(--stay-ms 2500); fi
if [ "$mode" = files ]; then mode_args=(--file-device 9100000003 "${lan_args[@]}"); fi
if [ "$mode" = script ]; then mode_args=(--script "$script"); fi

set +e
for run in $(seq 1 "$runs"); do
  host_args=(--address 127.0.0.1 --port "$port" --account "$account" --data "$data")
  if [ -n "${NEX_VIDEO_TEST_URL:-}${NEX_UPLOAD_TEST_SRC:-}" ] && [ "$run" -eq 1 ]; then
    host_args+=(--stay-ms "${NEX_HOST_STAY_MS:-10000}")
  fi
  if [ "$mode" != tcp ]; then host_args+=(--web-server "$web_server"); fi
  if [ "$mode" = files ] && [ "$run" -gt 1 ]; then mode_args=(); fi
  # shellcheck disable=SC2086 # NEXHOST_ARGS is a list of words
  "$nexhost" "${host_args[@]}" "${mode_args[@]}" ${NEXHOST_ARGS:-} | tee "$work/host.log"
  host_status=${PIPESTATUS[0]}
done
set -e
if [ "$mode" = script ]; then exit "$host_status"; fi
if ! grep -Eq "^event: OnLogin\($expected[,)]" "$work/host.log"; then
  echo "session: expected login result $expected" >&2
  exit 1
fi
if [ "$mode" = tcp ] && [ "$expected" = 0 ] && [ "$(grep -c '^nexsim: hello' "$work/sim.log")" -lt 2 ]; then
  echo "session: expected hellos over the TCP channel" >&2
  exit 1
fi
if [ "$mode" = files ] && [ "$expected" = 0 ]; then
  # The device's sending session may end a little after nexhost has its file.
  for _ in $(seq 1 50); do grep -q '^nexsim: device .* sent with status 2' "$work/sim.log" && break; sleep 0.1; done
  if ! grep -q '^nexsim: device .* received with status 2' "$work/sim.log" ||
    ! grep -q '^nexsim: device .* sent with status 2' "$work/sim.log"; then
    echo "session: expected the device to receive a file and send one" >&2
    exit 1
  fi
fi
# nexhost itself reports success only for a successful login (and file exchange, when asked).
if [ "$expected" = 0 ]; then exit "$host_status"; fi
[ "$host_status" = 1 ]
