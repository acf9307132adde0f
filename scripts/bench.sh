#!/usr/bin/env bash
# Builds the Release preset and runs bench/: every path of the core against its peer, both sides in
# one binary, their repetitions interleaved at random. Prints, per path, the project's figure, the
# peer's, and the median ratio with its spread (min to max over the repetitions).
# Usage: scripts/bench.sh [repetitions (default 9)] [extra benchmark flags...]
# NEX_BENCH_LARGE=1 also runs the benchmarks that write 1 GiB files (under $NEX_BENCH_DIR) and the
# load benchmarks (bursts of pushed data points through a signed-in core).
set -euo pipefail
cd "$(dirname "$0")/.."
reps="${1:-9}"
shift || true
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j 6 --target nex_bench nex_file_hash_bench nex_ftn_transfer_bench nex_lan_server_bench \
  nex_load_bench nex_flv_parse_bench >/dev/null
out="$(mktemp --suffix=.json)"
trap 'rm -f "$out"' EXIT
build/default/bench/nex_bench --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
    runs.setdefault(b["run_name"], []).append(b)

SCALE = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

def series(name, key):
    rs = sorted(runs[name], key=lambda r: r.get("repetition_index", 0))
    if key.endswith("_time"):  # in ns whatever unit the benchmark reports in
        return [r[key] * SCALE[r.get("time_unit", "ns")] for r in rs]
    return [r[key] for r in rs]

def fmt(v, unit):
    return f"{v:,.0f} {unit}" if v >= 100 else f"{v:.3g} {unit}"

# (path, ours, peer, measure, unit, ratio kind, goal): "speed" = peer/ours (higher is better),
# "floor" = ours/floor (lower is better), "count" = a plain figure of ours against a bound.
rows = [
    ("timer: 1 owner, 10k ids set+kill", "BM_TimerSetKill_Nex/10000", "BM_TimerSetKill_Asio/10000", "real_time", "ns", "speed", 0.5),
    ("timer: 1 owner, 20k ids set+kill", "BM_TimerSetKill_Nex/20000", "BM_TimerSetKill_Asio/20000", "real_time", "ns", "speed", 0.5),
    ("timer: 100k owners, half killed: time", "BM_TimerOwners_Nex", "BM_TimerOwners_Asio", "real_time", "ns", "speed", 1.0),
    ("timer: 100k owners: heap per timer", "BM_TimerOwners_Nex", "BM_TimerOwners_Asio", "heap_per_timer", "B", "speed", 1.0),
    ("field store round trip vs generated", "BM_FieldStore_Nex", "BM_FieldStore_Generated", "real_time", "ns", "speed", 0.6),
    ("field store round trip vs UnknownFieldSet", "BM_FieldStore_Nex", "BM_FieldStore_UnknownFieldSet", "real_time", "ns", "speed", 1.0),
    ("field store allocations (ours / generated)", "BM_FieldStore_Nex", "BM_FieldStore_Generated", "allocs", "", "info", None),
    ("field store, 48-value reading vs generated", "BM_FieldStoreReading_Nex", "BM_FieldStoreReading_Generated", "real_time", "ns", "speed", 0.6),
    ("field store, reading vs UnknownFieldSet", "BM_FieldStoreReading_Nex", "BM_FieldStoreReading_UnknownFieldSet", "real_time", "ns", "speed", 1.0),
    ("field store, reading parse+read vs generated", "BM_FieldStoreReadingParse_Nex", "BM_FieldStoreReadingParse_Generated", "real_time", "ns", "speed", 0.5),
    ("field store, reading allocs (ours / gen.)", "BM_FieldStoreReading_Nex", "BM_FieldStoreReading_Generated", "allocs", "", "info", None),
    ("cipher CCM 256 B vs EVP", "BM_Cipher_Nex/256", "BM_Cipher_OpenSSL/256", "real_time", "ns", "speed", 0.9),
    ("cipher CCM 16 KiB vs EVP", "BM_Cipher_Nex/16384", "BM_Cipher_OpenSSL/16384", "real_time", "ns", "speed", 0.95),
    ("post 100k, 40-byte capture vs io_context", "BM_Post_Nex/real_time", "BM_Post_Asio/real_time", "real_time", "ns", "speed", 1.0),
    ("SSO frame 1 KiB: times the memcpy floor", "BM_SSOFrame_Nex", "BM_FrameFloor_Memcpy", "real_time", "ns", "floor", 6.0),
    ("SSO frame 1 KiB: allocations", "BM_SSOFrame_Nex", None, "allocs", "", "count", 3),
    ("CS encode 1 KiB: times the memcpy floor", "BM_CSEncode_Nex", "BM_FrameFloor_Memcpy", "real_time", "ns", "floor", 4.0),
    ("CS encode 1 KiB: allocations", "BM_CSEncode_Nex", None, "allocs", "", "info", None),
    ("TCP channel request 1 KiB vs plain Asio", "BM_TcpRequest_Nex/1024/real_time", "BM_TcpRequest_Asio/1024/real_time", "real_time", "ns", "speed", 0.9),
    ("TCP channel request 16 KiB vs plain Asio", "BM_TcpRequest_Nex/16384/real_time", "BM_TcpRequest_Asio/16384/real_time", "real_time", "ns", "speed", 0.9),
    ("TCP channel request 64 KiB vs plain Asio", "BM_TcpRequest_Nex/65536/real_time", "BM_TcpRequest_Asio/65536/real_time", "real_time", "ns", "speed", 0.9),
    ("dup window check, 1k keys vs hash set", "BM_DupWindow_Nex/1000", "BM_DupWindow_HashSet/1000", "real_time", "ns", "info", None),
    ("dup window check, 10k keys vs hash set", "BM_DupWindow_Nex/10000", "BM_DupWindow_HashSet/10000", "real_time", "ns", "info", None),
    ("dup window check, 100k keys vs hash set", "BM_DupWindow_Nex/100000", "BM_DupWindow_HashSet/100000", "real_time", "ns", "info", None),
    ("dup window, 1k keys vs tick + hash set", "BM_DupWindow_Nex/1000", "BM_DupWindow_TickHashSet/1000", "real_time", "ns", "info", None),
    ("dup window, 10k keys vs tick + hash set", "BM_DupWindow_Nex/10000", "BM_DupWindow_TickHashSet/10000", "real_time", "ns", "info", None),
    ("dup window, 100k keys vs tick + hash set", "BM_DupWindow_Nex/100000", "BM_DupWindow_TickHashSet/100000", "real_time", "ns", "info", None),
]

print(f"{'path':44} {'ours':>12} {'peer':>12} {'ratio':>7} {'spread':>15} {'goal':>7}  met")
for path, ours, peer, key, unit, kind, goal in rows:
    a = series(ours, key)
    if kind == "count" or peer is None:
        v = statistics.median(a)
        ok = v <= goal if goal is not None else None
        print(f"{path:44} {fmt(v, unit):>12} {'':>12} {'':>7} {'':>15} {('<= ' + str(goal)) if goal else '':>7}  {'' if ok is None else ('yes' if ok else 'NO')}")
        continue
    b = series(peer, key)
    n = min(len(a), len(b))
    if kind == "floor":
        ratios = [a[i] / b[i] for i in range(n)]
    else:
        ratios = [b[i] / a[i] for i in range(n)]
    med = statistics.median(ratios)
    if kind == "info":
        print(f"{path:44} {fmt(statistics.median(a), unit):>12} {fmt(statistics.median(b), unit):>12}")
        continue
    ok = med <= goal if kind == "floor" else med >= goal
    goal_text = ("<= " if kind == "floor" else ">= ") + str(goal)
    print(f"{path:44} {fmt(statistics.median(a), unit):>12} {fmt(statistics.median(b), unit):>12} "
          f"{med:7.2f} {min(ratios):6.2f} - {max(ratios):6.2f} {goal_text:>7}  {'yes' if ok else 'NO'}")
PY

# FLV parsing against libavformat's demuxer; the counter "ratio" is its time over ours (goal >= 1.0).
build/default/bench/nex_flv_parse_bench

if [ "${NEX_BENCH_LARGE:-0}" = 1 ]; then
  build/default/bench/nex_file_hash_bench
  build/default/bench/nex_ftn_transfer_bench 2>/dev/null
  build/default/bench/nex_lan_server_bench
  build/default/bench/nex_load_bench --benchmark_min_time=3
fi
