#!/usr/bin/env bash
# Installs what is missing, builds normally and with sanitizers, runs every
# test in both builds, then runs each fuzz target for a bounded time.
# After each test run it lists the tests that were skipped; in CI (the CI
# variable set) a skipped test fails the run unless tests/skips-allowed.txt
# names it with the reason it cannot run there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=${ORVIA_JOBS:-$(nproc)}
# The compiler cache lives where CI keeps it between runs.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
fuzz_seconds=${ORVIA_FUZZ_SECONDS:-30}

# run_tests <build folder>: every test of that build, then the skipped ones.
run_tests() {
  local report="$root/$1/test-report.xml" status=0
  rm -f "$report"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600 --output-junit "$report" || status=$?
  python3 scripts/skipped_tests.py "$report" || status=1
  return $status
}

echo "== include rules"
python3 scripts/check_includes.py

echo "== sanitizer build"
CC=gcc CXX=g++ ORVIA_BUILD_TYPE=Debug bash scripts/build.sh build-asan \
  -DORVIA_WERROR=ON -DORVIA_SANITIZE=ON -DORVIA_BENCH=OFF
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

echo "== fuzzing (${fuzz_seconds}s a target)"
CC=clang CXX=clang++ ORVIA_BUILD_TYPE=RelWithDebInfo ORVIA_TARGET=fuzzers bash scripts/build.sh build-fuzz \
  -DORVIA_FUZZ=ON -DORVIA_TESTS=OFF -DORVIA_BENCH=OFF
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=""
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $seeds 2>&1 | tail -n 40
done

echo "== build"
CC=gcc CXX=g++ bash scripts/build.sh build -DORVIA_WERROR=ON
echo "== tests"
run_tests build
