#!/bin/sh
# The part of dist/test-install.sh that runs inside the throwaway Debian 12
# root: booted with systemd (MODE booted) or entered by chroot (MODE chroot).
# A stand-in Lemmy 0.19 instance on loopback with a private CA and one feed;
# then, as a new operator would, the README's own steps (the private CA's,
# then the install's), run by a user with sudo (`newadmin`), line by line,
# failing at the first line that fails; then what they must have made.
#
#   test-install-inside.sh MODE      (files in /opt/feedposter-test)
# Writes its log to standard output and its exit status to
# /opt/feedposter-test/status.
set -eu
mode=$1
here=/opt/feedposter-test
status=1
trap 'echo "$status" > "$here/status"' EXIT

say() { printf '%s\n' "== $*"; }
fail() { printf '%s\n' "FAIL: $*"; exit 1; }
elapsed() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) - float(sys.argv[2])))' "$1" "$2"; }

# The stand-in's log: how many calls of METHOD to PATH it got, and when the
# first came (seconds since the epoch).
calls() { python3 - "$here/standin/requests.jsonl" "$1" "$2" "$3" <<'EOF'
import json, sys
log, method, path, what = sys.argv[1:]
times = []
for line in open(log):
    r = json.loads(line)
    if r.get("server") == "lemmy" and r.get("method") == method and r.get("target", "").split("?")[0] == path:
        times.append(r["time"])
print(len(times) if what == "count" else (min(times) if times else ""))
EOF
}
at_least() { [ "$(calls "$1" "$2" count)" -ge "$3" ]; }  # METHOD PATH N
wait_for() {  # SECONDS COMMAND...: until COMMAND succeeds
  limit=$1; shift
  end=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# ---- the instance and the feed
mkdir -p "$here/standin/feeds"
python3 "$here/lemmy_standin.py" --direct --lemmy-version 0.19 --lifetime 900 \
  --scenario "$here/scenario.json" --log "$here/standin/requests.jsonl" --ca "$here/standin/ca.pem" \
  --ports "$here/standin/ports.json" --feeds "$here/standin/feeds" \
  > "$here/standin/out" 2> "$here/standin/err" &
wait_for 30 test -s "$here/standin/ports.json" || fail "the stand-in did not start: $(cat "$here/standin/err")"
lemmy_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["lemmy"])' "$here/standin/ports.json")
feed_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["feeds"])' "$here/standin/ports.json")
# The host names a fresh install knows: its own, and here the instance's.
grep -qs " $(hostname)\$" /etc/hosts || echo "127.0.1.1 $(hostname)" >> /etc/hosts
grep -qs ' lemmy\.test$' /etc/hosts || echo '127.0.0.1 lemmy.test' >> /etc/hosts
instance=https://lemmy.test:$lemmy_port
cat > "$here/standin/feeds/series.json" <<EOF
{"version": "https://jsonfeed.org/version/1.1", "title": "Series A", "home_page_url": "https://publisher.example/",
 "feed_url": "http://127.0.0.1:$feed_port/series.json", "description": "", "icon": "", "favicon": "",
 "author": {"name": "", "url": "", "avatar": ""}, "expired": false,
 "items": [{"id": "1", "url": "https://publisher.example/a/ch-1", "title": "Chapter 1", "content_html": "",
            "summary": "", "image": "", "date_published": "2026-01-01T00:00:00Z", "author": {"name": "", "url": "", "avatar": ""}}]}
EOF
say "stand-in Lemmy 0.19 at $instance, feed at http://127.0.0.1:$feed_port/series.json"

# ---- the operator: a user with sudo, the package and the two files in a folder
id newadmin >/dev/null 2>&1 || useradd -m -s /bin/sh newadmin
echo 'newadmin ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/newadmin
chmod 0440 /etc/sudoers.d/newadmin
work=/home/newadmin/work
mkdir -p "$work"
cp "$here"/feedposter_*.deb "$work/"
cp "$here/standin/ca.pem" "$work/my-ca.crt"
printf '%s\n' '{"lemmy": {"username": "feedbot", "password": "correct horse battery staple"},' \
  ' "reddit": {"app_id": "", "app_secret": "", "refresh_token": "", "redirect_uri": ""}}' > "$work/secrets.json"
printf '%s\n' '{"reddit_config": {"user_agent": "", "subreddit": ""}, "feeds": [{' \
  "  \"feed_url\": \"http://127.0.0.1:$feed_port/series.json\"," \
  '  "communities": {"chapter": "qivmanga", "volume": "qivlightnovel"}, "reddit": {"enabled": false, "flair": ""}}]}' \
  > "$work/config.json"
# The editor sudoedit starts: fills in the instance, as the README's comment says.
cat > /usr/local/bin/fill-in-instance <<EOF
#!/bin/sh
sed -i 's|^FEEDPOSTER_INSTANCE_URL=.*|FEEDPOSTER_INSTANCE_URL=$instance|' "\$1"
EOF
chmod 0755 /usr/local/bin/fill-in-instance
chown -R newadmin:newadmin "$work"

# The README's lines, each run on its own; in a chroot, without a service
# manager, the systemctl and journalctl lines cannot run and are left out.
steps=$here/steps.sh
{
  echo 'set -e'
  while IFS= read -r line; do
    case "$line" in
      ''|'#'*) continue ;;
      *systemctl*|*journalctl*)
        if [ "$mode" = chroot ]; then echo "echo 'left out (no service manager): $line'"; continue; fi ;;
    esac
    printf 'echo %s\n' "'\$ $(printf '%s' "$line" | sed "s/'/'\\\\''/g")'"
    printf '%s\n' "$line"
  done < "$here/ca-steps.txt"
  while IFS= read -r line; do
    case "$line" in
      ''|'#'*) continue ;;
      *systemctl*|*journalctl*)
        if [ "$mode" = chroot ]; then echo "echo 'left out (no service manager): $line'"; continue; fi ;;
    esac
    case "$line" in *'apt install'*) echo 'date +%s.%N > /tmp/apt-install-start' ;; esac
    printf 'echo %s\n' "'\$ $(printf '%s' "$line" | sed "s/'/'\\\\''/g")'"
    printf '%s\n' "$line"
  done < "$here/install-steps.txt"
} > "$steps"
chmod 0755 "$steps"
say "the README's steps"
cd "$work"
# apt asks before it installs the dependencies: the operator answers yes.
yes | runuser -u newadmin -- env SUDO_EDITOR=/usr/local/bin/fill-in-instance sh "$steps" ||
  fail "a step of the README failed (above)"
apt_started=$(cat /tmp/apt-install-start)

# ---- what the steps must have made
say "what the package made"
[ "$(stat -c '%U %G %a' /var/lib/feedposter)" = "feedposter feedposter 700" ] ||
  fail "/var/lib/feedposter: $(stat -c '%U %G %a' /var/lib/feedposter)"
[ "$(stat -c '%U %G %a' /etc/default/feedposter)" = "root feedposter 640" ] ||
  fail "/etc/default/feedposter: $(stat -c '%U %G %a' /etc/default/feedposter)"
grep -qx "FEEDPOSTER_INSTANCE_URL=$instance" /etc/default/feedposter || fail "the instance was not filled in"
grep -qx "/etc/default/feedposter" /var/lib/dpkg/info/feedposter.conffiles || fail "no conffile"
test -f /usr/share/man/man1/feedposter.1.gz && test -f /usr/lib/systemd/system/feedposter.service
v=$(feedposter --version | head -n 1)
[ "$v" = "feedposter $(cat "$here/version")" ] || fail "--version says $v"
[ "$(feedposter-check --version)" = "$v" ] || fail "feedposter-check --version differs"
echo "$v"

if [ "$mode" = chroot ]; then
  # As far as a chroot goes: the bot run by hand as the unit would run it.
  say "no service manager: the bot run as the service's user with its settings"
  (cd /var/lib/feedposter && setpriv --reuid=feedposter --regid=feedposter --init-groups \
     env -i PATH=/usr/bin:/bin $(grep '^[A-Z_]*=' /etc/default/feedposter) feedposter \
     > "$here/bot.out" 2> "$here/bot.err") &
  bot=$!
  wait_for 60 at_least POST /api/v3/post 1 || fail "no post: $(cat "$here/bot.err")"
  kill "$bot"
  first_post=$(calls POST /api/v3/post first)
  logins=$(calls POST /api/v3/user/login count)
  [ "$logins" -eq 1 ] || fail "the check and the start used $logins logins"
  status=0
  echo "RESULT apt install to first post: $(elapsed "$first_post" "$apt_started") s (chroot, the bot started by hand)"
  exit 0
fi

# The check saw what the service then did: it would start and post, and it did.
wait_for 60 at_least POST /api/v3/post 1 || {
  journalctl -u feedposter --no-pager | tail -n 20
  fail "the service made no post"
}
first_post=$(calls POST /api/v3/post first)
wait_for 10 sh -c 'journalctl -u feedposter --no-pager | grep -q "Posting: Chapter 1"' ||
  fail "the journal has no Posting line"
logins=$(calls POST /api/v3/user/login count)
[ "$logins" -eq 1 ] || fail "the check and the start used $logins logins"
[ "$(stat -c '%U %a' /var/lib/feedposter/token.json)" = "feedposter 600" ] ||
  fail "token.json: $(stat -c '%U %a' /var/lib/feedposter/token.json)"
[ "$(stat -c '%U' /var/lib/feedposter/posts.json)" = feedposter ] || fail "posts.json is not feedposter's"
jwt=$(python3 -c 'import json; print(json.load(open("/var/lib/feedposter/token.json"))["jwt"])')
if journalctl --no-pager | grep -qF "$jwt"; then fail "the token is in the journal"; fi

say "ten restarts"
i=0
while [ $i -lt 10 ]; do
  systemctl restart feedposter
  i=$((i + 1))
done
systemctl is-active --quiet feedposter || fail "the service is not running after the restarts"
after=$(calls POST /api/v3/user/login count)
echo "logins: $logins for the check and the first start, $after after ten restarts"
[ "$after" -eq 1 ] || fail "ten restarts cost $((after - 1)) logins"

# A CA file the service's user cannot read: the check run as the service
# says so, and the service then stops with the same words.
say "a CA file only root can read"
install -m 0600 "$here/standin/ca.pem" /etc/feedposter-ca.pem
echo 'SSL_CERT_FILE=/etc/feedposter-ca.pem' >> /etc/default/feedposter
expected='the CA file /etc/feedposter-ca.pem (SSL_CERT_FILE) cannot be read: Permission denied (os error 13)'
if feedposter-check --service --no-login > "$here/check.out" 2>&1; then fail "the check did not fail"; fi
grep -qF "$expected" "$here/check.out" || { cat "$here/check.out"; fail "the check did not name the CA file"; }
if systemctl restart feedposter 2>/dev/null; then fail "the service started"; fi
wait_for 10 sh -c "journalctl -u feedposter --no-pager | grep -qF 'build client: $expected'" ||
  fail "the journal does not name the CA file"
echo "check and service: $expected"
sed -i '/^SSL_CERT_FILE=/d' /etc/default/feedposter
systemctl reset-failed feedposter
systemctl restart feedposter

# A rebuilt package (a later version) upgrades the installed one.
say "upgrade, removal and purge"
dpkg-deb -R "$work"/feedposter_*.deb "$here/repack"
sed -i "s/^Version: .*/Version: $(cat "$here/version")+rebuilt/" "$here/repack/DEBIAN/control"
dpkg-deb -b "$here/repack" "$here/feedposter_rebuilt.deb" >/dev/null
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$here/feedposter_rebuilt.deb" >/dev/null
[ "$(dpkg-query -W -f '${Version}' feedposter)" = "$(cat "$here/version")+rebuilt" ] || fail "no upgrade"
systemctl is-active --quiet feedposter || fail "the upgrade left the service stopped"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q feedposter >/dev/null
test ! -e /usr/bin/feedposter && test -f /etc/default/feedposter
dpkg --purge feedposter >/dev/null
test ! -e /etc/default/feedposter && test -f /var/lib/feedposter/posts.json
if dpkg -s feedposter >/dev/null 2>&1; then fail "still installed"; fi

status=0
echo "RESULT apt install to first post: $(elapsed "$first_post" "$apt_started") s (booted with systemd)"
echo "RESULT logins for the check, the first start and ten restarts: $after"
