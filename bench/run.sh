#!/usr/bin/env bash
# One command for the side-by-side benchmarks: installs the peers, builds in
# Release (build/bench), installs the corpus, runs the engine and the
# application comparisons and prints their tables.
#   bench/run.sh [queries per kind] [files in the mixed folder]
# Environment: TARNWICK_BENCH_WORK (default build/bench-work) holds the indexes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
queries="${1:-40}"
files="${2:-2000}"
# Peers and tools: Xapian and SQLite (libraries), Recoll with the helpers it
# uses for PDF and Office files, ripgrep.
bash scripts/install-deps.sh libxapian-dev libsqlite3-dev recollcmd poppler-utils python3-lxml ripgrep
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON >/dev/null
cmake --build "$build" --target tarnwick_compare_engines tarnwick_compare_app
corpus="$(bash bench/corpus/fetch.sh)"
work="${TARNWICK_BENCH_WORK:-$root/build/bench-work}"
mkdir -p "$work"
echo "## Engines (one thread)"
"$build/bench/tarnwick_compare_engines" "$corpus" "$work/engines" "$queries" 5
echo
echo "## Application"
"$build/bench/tarnwick_compare_app" "$corpus" "$work/app" "$files" "$((queries / 2))"
