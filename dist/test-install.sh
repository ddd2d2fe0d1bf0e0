#!/bin/sh
# Installs the package in a throwaway Debian 12 root, with its dependencies
# from the Debian mirror this machine uses, then runs the programs, removes
# and purges it. A missing library dependency shows as a program that does
# not start.
#
#   dist/test-install.sh DEB SCRATCH_DIR
# Exit status 77 (skipped) when not run as root.
set -eu
deb=$1
scratch=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the install test needs root (mmdebstrap and dpkg in a chroot)"
  exit 77
fi

# The first Debian mirror of the machine's sources (deb822 or one-line form).
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources \
  2>/dev/null | head -n 1)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]*\)\{0,1\}\([^[:space:]]*debian\)[[:space:]].*/\2/p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
if [ -z "$mirror" ]; then
  echo "no Debian mirror found in /etc/apt/sources.list*" >&2
  exit 1
fi
echo "mirror: $mirror"

rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cp "$deb" "$scratch/feedposter.deb"

# Every step runs inside mmdebstrap's hooks, which mount /proc and /dev for
# them and take them down again; the root is a plain folder removed at exit.
mmdebstrap --variant=apt --quiet \
  --customize-hook='copy-in "'"$scratch"'/feedposter.deb" /tmp' \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/feedposter.deb' \
  --customize-hook='v=$(chroot "$1" feedposter-check --version) && echo "$v" && test "$v" = "feedposter 1.0.0"' \
  --customize-hook='chroot "$1" getent passwd feedposter' \
  --customize-hook='test -f "$1/etc/default/feedposter" && grep -qx "/etc/default/feedposter" "$1/var/lib/dpkg/info/feedposter.conffiles"' \
  --customize-hook='test -f "$1/usr/share/man/man1/feedposter.1.gz" && test -f "$1/usr/lib/systemd/system/feedposter.service"' \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q feedposter' \
  --customize-hook='test ! -e "$1/usr/bin/feedposter" && test -f "$1/etc/default/feedposter"' \
  --customize-hook='chroot "$1" dpkg --purge feedposter' \
  --customize-hook='test ! -e "$1/etc/default/feedposter" && ! chroot "$1" dpkg -s feedposter >/dev/null 2>&1' \
  bookworm "$scratch/root" "deb $mirror bookworm main"
echo "installed, ran, removed and purged"
