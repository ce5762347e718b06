#!/usr/bin/env bash
# One command for the side-by-side benchmarks: installs the peers, builds in
# Release (build/bench), installs the corpus, runs the engine and the
# application comparisons and prints their tables.
#   bench/run.sh [queries per kind] [files in the mixed folder]
# Environment: TARNWICK_BENCH_WORK (default build/bench-work) holds the indexes;
# TARNWICK_BENCH_SCALE_SIZES (default 2000,12000,50000) the folder sizes of the
# scale comparison, "none" to leave it out; TARNWICK_BENCH_SCALE_FORMATS
# (default "text mixed") its folders' formats.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
queries="${1:-40}"
files="${2:-2000}"
# Peers and tools: Xapian and SQLite (libraries), Recoll with the helpers it
# uses for PDF and Office files and its Python API, ripgrep.
bash scripts/install-deps.sh --tests libxapian-dev libsqlite3-dev recollcmd poppler-utils python3-lxml python3-recoll ripgrep
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON >/dev/null
cmake --build "$build" --target tarnwick_compare_engines tarnwick_compare_app tarnwick_compare_scale \
  tarnwick_search_probe
corpus="$(bash bench/corpus/fetch.sh)"
work="${TARNWICK_BENCH_WORK:-$root/build/bench-work}"
mkdir -p "$work"
echo "## Engines (one thread)"
"$build/bench/tarnwick_compare_engines" "$corpus" "$work/engines" "$queries" 5
echo
echo "## Application"
"$build/bench/tarnwick_compare_app" "$corpus" "$work/app" "$files" "$((queries / 2))"
sizes="${TARNWICK_BENCH_SCALE_SIZES:-2000,12000,50000}"
if [[ "$sizes" != none ]]; then
  echo
  echo "## Application at scale"
  for formats in ${TARNWICK_BENCH_SCALE_FORMATS:-text mixed}; do
    echo
    "$build/bench/tarnwick_compare_scale" "$corpus" "$work/scale" "$sizes" "$((queries / 2))" "$formats"
  done
fi
