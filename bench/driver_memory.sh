#!/usr/bin/env bash
# Peak resident memory of the bot over several cycles with many large feeds,
# all on loopback: 50 feeds of about 1 MB each, five cycles (about five
# minutes). Also reports the CPU time the process used, to show that it
# sleeps between cycles instead of spinning. FORMAT rss serves the same
# entries as RSS 2.0 documents and runs the bot with FEEDPOSTER_FEED_FORMAT=any.
#   bash bench/driver_memory.sh [FEEDS] [FEED_MB] [CYCLES] [json|rss]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
feeds=${1:-50}
feed_mb=${2:-1}
cycles=${3:-5}
format=${4:-json}
case "$format" in
  json) extension=json settings=() ;;
  rss) extension=rss settings=(FEEDPOSTER_FEED_FORMAT=any) ;;
  *) echo "FORMAT is json or rss" >&2; exit 2 ;;
esac

build=build/bench-memory
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFEEDPOSTER_INSTANCE_URL=https://lemmy.test \
  -DFEEDPOSTER_BUILD_TESTS=OFF -DFEEDPOSTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target feedposter -j "$(nproc)" >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/feedposter-memory-XXXXXX")
standin_pid="" bot_pid=""
cleanup() {
  [ -n "$bot_pid" ] && kill -9 "$bot_pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/feeds" "$tmp/work"

# Realistic feeds: non-ASCII titles, escapes, summaries, images or null, and
# unknown members nested a few levels.
python3 - "$tmp/feeds" "$feeds" "$feed_mb" "$format" <<'PY'
import html, json, sys
folder, count, mb, form = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
for f in range(count):
    items, size, i = [], 0, 0
    while size < mb * 1_000_000:
        item = {
            "id": f"urn:feed{f}:{i}",
            "url": f"https://releases.example/feed{f}/chapter-{10000 - i}",
            "title": f"Ein Märchen – Kapitel {10000 - i} «Der \"Anfang\"»",
            "summary": ("Zusammenfassung mit Umlauten äöü und Zeichen \\ / \t. " * 6),
            "image": None if i % 3 else f"https://img.example/{f}/{i}.png",
            "date_published": "2026-12-22T03:00:00Z",
            "_ext": {"a": [1, 2, {"b": [True, None, 1.5e3]}], "c": {"d": {"e": "f"}}},
        }
        size += len(json.dumps(item, ensure_ascii=False).encode())
        items.append(item)
        i += 1
    doc = {"version": "https://jsonfeed.org/version/1.1", "title": f"Feed {f}",
           "home_page_url": "https://releases.example/", "description": "Releases",
           "author": {"name": "Releases"}, "items": items}
    if form == "json":
        with open(f"{folder}/feed{f}.json", "w", encoding="utf-8") as out:
            json.dump(doc, out, ensure_ascii=False)
        continue
    rss = ['<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0" '
           'xmlns:media="http://search.yahoo.com/mrss/"><channel>'
           f'<title>Feed {f}</title><link>https://releases.example/</link><description>Releases</description>\n']
    for item in items:
        image = f'<media:thumbnail url="{item["image"]}"/>' if item["image"] else ""
        rss.append(f'<item><title>{html.escape(item["title"])}</title><link>{item["url"]}</link>'
                   f'<guid isPermaLink="false">{item["id"]}</guid><pubDate>Tue, 22 Dec 2026 03:00:00 GMT</pubDate>'
                   f'<description>{html.escape(item["summary"])}</description>{image}</item>\n')
    rss.append("</channel></rss>\n")
    with open(f"{folder}/feed{f}.rss", "w", encoding="utf-8") as out:
        out.write("".join(rss))
PY

python3 tests/support/lemmy_standin.py --feeds "$tmp/feeds" --log /dev/null --ca "$tmp/ca.pem" \
  --ports "$tmp/ports.json" --lifetime $(( cycles * 70 + 120 )) >/dev/null 2>"$tmp/standin.err" &
standin_pid=$!
for _ in $(seq 100); do [ -f "$tmp/ports.json" ] && break; sleep 0.1; done
read -r lemmy_port feed_port < <(python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print(p["lemmy"], p["feeds"])' "$tmp/ports.json")

python3 - "$tmp/work" "$feed_port" "$feeds" "$extension" <<'PY'
import json, sys
work, port, count, extension = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
json.dump({"lemmy": {"username": "bench", "password": "pw"},
           "reddit": {"app_id": "", "app_secret": "", "refresh_token": "", "redirect_uri": ""}},
          open(f"{work}/secrets.json", "w"))
json.dump({"reddit_config": {"user_agent": "", "subreddit": ""},
           "feeds": [{"feed_url": f"http://127.0.0.1:{port}/feed{f}.{extension}",
                      "communities": {"chapter": "qivmanga", "volume": "qivmanga"},
                      "reddit": {"enabled": False, "flair": ""}} for f in range(count)]},
          open(f"{work}/config.json", "w"))
PY

(cd "$tmp/work" && exec env -i SSL_CERT_FILE="$tmp/ca.pem" HTTPS_PROXY="http://127.0.0.1:$lemmy_port" \
  NO_PROXY=127.0.0.1 "${settings[@]}" "$root/$build/src/driver/feedposter" >"$tmp/bot.out" 2>"$tmp/bot.err") &
bot_pid=$!

largest=$(ls -l "$tmp"/feeds/*."$extension" | awk '{ if ($5 > m) m = $5 } END { print m }')
echo "feeds: $feeds $format of about $feed_mb MB (largest $largest bytes); cycles: $cycles"
started=$(date +%s)
# Wait until the cycle after the last measured one has begun.
while [ "$(grep -c 'Started loop at' "$tmp/bot.out" 2>/dev/null || true)" -le "$cycles" ]; do
  kill -0 "$bot_pid" 2>/dev/null || { echo "the bot stopped:"; cat "$tmp/bot.err"; exit 1; }
  sleep 1
done
hwm_kb=$(awk '/VmHWM/ { print $2 }' "/proc/$bot_pid/status")
read -r utime stime < <(awk '{ print $14, $15 }' "/proc/$bot_pid/stat")
ticks=$(getconf CLK_TCK)
elapsed=$(( $(date +%s) - started ))
echo "posts sent: $(grep -c '^Posting: ' "$tmp/bot.out")"
echo "peak resident memory: $(( hwm_kb / 1024 )) MiB ($(( hwm_kb * 1024 / largest ))x the largest feed)"
echo "CPU time: $(( (utime + stime) * 1000 / ticks )) ms over $elapsed s of wall time"
