#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config python3 libboost1.81-dev
      libcurl4-openssl-dev libyaml-dev libutf8proc-dev libprotobuf-dev protobuf-compiler zlib1g-dev libdeflate-dev libzstd-dev libfmt-dev
      libgtest-dev libgmock-dev libbenchmark-dev openssl ca-certificates curl
      libkainjow-mustache-dev
      chromium chromium-driver python3-selenium prometheus clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
