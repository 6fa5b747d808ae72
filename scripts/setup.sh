#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need; only what is missing.
set -euo pipefail
packages=(
  g++ cmake make pkg-config git
  libssl-dev openssl libboost1.81-dev libnghttp2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl nghttp2-client wrk nginx-light libsimdjson-dev testssl.sh time
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  dpkg-dev groff-base systemd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  [ "$(id -u)" = 0 ] && sudo= || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
