#!/usr/bin/env bash
# Installs the build dependencies, builds the daemon and starts it with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target plumeter
exec ./build/src/plumeter "$@"
