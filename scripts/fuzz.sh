#!/usr/bin/env bash
# Builds one libFuzzer target of tests/fuzz/ with clang (ASan+UBSan) and runs
# it for the given number of seconds. Not part of CI.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is the name after "fuzz_" (valuebag for tests/fuzz/fuzz_valuebag.cpp).
# The corpus grows in build/fuzz/corpus/TARGET, seeded from
# tests/fuzz/seeds/TARGET when that folder exists; crashes land in
# build/fuzz/crashes/TARGET. Exits non-zero when the fuzzer found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  echo "targets: $(cd tests/fuzz && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
[ -f "tests/fuzz/fuzz_$target.cpp" ] || { echo "no target tests/fuzz/fuzz_$target.cpp" >&2; exit 2; }

QORV_EXTRA_PACKAGES="clang libclang-rt-dev" scripts/install-deps.sh build

build_dir=${QORV_FUZZ_DIR:-build/fuzz}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DQORV_FUZZ=ON -DQORV_SANITIZE=OFF -DQORV_TSAN=OFF -DBUILD_TESTING=OFF "${launcher[@]}"
cmake --build "$build_dir" --target "fuzz_$target"

corpus="$build_dir/corpus/$target"
crashes="$build_dir/crashes/$target"
mkdir -p "$corpus" "$crashes"
seeds=()
[ -d "tests/fuzz/seeds/$target" ] && seeds=("tests/fuzz/seeds/$target")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build_dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$crashes/" -print_final_stats=1 "$@" "$corpus" "${seeds[@]}"
