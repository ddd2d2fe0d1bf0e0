#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, configures a Release
# build without a build-time instance URL (it is set at run time), builds it
# and runs cpack. The package's path is the last line of the output; its
# name carries the version (feedposter_1.0.0+gitTIME.HASH_amd64.deb).
#
#   scripts/package.sh [BUILD_DIR]     (default: build/package)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/package}
jobs=${FEEDPOSTER_JOBS:-6}

bash "$root/scripts/install-deps.sh"

# Debian's hardening flags (fortify, stack protector, relro, now), as a
# Debian build of the package would have them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DFEEDPOSTER_INSTANCE_URL= -DFEEDPOSTER_BUILD_TESTS=OFF -DFEEDPOSTER_BUILD_BENCH=OFF >&2
cmake --build "$build" -j "$jobs" >&2
(cd "$build" && cpack -G DEB >&2)

# The version the configure step found (1.0.0+gitTIME.HASH in a checkout):
# the file name follows it. Packages of earlier builds are removed, so the
# folder holds this build's alone.
version=$(cat "$build/package-version.txt")
arch=$(dpkg --print-architecture)
deb="$build/feedposter_${version}_${arch}.deb"
find "$build" -maxdepth 1 -name 'feedposter_*.deb' ! -name "$(basename "$deb")" -delete
test -f "$deb"
echo "$deb"
