#!/usr/bin/env bash
# Builds everything in a Debug build with AddressSanitizer and UBSan and
# warnings as errors, and runs the whole test suite. The bot under test talks
# to a stand-in instance that the tests start on loopback, so the instance URL
# here is a test name.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/debug
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFEEDPOSTER_INSTANCE_URL=https://lemmy.test -DFEEDPOSTER_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# Formatting of the C++ sources (checked when clang-format is installed); an
# unformatted file fails the run after the tests.
format_failed=0
bash scripts/check-format.sh || format_failed=1

# At least 8 jobs, more on machines with more CPUs: most end-to-end and
# time-limit tests spend their time waiting on timers, not on the CPU.
ctest --test-dir "$build" -j "$(( $(nproc) > 8 ? $(nproc) : 8 ))" --output-on-failure --timeout 300

if [ "$format_failed" -ne 0 ]; then
  echo "test.sh: the tests passed, but some C++ files are not formatted (see above)" >&2
  exit 1
fi
