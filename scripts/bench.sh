#!/usr/bin/env bash
# Builds optimised (no sanitizers) and runs every benchmark program of bench/.
# Each program compares our code with a well-known peer and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

build_dir=${QORV_BENCH_DIR:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQORV_SANITIZE=OFF -DBUILD_TESTING=OFF -DQORV_BENCH=ON
cmake --build "$build_dir"
# The JSON benchmark's data sets, when npm can fetch them.
scripts/fetch-json-data.sh "$build_dir"

for b in "$build_dir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
