#!/usr/bin/env bash
# Builds optimised (no sanitizers) and runs every benchmark program of bench/.
# Each program compares our code with a well-known peer and prints the ratios.
# Arguments go to every program. The install step (bench_InstallStep) is
# best taken alone, on all processors and on two, with the large tree too:
#   QORV_BENCH_INSTALL_CASES=1000,10000,100000,big build/bench/bench_InstallStep
#   QORV_BENCH_INSTALL_CASES=1000,10000,100000,big taskset -c 0,1 build/bench/bench_InstallStep
# (its trees are made on the disk beside the program, where writeback is
# real; QORV_BENCH_INSTALL_DIR puts them elsewhere). Its system calls:
#   QORV_EXTRA_PACKAGES=strace scripts/install-deps.sh
#   QORV_BENCH_INSTALL_CASES=10000 QORV_BENCH_INSTALL_ITERATIONS=1 \
#     strace -c -f build/bench/bench_InstallStep --benchmark_filter=ours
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
