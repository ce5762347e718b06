#!/usr/bin/env bash
# Installs what is missing, builds the program in Release and starts it.
# Only the program and its PDF reader are built (the tests are scripts/test.sh's),
# and standard output is the program's alone: what the installer and the build
# print goes to standard error, so that `--headless` writes nothing but JSON lines.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$build" --target tarnwick tarnwick_pdf_text -j"$(nproc)" >&2
# The desktop window; `--headless` answers JSON-line requests on standard input instead.
exec "$build/src/shell/tarnwick" "$@"
