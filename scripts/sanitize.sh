#!/usr/bin/env bash
# The test suite under sanitizers: everything with address + undefined behaviour, and the
# concurrent parts (worker and CPU threads, logger, limiter, registry and gathers,
# fetches, web configuration reloads, listener, scrapes, shutdown) with the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
  -DPLUMETER_SANITIZE="address;undefined" >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 -LE browser

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
  -DPLUMETER_SANITIZE=thread >/dev/null
concurrent=(test_utils test_logger test_ratelimit test_prom test_exporter test_fetch test_metrics
            test_web test_http test_server plumeter plumeter-check-config)  # e2e: both programs
cmake --build build-tsan --target "${concurrent[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j2 \
  -L '^(utils|logger|ratelimit|prom|exporter|metrics|fetch|web|http|server|e2e)$' \
  -LE browser --no-tests=error
