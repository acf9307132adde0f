#!/usr/bin/env bash
# One session against the simulated back end: starts nexsim on a loopback port of the system's
# choosing, signs an account in with nexhost, prints what happened and stops nexsim.
#   scripts/session.sh NEXSIM NEXHOST [ACCOUNT] [EXPECTED_LOGIN_RESULT] [RUNS]
# Exits 0 when the login ended with the expected result (0, success, unless given). With RUNS,
# nexhost runs that many times one after the other over the same data folder; the last run counts.
set -euo pipefail
nexsim=$1
nexhost=$2
account=${3:-10001}
expected=${4:-0}
runs=${5:-1}

export NEX_LOG_LEVEL=${NEX_LOG_LEVEL:-1}  # errors only; 4 shows every detail
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$nexsim" --address 127.0.0.1 --port 0 --port-file "$work/port" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "session: nexsim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/port" ] || { echo "session: nexsim did not report its port" >&2; exit 1; }

set +e
for _ in $(seq 1 "$runs"); do
  "$nexhost" --address 127.0.0.1 --port "$(cat "$work/port")" --account "$account" --data "$work/data" \
    | tee "$work/host.log"
  host_status=${PIPESTATUS[0]}
done
set -e
if ! grep -q "^event: OnLogin($expected," "$work/host.log"; then
  echo "session: expected login result $expected" >&2
  exit 1
fi
# nexhost itself reports success only for a successful login.
if [ "$expected" = 0 ]; then exit "$host_status"; fi
[ "$host_status" = 1 ]
