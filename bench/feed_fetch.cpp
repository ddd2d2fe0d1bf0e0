// The feed checks of a cycle, as the bot makes them (inspect_feed: the
// request, the body decoded and read as a JSON Feed 1.1 document, the entry
// planned), in four kinds of cycle: exact (plain GETs), exact_rss (plain GETs
// of the same feeds as RSS 2.0, read with FEEDPOSTER_FEED_FORMAT=any), polite
// with the previous answers' validators and compression (an unchanged server
// answers 304), and polite after one feed changed. Before each phase it sends GET /mark/PHASE so that the
// server's access log can be split by phase; after each it prints the CPU
// time of the process per cycle. Driven by bench/feed_fetch_bytes.sh.
//   bench_feed_fetch BASE_URL DOCROOT FEEDS CYCLES
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/feed_check.h"
#include "driver/settings.h"
#include "http/client.h"
#include "http/client_options.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Fetcher {
  std::unique_ptr<http::Client> client;
  std::string base;
  int feeds = 0;
  std::map<int, FeedValidators> cache;  // what the previous polite cycle learnt, as the bot keeps it
  std::map<int, int> statuses;
  std::size_t items = 0;
  bool rss = false;  // the feeds' RSS documents, read with FEEDPOSTER_FEED_FORMAT=any

  std::string url(int i) const { return base + "/feed" + std::to_string(i) + (rss ? ".rss" : ".json"); }

  void mark(const std::string& phase) {
    if (auto r = client->send(http::Request::get(base + "/mark/" + phase))) r->discard();
  }

  bool fetch(int i, bool polite) {
    Settings settings = build_defaults();
    settings.fetch = polite ? FetchMode::polite : FetchMode::exact;
    settings.feed_format = rss ? FeedFormat::any : FeedFormat::jsonfeed;
    const FeedSetting feed{url(i), {}, {}};
    const auto known = cache.find(i);
    auto findings =
        inspect_feed(*client, feed, {}, {}, settings, known == cache.end() ? nullptr : &known->second);
    if (!findings) {
      std::fprintf(stderr, "%s\n", findings.error().message.c_str());
      return false;
    }
    ++statuses[findings->status];
    if (polite && !findings->validators.empty()) cache[i] = findings->validators;
    items += findings->document.items.size();
    return true;
  }

  // `cycles` cycles of one kind; before each, `before(cycle)`.
  template <class Before>
  bool phase(const std::string& name, int cycles, bool polite, Before before) {
    mark(name);
    statuses.clear();
    items = 0;
    double cpu = 0;
    for (int c = 0; c < cycles; ++c) {
      before(c);
      double start = cpu_seconds();
      for (int i = 0; i < feeds; ++i)
        if (!fetch(i, polite)) return false;
      cpu += cpu_seconds() - start;
    }
    std::printf("%s cpu_ms_per_cycle=%.3f items_read_per_cycle=%zu statuses=", name.c_str(),
                1000 * cpu / cycles, items / static_cast<std::size_t>(cycles));
    for (auto [status, count] : statuses) std::printf("%d:%d ", status, count);
    std::printf("\n");
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_feed_fetch BASE_URL DOCROOT FEEDS CYCLES\n");
    return 2;
  }
  const std::string docroot = argv[2];
  const int feeds = std::stoi(argv[3]);
  const int cycles = std::stoi(argv[4]);
  auto built = http::build_client(http::ClientOptions{}, [](std::string_view) { return std::nullopt; });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  Fetcher f{std::move(*built), argv[1], feeds, {}, {}, 0};
  auto nothing = [](int) {};
  // The polite warm-up fills the validators; it is not one of the figures.
  bool ok = f.phase("exact", cycles, false, nothing);
  f.rss = true;
  ok = ok && f.phase("exact_rss", cycles, false, nothing);
  f.rss = false;
  ok = ok && f.phase("warmup", 1, true, nothing) && f.phase("polite_unchanged", cycles, true, nothing) &&
       f.phase("polite_one_changed", cycles, true, [&](int c) {
         // A new item's worth of change in one feed: its size and time change, so its ETag does.
         std::ofstream(docroot + "/feed" + std::to_string(c % feeds) + ".json", std::ios::app) << ' ';
       });
  f.mark("end");
  return ok ? 0 : 1;
}
