#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds the daemon and starts
# it with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMETER_BUILD_TESTS=OFF >/dev/null
cmake --build build --target plumeter
exec ./build/src/plumeter "$@"
