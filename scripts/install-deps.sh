#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the benchmarks, the
# demo and scripts/tidy.sh need (nginx-light: the feed-fetch benchmark;
# python3-feedparser: a peer of the feed-reading benchmark).
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev openssl ca-certificates zlib1g-dev
  libpugixml-dev
  libgtest-dev libbenchmark-dev libsimdjson-dev nlohmann-json3-dev
  python3
  nginx-light python3-feedparser
  clang-tidy-16
)
# The end-to-end kills inside a save hold the bot's fsync calls with strace.
packages+=(strace)
# For the package (scripts/package.sh: dpkg-buildflags, dpkg-shlibdeps) and
# its tests (label dist): lintian, an install in a throwaway Debian root
# (mmdebstrap), the manual pages' check (groff, man-db).
packages+=(
  dpkg-dev lintian mmdebstrap groff-base man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
