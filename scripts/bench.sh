#!/usr/bin/env bash
# End-to-end benchmark of a Release build: nginx as the monitor agent, wrk as the scraper.
#
#   scripts/bench.sh [--seconds S] [--plugins 10,1000] [--pairs N] [--extended] [--tls]
#                    [--baseline BINARY] [--daemon-cpus 0,1]
#   scripts/bench.sh --memory
#   scripts/bench.sh --slow [--baseline BINARY]
#
# Needs the Debian packages wrk and nginx-light (or nginx). PLUMETER_BIN overrides the daemon
# binary; BUILD_DIR the build directory (default build-load).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-load}"
if [[ -z "${PLUMETER_BIN:-}" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  nice ninja -C "$build" -j2 plumeter >/dev/null
  export PLUMETER_BIN="$PWD/$build/src/plumeter"
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec python3 bench/e2e/bench.py "$@"
