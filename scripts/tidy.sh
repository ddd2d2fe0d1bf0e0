#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on the sources under src/
# (headers under src/ included), using a build tree's compile_commands.json;
# fails when there is any finding.
#   bash scripts/tidy.sh [BUILD_DIR [FILE...]]   (default build/debug, every src/**/*.cpp)
# clang-tidy-16, not Debian 12's default 14: clang 14 cannot instantiate
# libstdc++ 12's std::expected (its conditionally trivial destructor).
# The C++23 library parts of libstdc++ 12 are guarded by __cpp_concepts >=
# 202002L, which clang 16 does not define yet; -std=c++2b is clang 16's name
# for the -std=c++23 that CMake passes g++, and g++'s own warning options
# (-Wno-restrict) are none of clang's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
shift || true

tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy-16 is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing; configure that build first (see CONTRIBUTING.md)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src -name '*.cpp' | sort)
fi

# One clang-tidy per file, a few at a time; any warning fails the run.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${TIDY_JOBS:-4}" -n 1 "$tidy" -p "$build" --quiet --warnings-as-errors='*' \
    -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
    -extra-arg=-Wno-unknown-warning-option >"$out" 2>/dev/null || status=1
if [ "$status" -ne 0 ]; then
  cat "$out"
  echo "tidy: findings above" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files, no findings"
