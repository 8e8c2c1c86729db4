#!/usr/bin/env bash
# Load and fault runs against a Release build of the daemon, all on the loopback.
#
#   scripts/load.sh [--quick]
#
# --quick (CI, about 3 minutes): 1,000 idle connections and 32 scrapers for 10 s, each
# upstream fault for 4 s under 8 scrapers, descriptor exhaustion, SIGTERM under load, 1,000,000
# log lines through a rotating file, and the Prometheus test when prometheus is installed.
# Full: 10,000 idle connections and 256 scrapers for 60 s, each fault for 15 s under 32
# scrapers. Exits non-zero when any check fails. PLUMETER_BIN overrides the daemon binary;
# BUILD_DIR the build directory (default build-load).
set -uo pipefail
cd "$(dirname "$0")/.."
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
build="${BUILD_DIR:-build-load}"

# Configured even with PLUMETER_BIN given: log_flood below is built here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
if [[ -z "${PLUMETER_BIN:-}" ]]; then
  nice ninja -C "$build" -j2 plumeter >/dev/null || exit 1
  export PLUMETER_BIN="$PWD/$build/src/plumeter"
fi

# log_flood: the CMake target when bench/load is part of the build, else a direct compile
# against the logger's static libraries.
flood="$build/bench/load/log_flood"
if ninja -C "$build" -t query log_flood >/dev/null 2>&1; then
  nice ninja -C "$build" -j2 log_flood >/dev/null || exit 1
else
  nice ninja -C "$build" -j2 src/logger/libplumeter_logger.a src/formatter/libplumeter_formatter.a \
    src/utils/libplumeter_utils.a >/dev/null || exit 1
  mkdir -p "$build/bench/load"
  c++ -std=c++20 -O2 -Isrc -I"$build/src" bench/load/log_flood.cpp \
    "$build/src/logger/libplumeter_logger.a" "$build/src/formatter/libplumeter_formatter.a" \
    "$build/src/utils/libplumeter_utils.a" -lfmt $(pkg-config --libs libutf8proc) -pthread \
    -o "$flood" || exit 1
fi

failed=()
run() {
  local name="$1"; shift
  echo "== $name: $*"
  local t0=$SECONDS
  if ! timeout --kill-after=10 "${limit}" "$@"; then failed+=("$name"); fi
  echo "   ($((SECONDS - t0)) s)"
}

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (( quick )); then
  limit=60 run soak python3 tests/load/soak.py --idle 1000 --scrapers 32 --seconds 10
  limit=150 run faults python3 tests/load/faults.py --scrapers 8 --seconds 4
else
  limit=300 run soak python3 tests/load/soak.py --idle 10000 --scrapers 256 --seconds 60
  limit=600 run faults python3 tests/load/faults.py --scrapers 32 --seconds 15
fi
limit=90 run lifecycle python3 tests/load/lifecycle.py --nofile 64 --scrapers 32 --seconds 3
limit=240 run log-flood "$flood" --threads=8 --lines=1000000 --max-size=4096
if command -v prometheus >/dev/null; then
  limit=180 run prometheus env -C tests/e2e python3 -m unittest test_prometheus
else
  echo "== prometheus: skipped (Debian package prometheus is not installed)"
fi

if (( ${#failed[@]} )); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all load checks passed"
