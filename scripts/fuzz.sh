#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every fuzz target for SECONDS (default 60) with a 64 MB allocation limit, JOBS at a time
# (default 3), each from its committed seed corpus. New inputs go to build/fuzz/corpus/<target>,
# never into the tree; a crash leaves its input in build/fuzz/artifacts/<target>/ and fails the run.
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-3}
shift $(( $# > 2 ? 2 : $# ))

# target  seed corpus
targets=(
  "nex_bundle_fuzz platform/base/fuzz_corpus/bundle"
  "nex_inflate_fuzz platform/base/fuzz_corpus/inflate"
  "nex_cipher_fuzz platform/base/fuzz_corpus/cipher"
  "nex_settings_fuzz platform/base/fuzz_corpus/settings"
  "nex_message_field_store_fuzz core/messaging/fuzz_corpus/message_field_store"
  "nex_dev_msg_codec_fuzz core/messaging/fuzz_corpus/dev_msg_codec"
  "nex_data_point_fuzz core/messaging/fuzz_corpus/data_point"
  "nex_buffer_msg_fuzz core/messaging/fuzz_corpus/buffer_msg"
  "nex_cs_codec_fuzz core/transport/fuzz_corpus/cs_reply"
  "nex_sso_frame_fuzz core/transport/fuzz_corpus/sso_reply"
  "nex_tcp_channel_fuzz core/transport/fuzz_corpus/tcp_frames"
  "nex_base64_fuzz core/storage/fuzz_corpus/base64"
  "nex_storage_file_fuzz core/storage/fuzz_corpus/storage_file"
  "nex_login_reply_fuzz core/session/fuzz_corpus/login_reply"
  "nex_mini_file_reply_fuzz core/smallfile/fuzz_corpus/mini_file_reply"
  "nex_record_time_ranges_fuzz core/devices/fuzz_corpus/record_time_ranges"
  "nex_host_link_fuzz sim/fuzz_corpus/host_link"
  "nex_sso_link_fuzz sim/fuzz_corpus/sso_request"
  "nex_cs_request_fuzz sim/fuzz_corpus/cs_request"
  "nex_cs_reply_enciphered_fuzz sim/fuzz_corpus/cs_reply_enciphered"
  "nex_accounts_file_fuzz apps/nexsim/fuzz_corpus/accounts_file"
  "nex_file_key_fuzz litetransfer/fuzz_corpus/file_key"
  "nex_body_converter_fuzz litetransfer/fuzz_corpus/body_converter"
  "nex_ftn_handler_rsp_fuzz litetransfer/http/fuzz_corpus/ftn_handler_rsp"
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"

run_one() {
  local target=$1 seeds=$2 bin
  bin=$(find build/fuzz -type f -name "$target" -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "fuzz: $target was not built" >&2; return 1; }
  mkdir -p "build/fuzz/corpus/$target" "build/fuzz/artifacts/$target"
  if "$bin" -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/$target/" "build/fuzz/corpus/$target" "$seeds" \
       >"build/fuzz/$target.log" 2>&1; then
    echo "fuzz: $target clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target FAILED, see build/fuzz/$target.log" >&2
    return 1
  fi
}

status=0
pids=()
for entry in "${targets[@]}"; do
  read -r target seeds <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $target "* ]]; then continue; fi
  run_one "$target" "$seeds" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
