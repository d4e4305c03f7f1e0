#!/usr/bin/env bash
# Installs what is missing, builds normally and with sanitizers, runs every
# test in both builds, then runs each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=${ORVIA_JOBS:-$(nproc)}
# The compiler cache lives where CI keeps it between runs.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
fuzz_seconds=${ORVIA_FUZZ_SECONDS:-30}

echo "== include rules"
python3 scripts/check_includes.py

echo "== sanitizer build"
CC=gcc CXX=g++ ORVIA_BUILD_TYPE=Debug bash scripts/build.sh build-asan \
  -DORVIA_WERROR=ON -DORVIA_SANITIZE=ON -DORVIA_BENCH=OFF
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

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
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
