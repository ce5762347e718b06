#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ -x "$build/src/shell/tarnwick" ]; then
  exec "$build/src/shell/tarnwick" "$@"
fi
echo "tarnwick: the engine libraries are built; the desktop application is not part of this build yet."
