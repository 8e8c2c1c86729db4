#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan in build-fuzz, then runs each one for
# SECONDS (default 30) on a scratch copy of its seed corpus, in a single process each. The
# targets run one after another, or FUZZ_JOBS of them side by side (CI, which has the machine
# to itself; a shared machine keeps the default of 1). Fails when any target finds a crash, a
# sanitizer report, a broken invariant, a hang or a leak.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 20 duration plugin_list
#   FUZZ_JOBS=2 scripts/fuzz.sh 20
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-30}"
shift || true
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2; }
jobs="${FUZZ_JOBS:-1}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_JOBS must be a positive number" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLUMETER_BUILD_FUZZ=ON -DPLUMETER_BUILD_TESTS=OFF -DPLUMETER_SANITIZE="address;undefined" \
  >/dev/null
nice ninja -C "$build" -j2 fuzz

if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

work="$build/fuzz-run"
for t in "${targets[@]}"; do
  [[ -x "$build/fuzz/${t}_fuzz" ]] || { echo "no fuzz target $t" >&2; exit 2; }
done

# Runs one target and writes its table row to $work/$t/row.
run_target() {
  local t="$1" bin="$build/fuzz/${1}_fuzz"
  local corpus="$work/$t/corpus" artifacts="$work/$t/artifacts" log="$work/$t/log"
  mkdir -p "$corpus" "$artifacts"
  # The scratch corpus keeps what earlier runs found; the seeds stay untouched.
  if [[ -d "$root/fuzz/corpus/$t" ]]; then cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true; fi
  rm -f "$work/$t/row"
  echo "== $t: ${seconds}s"
  local rc=0
  nice "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
  local execs result
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if ((rc == 0)); then
    result=ok
  else
    result="FAIL (exit $rc; see $log)"
    grep -E "ERROR|invariant broken|runtime error|SUMMARY|Test unit written" "$log" | head -8 >&2 || true
  fi
  printf '%-14s %8s %14s  %s\n' "$t" "$seconds" "${execs:-?}" "$result" >"$work/$t/row"
}

running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=0
printf '\n%-14s %8s %14s  %s\n' target seconds executions result
for t in "${targets[@]}"; do
  row="$(cat "$work/$t/row" 2>/dev/null || printf '%-14s %8s %14s  %s' "$t" "$seconds" "?" "FAIL (no result)")"
  echo "$row"
  [[ "$row" == *"  ok" ]] || failed=1
done
exit "$failed"
