#!/usr/bin/env bash
# Bytes on the wire and CPU time of one feed cycle, exact against polite:
# FEEDS feeds of about 100 KB served by nginx on loopback (its default ETag,
# gzip for JSON), fetched through the client by bench_feed_fetch in CYCLES
# cycles of each kind; also exact cycles of the same feeds as RSS 2.0
# documents of about 100 KB (exact_rss, FEEDPOSTER_FEED_FORMAT=any). Bytes
# are counted by nginx per request: the request as received
# ($request_length) plus the response as sent ($bytes_sent), headers
# included; TCP and TLS framing are not counted.
#   bash bench/feed_fetch_bytes.sh [FEEDS] [CYCLES]
set -euo pipefail
cd "$(dirname "$0")/.."
feeds=${1:-50}
cycles=${2:-20}

command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
command -v nginx >/dev/null || { echo "nginx is missing: bash scripts/install-deps.sh" >&2; exit 1; }

build=build/bench-feed-fetch
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFEEDPOSTER_INSTANCE_URL=https://lemmy.test \
  -DFEEDPOSTER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_feed_fetch -j 6 >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/feedposter-fetch-XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/www" "$tmp/logs"
chmod 755 "$tmp" "$tmp/www"  # nginx's workers may run as another user

# Feeds of about 100 KB of word-like text (a realistic gzip ratio), each its own.
python3 - "$tmp/www" "$feeds" <<'PY'
import json, random, sys
root, feeds = sys.argv[1], int(sys.argv[2])
words = [''.join(random.Random(w).choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.Random(w).randint(2, 10)))
         for w in range(3000)]
for f in range(feeds):
    rng = random.Random(f)
    items, size, n = [], 0, 0
    while size < 100_000:
        text = ' '.join(rng.choice(words) for _ in range(120))
        item = {"id": f"https://feeds.test/{f}/{n}", "url": f"https://feeds.test/{f}/{n}",
                "title": ' '.join(rng.choice(words) for _ in range(8)), "content_text": text,
                "date_published": f"2024-01-{1 + n % 28:02d}T12:00:00Z"}
        items.append(item)
        size += len(json.dumps(item))
        n += 1
    feed = {"version": "https://jsonfeed.org/version/1.1", "title": f"Feed {f}", "items": items}
    with open(f"{root}/feed{f}.json", "w") as out:
        json.dump(feed, out)
    # The same entries as RSS 2.0, the text as an HTML description, to about 100 KB.
    rss, n = [f'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>Feed {f}</title>'
              f'<link>https://feeds.test/{f}/</link><description>Feed {f}</description>\n'], 0
    while sum(map(len, rss)) < 100_000:
        item = items[n % len(items)]
        rss.append(f'<item><title>{item["title"]}</title><link>{item["url"]}</link><guid>{item["id"]}</guid>'
                   f'<pubDate>Mon, {1 + n % 28:02d} Jan 2024 12:00:00 GMT</pubDate>'
                   f'<description>&lt;p&gt;{item["content_text"]}&lt;/p&gt;</description></item>\n')
        n += 1
    rss.append('</channel></rss>\n')
    with open(f"{root}/feed{f}.rss", "w") as out:
        out.write(''.join(rss))
PY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 64; }
http {
  log_format bytes '\$request_uri \$status \$request_length \$bytes_sent';
  access_log $tmp/logs/access.log bytes;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  types { application/feed+json json; application/rss+xml rss; }
  gzip on;
  gzip_types application/feed+json application/json application/rss+xml;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
  }
}
CONF
nginx -c "$tmp/nginx.conf" -p "$tmp" &
nginx_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null && break
  sleep 0.1
done

"$build/bench/bench_feed_fetch" "http://127.0.0.1:$port" "$tmp/www" "$feeds" "$cycles" >"$tmp/cpu.txt"
sleep 0.5  # nginx writes its log line after the response

python3 - "$tmp/logs/access.log" "$tmp/cpu.txt" "$cycles" "$feeds" <<'PY'
import sys
log, cpu_file, cycles, feeds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
wire, phase = {}, None
for line in open(log):
    uri, status, request_length, bytes_sent = line.split()
    if uri.startswith('/mark/'):
        phase = uri[len('/mark/'):]
        continue
    wire[phase] = wire.get(phase, 0) + int(request_length) + int(bytes_sent)
cpu = {}
for line in open(cpu_file):
    name, rest = line.split(' ', 1)
    cpu[name] = dict(kv.split('=', 1) for kv in rest.split(' statuses=')[0].split())
    cpu[name]['statuses'] = rest.split('statuses=')[1].strip()
print(f"{feeds} feeds, {cycles} cycles of each kind; per cycle:")
print(f"{'cycle':<20} {'wire bytes':>12} {'% of exact':>10} {'CPU ms':>8} {'% of exact':>10}  statuses")
exact_bytes = wire['exact'] / cycles
exact_cpu = float(cpu['exact']['cpu_ms_per_cycle'])
for name in ['exact', 'exact_rss', 'polite_unchanged', 'polite_one_changed']:
    b = wire[name] / cycles
    c = float(cpu[name]['cpu_ms_per_cycle'])
    print(f"{name:<20} {b:>12.0f} {100 * b / exact_bytes:>9.2f}% {c:>8.2f} {100 * c / exact_cpu:>9.1f}%  {cpu[name]['statuses']}")
PY
