#!/usr/bin/env bash
# Checks that the C++ sources under src tests tools bench fuzz are formatted
# by clang-format with the repository's .clang-format. Lists the files that
# are not and fails; succeeds with a note when clang-format is not installed.
#   bash scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed; formatting not checked" >&2
  exit 0
fi

mapfile -d '' files < <(find src tests tools bench fuzz -path tests/data -prune -o -type f \
  \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done

if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) not formatted (fix with clang-format -i --style=file FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
