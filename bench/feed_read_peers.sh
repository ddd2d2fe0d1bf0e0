#!/usr/bin/env bash
# Reading a 1 MB RSS 2.0 and a 1 MB Atom 1.0 document into entries, in one
# run: ours (bench_feed_read) as FEEDPOSTER_FEED_FORMAT=any reads a feed's
# bytes (every entry's link, title and tags, then the summary and
# details of the newest, the one the bot posts) and with every text of every
# entry, beside Debian's python3-feedparser and npm's rss-parser; each the
# fastest of RUNS reads of the same file, pinned to one CPU when taskset is
# there. rss-parser is installed with npm into the build folder at run time.
# On an AMD EPYC (one CPU, two runs, pugixml as Debian's shared library):
# ours 0.77 ms RSS and 0.84-0.85 ms Atom as the bot reads, 1.13 and 1.20-1.21
# with every text; rss-parser 18.9-20.3 and 20.1-20.7 ms, feedparser 295-297
# and 351-366 ms: 24-27x and 24-25x the faster peer as the bot reads, 17-18x
# and 17x with every text.
#   bash bench/feed_read_peers.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}

build=build/bench-feed-read
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFEEDPOSTER_INSTANCE_URL=https://lemmy.test \
  -DFEEDPOSTER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_feed_read -j 6 >/dev/null

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")

docs="$build/feed-documents"
mkdir -p "$docs"
"$build/bench/bench_feed_read" --write "$docs"

# The peers. feedparser is Debian's (the system python3, not another one on PATH).
/usr/bin/python3 -c 'import feedparser' 2>/dev/null ||
  { echo "python3-feedparser is missing: bash scripts/install-deps.sh" >&2; exit 1; }
npm_dir="$build/npm"
if [ ! -f "$npm_dir/node_modules/rss-parser/package.json" ]; then
  command -v npm >/dev/null || { echo "npm is missing" >&2; exit 1; }
  mkdir -p "$npm_dir"
  (cd "$npm_dir" && npm install --no-audit --no-fund --silent --no-save rss-parser@3.13.0 >/dev/null)
fi

ours=$("${pin[@]}" "$build/bench/bench_feed_read" --best-of "$runs" "$docs/feed.rss" "$docs/feed.atom")

feedparser=$("${pin[@]}" /usr/bin/python3 - "$runs" "$docs/feed.rss" "$docs/feed.atom" <<'PY'
import sys, time
import feedparser
runs = int(sys.argv[1])
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    best = float("inf")
    for _ in range(max(3, runs // 4)):  # a read takes a third of a second
        start = time.perf_counter()
        parsed = feedparser.parse(data)
        best = min(best, time.perf_counter() - start)
    print(path, f"{best * 1000:.3f}", len(parsed.entries))
PY
)

rss_parser=$(cd "$npm_dir" && "${pin[@]}" node - "$runs" "$OLDPWD/$docs/feed.rss" "$OLDPWD/$docs/feed.atom" <<'JS'
const fs = require('fs');
const Parser = require(process.cwd() + '/node_modules/rss-parser');
(async () => {
  const runs = Number(process.argv[2]);
  const parser = new Parser();
  for (const path of process.argv.slice(3)) {
    const xml = fs.readFileSync(path, 'utf8');
    let best = Infinity, feed;
    for (let i = 0; i < runs; i++) {
      const start = process.hrtime.bigint();
      feed = await parser.parseString(xml);
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
    }
    console.log(path, best.toFixed(3), feed.items.length);
  }
})();
JS
)

python3 - "$ours" "$feedparser" "$rss_parser" <<'PY'
import sys
def table(text):
    rows = {}
    for line in text.strip().splitlines():
        path, *ms, entries = line.split()
        rows[path.rsplit("/", 1)[1]] = ([float(m) for m in ms], int(entries))
    return rows
ours, feedparser, rss_parser = (table(t) for t in sys.argv[1:4])
print("ours: as the bot reads a feed / with every text of every entry")
print(f"{'document':<10} {'ours ms':>14} {'feedparser ms':>14} {'rss-parser ms':>14} {'x feedparser':>14} {'x rss-parser':>14} {'x faster peer':>14}  entries")
for name in ["feed.rss", "feed.atom"]:
    (bot, every), f, r = ours[name][0], feedparser[name][0][0], rss_parser[name][0][0]
    entries = f"{ours[name][1]}/{feedparser[name][1]}/{rss_parser[name][1]}"
    pair = lambda peer: f"{peer / bot:.1f}/{peer / every:.1f}"
    print(f"{name:<10} {f'{bot:.3f}/{every:.3f}':>14} {f:>14.1f} {r:>14.1f} {pair(f):>14} {pair(r):>14} {pair(min(f, r)):>14}  {entries}")
PY
