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

# Formatting of the C++ sources. FEEDPOSTER_FORMAT_CHECK=off only reports the
# unformatted files; on (the default) makes the run fail after the tests.
format_failed=0
if ! bash scripts/check-format.sh; then
  if [ "${FEEDPOSTER_FORMAT_CHECK:-on}" != off ]; then
    format_failed=1
  fi
fi

# At least 8 jobs, more on machines with more CPUs: most end-to-end and
# time-limit tests spend their time waiting on timers, not on the CPU.
ctest --test-dir "$build" -j "$(( $(nproc) > 8 ? $(nproc) : 8 ))" --output-on-failure --timeout 300

if [ "$format_failed" -ne 0 ]; then
  echo "test.sh: the tests passed, but some C++ files are not formatted (see above)" >&2
  exit 1
fi
