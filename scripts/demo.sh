#!/usr/bin/env bash
# One-command demo: two sample monitor agents on the loopback (a two-worker Fluentd) with
# realistic plugin lists, and the daemon pointed at them with a local configuration under
# var/demo/ that turns the extended Fluentd families on.
#   scripts/demo.sh          run until Ctrl-C
#   scripts/demo.sh --once   scrape once, print the exposition, stop (used by the tests)
# PLUMETER_BIN names a daemon binary to use instead of building one; PLUMETER_DEMO_PORT the
# port to listen on (default 9052); PLUMETER_DEMO_DIR the folder for the configuration, log and
# agents' notes (default var/demo); PLUMETER_DEMO_ARGS more daemon options, separated by blanks
# (e.g. --enable-default-prom-reg).
set -euo pipefail
cd "$(dirname "$0")/.."
once=0
[ "${1:-}" = "--once" ] && once=1

bin=${PLUMETER_BIN:-}
[ -z "$bin" ] && ./scripts/deps.sh demo

port=${PLUMETER_DEMO_PORT:-9052}
# A port already taken would have the demo scrape whatever listens there.
if ! python3 - "$port" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
then
  echo "demo.sh: port $port on 127.0.0.1 is already in use (a running plumeter?)." >&2
  echo "Stop what listens there, or pick another port: PLUMETER_DEMO_PORT=9152 $0" >&2
  exit 1
fi

if [ -z "$bin" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMETER_BUILD_TESTS=OFF >/dev/null
  cmake --build build --target plumeter >/dev/null
  bin=./build/src/plumeter
fi

mkdir -p "${PLUMETER_DEMO_DIR:-var/demo}"
dir=$(cd "${PLUMETER_DEMO_DIR:-var/demo}" && pwd)
read -r -a extra_args <<<"${PLUMETER_DEMO_ARGS:-}"
# Two Fluentd workers' monitor agents on consecutive ports, as a two-worker Fluentd has them;
# the second serves a smaller list. A taken next port means another pair, a bounded number of times.
agent=""
agent2=""
daemon=""
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$agent2" ] && kill "$agent2" 2>/dev/null && wait "$agent2" 2>/dev/null || true
  [ -n "$agent" ] && kill "$agent" 2>/dev/null && wait "$agent" 2>/dev/null || true
}
trap cleanup EXIT
# Starts the fixture agent with the given arguments; its process id in $started, and its port
# as the first line of $1 once it has bound, or an empty file if it ended.
start_agent() {
  local out=$1
  shift
  : >"$out"
  python3 tests/fixtures/monitor_agent.py "$@" >"$out" &
  started=$!
  for _ in $(seq 100); do
    [ -s "$out" ] && return 0
    kill -0 "$started" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
for _ in $(seq 20); do
  start_agent "$dir/agent.out" --port 0 || { echo "demo.sh: the agent did not start" >&2; exit 1; }
  agent=$started
  agent_port=$(head -n1 "$dir/agent.out")
  if start_agent "$dir/agent2.out" --port $((agent_port + 1)) \
      --plugins tests/fixtures/fluentd/worked_example.json; then
    agent2=$started
    break
  fi
  wait "$started" 2>/dev/null || true
  kill "$agent" && wait "$agent" 2>/dev/null || true
  agent=""
done
[ -n "$agent2" ] || { echo "demo.sh: no two consecutive free ports for the agents" >&2; exit 1; }

cat >"$dir/plumeter.yaml" <<YAML
address: 127.0.0.1
port: $port
metricsPath: /metrics
log:
  level: debug
  log_path: $dir/plumeter.log
  max_size: 1MB
  max_age: 24h
fluentd:
  extended_metrics: true
  workers: 2
YAML

"$bin" --config="$dir/plumeter.yaml" \
  --fluentd_scrape_uri="http://127.0.0.1:$agent_port/api/plugins.json" "${extra_args[@]}" &
daemon=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.1
done

cat <<TXT
plumeter is running against a sample monitor agent:
  landing page   http://127.0.0.1:$port/
  metrics        http://127.0.0.1:$port/metrics
  monitor agents http://127.0.0.1:$agent_port/api/plugins.json (worker 0)
                 http://127.0.0.1:$((agent_port + 1))/api/plugins.json (worker 1)
  log file       $dir/plumeter.log
TXT
if ((once)); then
  curl -fsS "http://127.0.0.1:$port/metrics"
  kill -TERM "$daemon"
  wait "$daemon"
  daemon=""
  exit 0
fi
echo "Press Ctrl-C to stop."
wait "$daemon"
