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

"$build/nexsim" --address 127.0.0.1 --port 0 --port-file "$work/port" --files "$work/sim_files" \
  --devices "$devices" --messages "$messages" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "nexsim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

start=$(date +%s.%N)
"$build/nexhost" --address 127.0.0.1 --port "$(cat "$work/port")" --data "$work/data" --wait-ms 600000 \
  --messages "$((messages + 3))" --stay-ms 1000 >"$work/host.log" 2>&1 &
host_pid=$!
peak=0
breakdown=""
while kill -0 "$host_pid" 2>/dev/null; do
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true)
  if [ -n "$rss" ] && [ "$rss" -ge "$peak" ]; then
    peak=$rss
    breakdown=$(awk '
      /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "" ; next }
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
      END { for (k in sum) printf "  %-22s %8.1f MiB\n", k, sum[k] / 1024 }' "/proc/$host_pid/smaps" 2>/dev/null | sort || true)
  fi
  [ -n "$hwm" ] && last_hwm=$hwm
  sleep 0.1
done
wait "$host_pid" && status=0 || status=$?
end=$(date +%s.%N)
stored=$(sed -n 's/^plugin: \([0-9]*\) device messages arrived$/\1/p' "$work/host.log")
echo "devices listed: $((devices + 7)), messages arrived: ${stored:-none}, nexhost exit $status, $(echo "$end - $start" | bc) s"
grep -q "^window " "$work/host.log" && grep -m1 "^window " "$work/host.log" || true
echo "peak RSS (VmHWM): $(echo "scale=1; ${last_hwm:-0} / 1024" | bc) MiB (goal < 64 MiB)"
echo "largest reading, $(echo "scale=1; $peak / 1024" | bc) MiB:"
echo "$breakdown"
