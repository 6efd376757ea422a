#!/usr/bin/env bash
# Builds the library and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every test. Non-zero on any failure.
# With --tsan: under ThreadSanitizer instead, in build/tsan. With --clang:
# the same sanitizers with clang++ instead of g++, in build/clang-sanitize.
# Further arguments go to ctest (for instance -R runtime). At the end: the
# tests that skipped, with their reasons, and how long the build and the
# tests took.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=default
case "${1:-}" in
  --tsan | --clang)
    mode=${1#--}
    shift
    ;;
esac

scripts/install-deps.sh

compiler=()
case "$mode" in
  tsan)
    build_dir=${QORV_BUILD_DIR:-build/tsan}
    sanitizers=(-DQORV_SANITIZE=OFF -DQORV_TSAN=ON)
    ;;
  clang)
    # clang and its sanitizer runtimes.
    QORV_EXTRA_PACKAGES="clang libclang-rt-dev" scripts/install-deps.sh
    build_dir=${QORV_BUILD_DIR:-build/clang-sanitize}
    sanitizers=(-DQORV_SANITIZE=ON -DQORV_TSAN=OFF)
    compiler=(-DCMAKE_CXX_COMPILER=clang++)
    ;;
  *)
    build_dir=${QORV_BUILD_DIR:-build/sanitize}
    sanitizers=(-DQORV_SANITIZE=ON -DQORV_TSAN=OFF)
    ;;
esac
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that several checkouts share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

# As bash counts them, whole seconds: "3m07s".
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

build_start=$SECONDS
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  "${sanitizers[@]}" "${compiler[@]}" -DBUILD_TESTING=ON "${launcher[@]}" \
  -DQORV_BENCH=ON  # compiled without the sanitizers and not run, so that the benchmarks keep building
cmake --build "$build_dir"
build_seconds=$((SECONDS - build_start))

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Each test program leaves its report there, so that the skips can be told.
results=$(realpath -m "$build_dir/test-results")
rm -rf "$results"
mkdir -p "$results"
export GTEST_OUTPUT=xml:$results/
tests_start=$SECONDS
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" || status=$?
tests_seconds=$((SECONDS - tests_start))

scripts/skipped-tests.pl "$results"
echo "build took $(duration "$build_seconds"), the tests $(duration "$tests_seconds")"
exit "$status"
