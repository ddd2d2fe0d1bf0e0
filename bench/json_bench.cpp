// Reading throughput of the JSON layer, next to simdjson's on-demand API
// extracting the same records into the same structs. Run a Release build:
//   cmake --build build/release --target bench_json
//   taskset -c 3 build/release/bench/bench_json --benchmark_repetitions=10
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/prev_post.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// About 10 MB of posts.json as the program writes it, with a few escapes and
// non-ASCII titles among plain ones.
const std::string& posts_text() {
  // Built on the first call and kept, so both posts benchmarks read identical bytes and their
  // loops don't time the construction.
  static const std::string text = [] {
    std::vector<PrevPost> posts;
    std::size_t bytes = 0;
    // The loop ends on the estimated size, not on a record count; at roughly 120 bytes a record
    // that is some 80,000 posts.
    for (int i = 0; bytes < 10'000'000; ++i) {
      PrevPost p;
      // One title in seven has quotes, which JSON must escape, and multi-byte characters, so a
      // reader can't handle all titles as plain ASCII.
      p.title = "Series " + std::to_string(i) +
                (i % 7 == 0 ? " \"Special\" \xE2\x80\x94 \xE3\x81\x82" : " Volume Title");
      // The chapter number stays below 997: record 77 gives 77 * 13 = 1001, so chapter-4.
      p.last_post_url =
          "https://example.org/series/" + std::to_string(i) + "/chapter-" + std::to_string(i * 13 % 997);
      // The 50 stands for the keys, quotes and punctuation around the two values.
      bytes += p.title.size() + p.last_post_url.size() + 50;
      posts.push_back(std::move(p));
    }
    return render_prev_posts(posts);
  }();
  return text;
}

// A compact config.json with 10,000 feeds.
const std::string& config_text() {
  static const std::string text = [] {
    Config c{{"linux:qivbot:v0.1 (by /u/someone)", "LightNovels"}, {}};
    // The two community indexes differ by 2 modulo 5, so a feed never gets the same entry twice:
    // feed 4 takes entries 4 and 1. The list must hold at least five names.
    for (int i = 0; i < 10'000; ++i)
      c.feeds.push_back({"https://example.org/feeds/series-" + std::to_string(i) + ".json",
                         {Community{default_community_names()[static_cast<std::size_t>(i % 5)]},
                          Community{default_community_names()[static_cast<std::size_t>((i + 2) % 5)]}},
                         {i % 2 == 0, "Release"}});
    return json::write_compact(c);
  }();
  return text;
}

void BM_OurReader_Posts(benchmark::State& state) {
  const std::string& text = posts_text();
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so allocating and freeing the records is
    // part of the time, as it is in BM_Simdjson_Posts.
    auto posts = parse_prev_posts(text);
    if (!posts) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(posts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Simdjson_Posts(benchmark::State& state) {
  // simdjson may read past the end of its input, so the text is copied once, before the loop, into
  // a buffer with the padding it needs.
  const simdjson::padded_string padded(posts_text());
  // One parser serves all passes and keeps its buffers, so their allocation is not paid again each
  // time.
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    std::vector<PrevPost> posts;
    auto doc = parser.iterate(padded);
    for (auto element : doc.get_array()) {
      PrevPost& p = posts.emplace_back();
      for (auto member : element.get_object()) {
        // On-demand parsing moves forward through the text, so the key is read before the value.
        // Both views point into the parser's string buffer, which the next iterate() reuses; the
        // assignments below copy the characters out.
        std::string_view key = member.unescaped_key().value();
        std::string_view value = member.value().get_string().value();
        if (key == "title")
          p.title = value;
        else if (key == "last_post_url")
          p.last_post_url = value;
      }
    }
    benchmark::DoNotOptimize(posts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}

// Finds the name by a linear search and builds the Community from the list's entry, not from the
// view passed in, which points into the parser's buffer. An unknown name throws.
Community community(std::string_view name) {
  for (const std::string& known : default_community_names())
    if (known == name) return Community{known};
  throw std::runtime_error("unknown community");
}

void BM_OurReader_Config(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto config = parse_config(text);
    if (!config) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Walks the document in one forward pass and compares keys as they come, so the order of members
// doesn't matter. A value whose key matches no branch is left unread, and simdjson skips it when
// the iteration moves on.
void BM_Simdjson_Config(benchmark::State& state) {
  const simdjson::padded_string padded(config_text());
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    Config c;
    auto doc = parser.iterate(padded);
    for (auto member : doc.get_object()) {
      std::string_view key = member.unescaped_key().value();
      if (key == "reddit_config") {
        // Members of this object are all read as strings before the key is compared; one of
        // another type would throw.
        for (auto m : member.value().get_object()) {
          std::string_view k = m.unescaped_key().value();
          std::string_view v = m.value().get_string().value();
          if (k == "user_agent")
            c.reddit_config.user_agent = v;
          else if (k == "subreddit")
            c.reddit_config.subreddit = v;
        }
      } else if (key == "feeds") {
        for (auto feed : member.value().get_array()) {
          FeedSetting& f = c.feeds.emplace_back();
          for (auto m : feed.get_object()) {
            std::string_view k = m.unescaped_key().value();
            if (k == "feed_url") {
              f.feed_url = m.value().get_string().value();
            } else if (k == "communities") {
              for (auto cm : m.value().get_object()) {
                std::string_view ck = cm.unescaped_key().value();
                // The lookup runs before the key is tested, so each entry's name is checked,
                // whatever its key.
                Community v = community(cm.value().get_string().value());
                if (ck == "chapter")
                  f.communities.chapter = v;
                else if (ck == "volume")
                  f.communities.volume = v;
              }
            } else if (k == "reddit") {
              for (auto rm : m.value().get_object()) {
                std::string_view rk = rm.unescaped_key().value();
                // The two members differ in type, so the value is read inside the branch that
                // knows which getter fits.
                if (rk == "enabled")
                  f.reddit.enabled = rm.value().get_bool().value();
                else if (rk == "flair")
                  f.reddit.flair = rm.value().get_string().value();
              }
            }
          }
        }
      }
    }
    benchmark::DoNotOptimize(c);
  }
  // size() leaves out the padding, so the rate is based on the same byte count as in
  // BM_OurReader_Config.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}

// Each reader is registered next to its simdjson counterpart, so the rows to compare are printed
// together.
BENCHMARK(BM_OurReader_Posts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_Posts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurReader_Config)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_Config)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
