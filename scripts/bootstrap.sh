#!/usr/bin/env bash
# Installs the Debian packages the build and the tests use. Idempotent and quiet when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libssl-dev zlib1g-dev
  libprotobuf-dev protobuf-compiler
  libboost-dev
  libjsoncpp-dev
  libcurl4-openssl-dev curl openssl
  libsqlite3-dev
  libpugixml-dev libcairo2-dev
  nginx-light
  chromium
  libopencore-amrnb-dev
  libfaad-dev libavcodec-extra
  ffmpeg libavformat-dev librtmp-dev libnginx-mod-rtmp
  libavcodec-extra libavcodec-dev libswscale-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
