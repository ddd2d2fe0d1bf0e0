#!/usr/bin/env bash
# Builds everything in a Debug build with AddressSanitizer and UBSan and runs
# the whole test suite. The bot under test talks to a stand-in instance that
# the tests start on loopback, so the instance URL here is a test name.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/debug
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFEEDPOSTER_INSTANCE_URL=https://lemmy.test >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(( $(nproc) > 4 ? $(nproc) : 8 ))" --output-on-failure --timeout 300
