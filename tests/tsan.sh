#!/usr/bin/env bash
# Builds velko-server with ThreadSanitizer in build-tsan and runs the end-to-end
# concurrency test against it. A data race makes the server exit with status 66
# at shutdown, which fails the test with the report attached. The test driver
# itself needs no sanitizer: the one from ./build is used when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKO_TSAN=ON -DVELKO_BENCH=OFF >/dev/null
targets=(velko-server)
driver=build/tests/e2e_tests
if [ ! -x "$driver" ]; then
  targets+=(e2e_tests)
  driver=build-tsan/tests/e2e_tests
fi
cmake --build build-tsan --target "${targets[@]}" -j "$(nproc)"
# Without address-space randomisation: some kernels randomise more bits than
# this compiler's ThreadSanitizer runtime can map around.
VELKO_TEST_BINARY="$PWD/build-tsan/velko-server" TSAN_OPTIONS="exitcode=66 ${TSAN_OPTIONS:-}" \
  setarch "$(uname -m)" -R "$driver" --gtest_filter='Concurrency.*'
