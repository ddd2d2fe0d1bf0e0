#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and
# scripts/tidy.sh need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libicu-dev
  libgtest-dev libbenchmark-dev libsimdjson-dev nlohmann-json3-dev
  python3
  clang-tidy-16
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
