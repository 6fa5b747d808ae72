#!/usr/bin/env bash
# Builds velko-server with ThreadSanitizer in build-tsan and runs the end-to-end
# concurrency test against it. A data race makes the server exit with status 66
# at shutdown, which fails the test with the report attached.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKO_TSAN=ON -DVELKO_BENCH=OFF >/dev/null
cmake --build build-tsan --target velko-server e2e_tests -j "$(nproc)"
# Without address-space randomisation: some kernels randomise more bits than
# this compiler's ThreadSanitizer runtime can map around.
VELKO_TEST_BINARY="$PWD/build-tsan/velko-server" TSAN_OPTIONS="exitcode=66 ${TSAN_OPTIONS:-}" \
  setarch "$(uname -m)" -R build-tsan/tests/e2e_tests --gtest_filter='Concurrency.*'
