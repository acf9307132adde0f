#!/usr/bin/env bash
# The whole plug-in process under the load of a large account: nexsim lists 1,000 more cameras on
# account 10001 and has the porch camera send 100,000 texts; nexhost (the host, libNEX.so and the
# core) signs in, fills its contact list, stores every text in the one conversation and opens that
# device's window on its messages tab. While nexhost runs, its memory is read from /proc every
# 100 ms; the peak RSS (VmHWM) is reported with the breakdown of the reading nearest that peak
# (heap and other anonymous memory, the plug-in, the host library, other libraries, the rest).
# Usage: bench/plugin_memory.sh [devices (1000)] [messages (100000)]; needs the Release build
# (cmake --build --preset default --target nexsim nexhost NEX).
set -euo pipefail
cd "$(dirname "$0")/.."
devices=${1:-1000}
messages=${2:-100000}
build=build/default/apps
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts nexsim with the given switches; its port is in $work/port.
start_sim() {
  rm -f "$work/port"
  "$build/nexsim" --address 127.0.0.1 --port 0 --port-file "$work/port" --files "$work/sim_files" "$@" \
    >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "nexsim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""; }

# Runs nexhost over the data folder while reading its memory; prints the peak and its breakdown.
run_host() {
  local what=$1 expect=$2
  local start end peak=0 last_hwm=0 breakdown="" status
  start=$(date +%s.%N)
  "$build/nexhost" --address 127.0.0.1 --port "$(cat "$work/port")" --data "$work/data" --wait-ms 600000 \
    --messages "$expect" --stay-ms 1000 >"$work/host.log" 2>&1 &
  local host_pid=$!
  while kill -0 "$host_pid" 2>/dev/null; do
    local hwm rss
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true)
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true)
    if [ -n "$rss" ] && [ "$rss" -ge "$peak" ]; then
      peak=$rss
      breakdown=$(awk '
        /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : ""; next }
        /^Rss:/ {
          kind = "other"
          if (name == "" || name == "[heap]") kind = "heap and anonymous"
          else if (name ~ /libNEX\.so/) kind = "plug-in (libNEX.so)"
          else if (name ~ /libnexhostplatform\.so/) kind = "host library"
          else if (name ~ /\.so/) kind = "other libraries"
          else if (name ~ /^\[stack/) kind = "stacks"
          else if (name ~ /nexhost$/) kind = "nexhost program"
          sum[kind] += $2
        }
        END { for (k in sum) if (sum[k] >= 100) printf "  %-22s %8.1f MiB\n", k, sum[k] / 1024 }' \
        "/proc/$host_pid/smaps" 2>/dev/null | sort || true)
    fi
    [ -n "$hwm" ] && last_hwm=$hwm
    sleep 0.1
  done
  wait "$host_pid" && status=0 || status=$?
  end=$(date +%s.%N)
  echo "$what: nexhost exit $status in $(echo "$end - $start" | bc) s," \
    "$(sed -n 's/^plugin: \([0-9]*\) device messages arrived$/\1 device messages arrived/p' "$work/host.log")," \
    "window $(grep -q '^window of device' "$work/host.log" && echo open || echo not open)"
  echo "  peak RSS (VmHWM): $(echo "scale=1; $last_hwm / 1024" | bc) MiB (goal < 64 MiB); largest reading $(echo "scale=1; $peak / 1024" | bc) MiB:"
  echo "$breakdown"
}

# The texts arrive in one burst and are stored; then a second host starts over the same data folder,
# holding what the first stored, and opens the conversation's window.
start_sim --devices "$devices" --messages "$messages"
run_host "arrival of $messages texts with $devices more devices" "$((messages + 3))"
stop_sim
start_sim --devices "$devices"
run_host "the stored conversation opened again" 3
stop_sim
echo "history file: $(du -h "$work/data/history.db" | cut -f1)"
