#!/bin/sh
# The package as a new operator meets it: a throwaway Debian 12 root from the
# Debian mirror this machine uses, booted with systemd (systemd-nspawn -b)
# where the machine allows, else entered by chroot. Inside it
# (dist/test-install-inside.sh) a stand-in Lemmy instance, then the README's
# own steps, taken from README.md (the blocks after its install-steps and
# private-ca-steps marks), so the two cannot drift apart; then ten restarts,
# a CA file the service cannot read, an upgrade, the removal and the purge.
# Fails when a step does. Prints the time from `apt install` to the first
# post and the logins the restarts cost.
#
#   dist/test-install.sh DEB SCRATCH_DIR
# Keep the whole test within a few minutes: the root is the apt variant with
# what the test needs, and the package's dependencies come from the mirror.
# Exit status 77 (skipped) when not run as root.
set -eu
deb=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the install test needs root (mmdebstrap, systemd-nspawn or chroot)"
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

# The lines of the first sh block after the mark "<!-- NAME" in README.md.
readme_steps() {
  awk -v mark="<!-- $1" '
    index($0, mark) == 1 { found = 1; next }
    found && !inside && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$source_dir/README.md"
}

rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
cleanup() {
  for m in "$root/dev/pts" "$root/dev" "$root/proc" "$root/sys"; do
    mountpoint -q "$m" 2>/dev/null && umount -l "$m"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

started=$(date +%s)
# Kept package lists, as a fresh install has them.
mmdebstrap --variant=apt --quiet --skip=cleanup/apt/lists \
  --include=systemd,systemd-sysv,dbus,sudo,python3,openssl,ca-certificates,util-linux \
  bookworm "$root" "deb $mirror bookworm main"
echo "root made in $(( $(date +%s) - started )) s"

test_dir=$root/opt/feedposter-test
mkdir -p "$test_dir"
cp "$deb" "$test_dir/"
cp "$source_dir/tests/support/lemmy_standin.py" "$here/test-install-inside.sh" "$test_dir/"
echo '{}' > "$test_dir/scenario.json"
dpkg-deb -f "$deb" Version > "$test_dir/version"
readme_steps install-steps > "$test_dir/install-steps.txt"
readme_steps private-ca-steps > "$test_dir/ca-steps.txt"
for f in install-steps ca-steps; do
  if [ ! -s "$test_dir/$f.txt" ]; then
    echo "README.md has no $f block" >&2
    exit 1
  fi
done
echo "the README's steps:"
cat "$test_dir/ca-steps.txt" "$test_dir/install-steps.txt"

# Booted: a unit of the root runs the inside part after start-up, then
# powers the machine off.
cat > "$root/etc/systemd/system/feedposter-install-test.service" <<'EOF'
[Unit]
Description=the package test
After=multi-user.target
[Service]
Type=oneshot
TimeoutStartSec=600
ExecStart=/bin/sh -c '/bin/sh /opt/feedposter-test/test-install-inside.sh booted > /opt/feedposter-test/log 2>&1'
ExecStopPost=/bin/systemctl poweroff --no-block
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/feedposter-install-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/feedposter-install-test.service"

# INSTALL_TEST_MODE=chroot tries the chroot on a machine that could boot it.
mode=booted
if command -v systemd-nspawn >/dev/null && [ "${INSTALL_TEST_MODE:-}" != chroot ]; then
  timeout 600 systemd-nspawn --quiet --boot --directory="$root" --register=no --keep-unit \
    > "$scratch/console" 2>&1 || true
fi
if [ ! -f "$test_dir/status" ]; then
  mode=chroot
  echo "systemd-nspawn could not boot the root here; going on in a chroot"
  tail -n 5 "$scratch/console" 2>/dev/null || true
  rm -f "$root/etc/systemd/system/multi-user.target.wants/feedposter-install-test.service"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chroot "$root" /bin/sh /opt/feedposter-test/test-install-inside.sh chroot > "$test_dir/log" 2>&1 || true
fi
cat "$test_dir/log"
echo "mode: $mode; whole test: $(( $(date +%s) - started )) s"
test "$(cat "$test_dir/status" 2>/dev/null)" = 0
