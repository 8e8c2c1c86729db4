#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs:
#   scripts/deps.sh build   building and running the daemon (scripts/run.sh)
#   scripts/deps.sh demo    the same, plus what scripts/demo.sh runs (python3, curl)
#   scripts/deps.sh         everything: the above, and what the tests, benchmarks, fuzzing
#                           and CI use (GoogleTest, a browser, Prometheus, clang)
set -euo pipefail
build=(g++ cmake ninja-build pkg-config libboost1.81-dev libcurl4-openssl-dev libyaml-dev
       libutf8proc-dev libprotobuf-dev protobuf-compiler zlib1g-dev libdeflate-dev libzstd-dev
       libfmt-dev libexpected-dev libkainjow-mustache-dev libjemalloc-dev libssl-dev libcrypt-dev
       dpkg-dev file
       ca-certificates)
demo=(python3 curl)
tests=(libgtest-dev libgmock-dev libbenchmark-dev openssl man-db
       chromium chromium-driver python3-selenium prometheus testssl.sh clang libclang-rt-14-dev)
case "${1:-all}" in
  build) pkgs=("${build[@]}") ;;
  demo) pkgs=("${build[@]}" "${demo[@]}") ;;
  all) pkgs=("${build[@]}" "${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [build|demo|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
