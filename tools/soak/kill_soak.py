#!/usr/bin/env python3
"""Kills feedposter again and again against the stand-in instance and counts
the entries lost and the entries posted twice.

The stand-in (tests/support/lemmy_standin.py) answers as Lemmy 0.19 or 1.0,
with its post rate limit, and cuts a share of the post answers after storing
the post (an instance restarting, a proxy timing out). Feeds gain entries as
the run goes on. The bot runs with the settings for today's instances and
FEEDPOSTER_NEW_ENTRIES=all, so that every entry published after the one
posts.json starts with is to be posted. Each start is ended by SIGKILL after
a random time (a run that stops by itself, after a cut answer, is started
again at once); after the last kill the bot runs until every entry is on the
instance and its outbox is empty. Then, per entry, the posts the instance
holds: none is an entry lost, two or more an entry posted twice.

  tools/soak/kill_soak.py --bot build/release/src/driver/feedposter --version 0.19 --kills 300

The bot must be built for https://lemmy.test (-DFEEDPOSTER_INSTANCE_URL),
which it reaches through the stand-in as its HTTPS proxy. Loopback only;
everything lives in a scratch folder (--keep to leave it). Not a test: the
figures it prints are the result.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "..", "tests", "support", "lemmy_standin.py")


def write_atomic(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class Feeds:
    """The published feeds: entry 0 of each is recorded in posts.json at the start; later ones are new."""

    def __init__(self, folder, count, rng):
        self.folder, self.rng = folder, rng
        self.entries = {f"f{i}": [0] for i in range(count)}  # feed -> entry numbers, oldest first
        for name in self.entries:
            self.write(name)

    @staticmethod
    def url(name, n):
        # Every third entry carries tracking parameters, which Lemmy leaves out when it stores the URL.
        extra = "?utm_source=rss&utm_medium=feed" if n % 3 == 2 else ""
        return f"https://publisher.example/{name}/ch-{n}{extra}"

    @staticmethod
    def stored(url):
        # As Lemmy stores it: the tracking parameters go, the '?' stays.
        return url.replace("utm_source=rss&utm_medium=feed", "")

    def write(self, name):
        items = [{"id": f"{name}-{n}", "url": self.url(name, n), "title": f"{name} chapter {n}",
                  "summary": "", "image": None, "date_published": "2025-01-01T00:00:00+00:00"}
                 for n in reversed(self.entries[name])]
        doc = {"version": "https://jsonfeed.org/version/1.1", "title": f"Feed {name}",
               "home_page_url": "https://publisher.example/", "description": "", "author": {"name": "P"},
               "items": items}
        write_atomic(os.path.join(self.folder, name + ".json"), json.dumps(doc))

    def publish(self):
        name = self.rng.choice(sorted(self.entries))
        self.entries[name].append(self.entries[name][-1] + 1)
        self.write(name)

    def published(self):
        """The stored URLs of every entry to be posted."""
        return [self.stored(self.url(name, n)) for name, ns in self.entries.items() for n in ns[1:]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bot", required=True, type=os.path.abspath,
                        help="the feedposter binary (built for https://lemmy.test)")
    parser.add_argument("--version", choices=["0.19", "1.0"], required=True)
    parser.add_argument("--kills", type=int, default=300)
    parser.add_argument("--feeds", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cut-rate", type=float, default=0.1, help="share of post answers cut after storing")
    parser.add_argument("--answer-delay", type=float, default=0.5, help="post answers wait up to this long (s)")
    parser.add_argument("--max-run", type=float, default=4.0, help="a start is killed within this many seconds")
    parser.add_argument("--publish-rate", type=float, default=0.5, help="chance of a new entry before a start")
    parser.add_argument("--post-limit", type=int, default=30, help="posts per window (the stand-in's rate limit)")
    parser.add_argument("--post-window", type=float, default=60.0)
    parser.add_argument("--drain", type=float, default=1800.0, help="seconds the last run may take")
    parser.add_argument("--posts-per-hour", type=int, help="FEEDPOSTER_MAX_POSTS_PER_HOUR, unset by default")
    parser.add_argument("--keep", action="store_true", help="leave the scratch folder")
    args = parser.parse_args()
    rng = random.Random(args.seed)

    root = tempfile.mkdtemp(prefix="kill-soak-")
    work, standin_dir, feeds_dir = (os.path.join(root, d) for d in ("work", "standin", "feeds"))
    for d in (work, standin_dir, feeds_dir):
        os.makedirs(d)
    feeds = Feeds(feeds_dir, args.feeds, rng)

    scenario = os.path.join(standin_dir, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"seed": args.seed, "posts": [{"cut_rate": args.cut_rate, "delay_max": args.answer_delay}]}, f)
    ports = os.path.join(standin_dir, "ports.json")
    store = os.path.join(standin_dir, "store.jsonl")
    standin = subprocess.Popen(
        [sys.executable, STANDIN, "--scenario", scenario, "--log", os.path.join(standin_dir, "requests.jsonl"),
         "--ca", os.path.join(standin_dir, "ca.pem"), "--ports", ports, "--feeds", feeds_dir, "--store", store,
         "--lemmy-version", args.version, "--login-limit", "0", "--message-limit", "0",
         "--post-limit", str(args.post_limit), "--post-window", str(args.post_window), "--lifetime", "86400"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(standin_dir, "standin.err"), "w"))
    try:
        deadline = time.time() + 30
        while not os.path.exists(ports):
            if time.time() > deadline or standin.poll() is not None:
                sys.exit("the stand-in did not start")
            time.sleep(0.05)
        with open(ports) as f:
            info = json.load(f)

        write_atomic(os.path.join(work, "secrets.json"), json.dumps(
            {"lemmy": {"username": "feedbot", "password": "pw"},
             "reddit": {"app_id": "", "app_secret": "", "refresh_token": "", "redirect_uri": ""}}))
        write_atomic(os.path.join(work, "config.json"), json.dumps(
            {"reddit_config": {"user_agent": "", "subreddit": ""},
             "feeds": [{"feed_url": f"http://127.0.0.1:{info['feeds']}/{name}.json",
                        "communities": {"chapter": "qivmanga", "volume": "qivmanga"},
                        "reddit": {"enabled": False, "flair": ""}} for name in sorted(feeds.entries)]}))
        write_atomic(os.path.join(work, "posts.json"), json.dumps(
            [{"title": f"Feed {name}", "last_post_url": feeds.url(name, 0)} for name in sorted(feeds.entries)]))
        env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": info["ca"], "NO_PROXY": "127.0.0.1,localhost",
               "HTTPS_PROXY": f"http://127.0.0.1:{info['lemmy']}", "FEEDPOSTER_TOKEN_HEADER": "ON",
               "FEEDPOSTER_COMMUNITY_LOOKUP": "name", "FEEDPOSTER_NEW_ENTRIES": "all",
               "ASAN_OPTIONS": "detect_leaks=0"}
        if args.posts_per_hour:
            env["FEEDPOSTER_MAX_POSTS_PER_HOUR"] = str(args.posts_per_hour)
        log = open(os.path.join(root, "bot.log"), "w")

        def start():
            return subprocess.Popen([args.bot], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log)

        kills = exits = 0
        started = time.time()
        while kills < args.kills:
            if rng.random() < args.publish_rate:
                feeds.publish()
            bot = start()
            try:
                bot.wait(rng.uniform(0.2, args.max_run))
                exits += 1  # ended by itself (a cut answer)
            except subprocess.TimeoutExpired:
                bot.send_signal(signal.SIGKILL)
                bot.wait()
                kills += 1
            if kills and kills % 50 == 0 and bot.returncode == -signal.SIGKILL:
                print(f"  {kills} kills, {time.time() - started:.0f} s", file=sys.stderr, flush=True)

        # The last run: until every entry is on the instance and nothing waits in the outbox.
        wanted = feeds.published()

        def made():
            counts = {}
            if os.path.exists(store):
                with open(store) as f:
                    for line in f:
                        url = json.loads(line)["url"]
                        counts[url] = counts.get(url, 0) + 1
            return counts

        def outbox_empty():
            path = os.path.join(work, "outbox.json")
            if not os.path.exists(path):
                return True  # nothing was ever queued (or a bot without an outbox)
            try:
                with open(path) as f:
                    return json.load(f)["entries"] == []
            except (OSError, ValueError):
                return False

        deadline = time.time() + args.drain
        bot = start()
        while time.time() < deadline:
            counts = made()
            if all(counts.get(u, 0) >= 1 for u in wanted) and outbox_empty():
                break
            if bot.poll() is not None:
                exits += 1
                bot = start()
            time.sleep(1)
        time.sleep(2)
        bot.send_signal(signal.SIGKILL)
        bot.wait()

        counts = made()
        log.flush()
        with open(os.path.join(root, "bot.log"), errors="replace") as f:
            lines = f.read()
        with open(os.path.join(standin_dir, "requests.jsonl")) as f:
            targets = [json.loads(line)["target"].split("?")[0] for line in f]
        lost = [u for u in wanted if counts.get(u, 0) == 0]
        twice = [u for u in wanted if counts.get(u, 0) > 1]
        unknown = [u for u in counts if u not in wanted]
        print(f"Lemmy {args.version}: {kills} kills (SIGKILL), {exits} stops after a cut answer, "
              f"{len(wanted)} entries, {sum(counts.values())} posts made, "
              f"cut rate {args.cut_rate}, post limit {args.post_limit} per {args.post_window:g} s")
        print(f"posts sent: {targets.count('/api/v3/post')}, look-ups: "
              f"{targets.count('/api/v3/search') + targets.count('/api/v4/post/list')}, found made: "
              f"{lines.count('is on the instance already')}, made by their key: {lines.count('was made already')}, "
              f"rate-limit waits: {lines.count('is rate limited')}")
        print(f"entries lost: {len(lost)}")
        print(f"entries posted twice: {len(twice)}")
        if unknown:
            print(f"posts of no entry: {len(unknown)}")
        for u in lost:
            print("  lost:", u)
        for u in twice:
            print(f"  posted {counts[u]} times:", u)
        if args.keep:
            print("scratch folder:", root)
        return 1 if lost or twice or unknown else 0
    finally:
        standin.kill()
        standin.wait()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
