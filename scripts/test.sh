#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite:
# every test in a normal build, the concurrency test against a ThreadSanitizer
# build, then the unit tests again under ASan+UBSan, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
(cd build && ctest --output-on-failure -j 2 --timeout 300)
tests/package_test.sh build
tests/tsan.sh
scripts/build.sh build-asan -DVELKO_SANITIZE=ON -DVELKO_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j 2 -L unit --timeout 300)
fuzz/run 5
