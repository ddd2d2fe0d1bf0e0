#!/usr/bin/env bash
# Shows feedposter doing its job once, all on this machine:
#   - builds the bot (one binary: the instance is a run-time setting),
#   - starts a stand-in Lemmy 0.19 instance (tests/support/lemmy_standin.py,
#     HTTPS with a throwaway CA) and a feed server with the sample feeds of
#     examples/feeds,
#   - runs the bot in a fresh directory with examples/secrets.json and
#     examples/config.json and the settings for Lemmy 0.19 and 1.0
#     (FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name) until its
#     first cycle has posted,
#   - prints what the bot printed, what the instance received and the
#     posts.json the bot wrote, then stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

build=build/demo
echo "==> Building feedposter ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFEEDPOSTER_INSTANCE_URL= \
  -DFEEDPOSTER_BUILD_TESTS=OFF -DFEEDPOSTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target feedposter -j "$(nproc)" >/dev/null
bot_binary="$root/$build/src/driver/feedposter"
port=$(free_port)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/feedposter-demo-XXXXXX")
standin_pid=""
bot_pid=""
cleanup() {
  [ -n "$bot_pid" ] && kill -9 "$bot_pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/feeds" "$tmp/work" "$tmp/standin"
cp examples/feeds/*.json "$tmp/feeds/"

echo "==> Starting the stand-in Lemmy 0.19 instance on https://localhost:$port and the feed server"
python3 tests/support/lemmy_standin.py --direct --port "$port" --lemmy-version 0.19 \
  --feeds "$tmp/feeds" --log "$tmp/standin/requests.jsonl" --ca "$tmp/standin/ca.pem" \
  --ports "$tmp/standin/ports.json" --watch "$tmp/work/posts.json" --lifetime 120 \
  >"$tmp/standin/stdout" 2>"$tmp/standin/stderr" &
standin_pid=$!
for _ in $(seq 100); do
  [ -f "$tmp/standin/ports.json" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$tmp/standin/stderr" >&2; exit 1; }
  sleep 0.1
done
[ -f "$tmp/standin/ports.json" ] || { echo "the stand-in did not start" >&2; exit 1; }
feed_port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["feeds"])' "$tmp/standin/ports.json")

cp examples/secrets.json "$tmp/work/secrets.json"
sed "s/@FEED_PORT@/$feed_port/g" examples/config.json >"$tmp/work/config.json"
feeds=$(grep -c '"feed_url"' "$tmp/work/config.json")

echo "==> Running the bot in $tmp/work until its first cycle has posted"
settings=(FEEDPOSTER_INSTANCE_URL="https://localhost:$port" FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name)
echo "    ${settings[*]}"
(cd "$tmp/work" && exec env -i SSL_CERT_FILE="$tmp/standin/ca.pem" NO_PROXY='*' "${settings[@]}" "$bot_binary" \
  >"$tmp/bot.stdout" 2>"$tmp/bot.stderr") &
bot_pid=$!

posts_logged() {
  local n=0
  [ -f "$tmp/standin/requests.jsonl" ] && n=$(grep -c '"target": "/api/v3/post"' "$tmp/standin/requests.jsonl" || true)
  echo "${n:-0}"
}
for _ in $(seq 300); do
  [ "$(posts_logged)" -ge "$feeds" ] && break
  kill -0 "$bot_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
if kill -0 "$bot_pid" 2>/dev/null; then
  kill -9 "$bot_pid" 2>/dev/null || true
  wait "$bot_pid" 2>/dev/null || true
  status="was still running after its first cycle; the demo stopped it"
else
  set +e
  wait "$bot_pid"
  status="exited with status $?"
  set -e
fi
bot_pid=""

echo
echo "==> What the bot printed (the clear-screen sequence shown as <clear screen>); the bot $status"
sed 's/\x1b\[2J\x1b\[1;1H/<clear screen>/g' "$tmp/bot.stdout" | sed 's/^/    /'
if [ -s "$tmp/bot.stderr" ]; then
  echo "==> Its standard error"
  sed 's/^/    /' "$tmp/bot.stderr"
fi

echo
echo "==> What the stand-in instance and the feed server received"
python3 - "$tmp/standin/requests.jsonl" <<'EOF'
import json, sys
sys.path.insert(0, "tests/support")
from lemmy_standin import DEFAULT_VIEWS
listed = ", ".join(f"{v['community']['name']}={v['community']['id']}" for v in DEFAULT_VIEWS)
print(f"    (the instance lists the communities {listed})")
for line in open(sys.argv[1]):
    r = json.loads(line)
    where = "instance" if r["server"] == "lemmy" else "feeds   "
    print(f"    [{where} conn {r['conn']}] {r['method']} {r['target']}")
    if r["body"]:
        body = r["body"].encode("latin-1").decode("utf-8", "replace")
        print(f"        body: {body}")
EOF

echo
echo "==> posts.json written by the bot"
sed 's/^/    /' "$tmp/work/posts.json"
echo
