// URL parsing throughput and its cost on long pathological inputs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/internal/parser.h"
#include "url/url.h"

namespace {

// 100,000 URLs of the kinds a feed bot meets: mixed-case hosts, ports, dot
// segments, queries, fragments, percent-escapes, some IDN and IP hosts.
const std::vector<std::string>& realistic_urls() {
  static const std::vector<std::string> urls = [] {
    std::mt19937 rng(20261222);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    const char* schemes[] = {"https", "http", "HTTPS", "https", "https"};
    const char* hosts[] = {"www.Example.com",      "lemmy.ml",      "FEEDS.example.org",
                           "blog.example.net",     "bücher.de",     "例え.テスト",
                           "192.168.0.12",         "[2001:db8::1]", "sub.domain.co.uk",
                           "news.YCombinator.com", "127.1",         "cdn-3.static.example.io"};
    const char* ports[] = {"", "", "", ":443", ":80", ":8080", ":8443"};
    const char* segments[] = {"feed",       "2026",  "12",   "chapter-117", "..", ".",      "posts",
                              "index.json", "a%20b", "Über", "api",         "v3", "%2e%2e", "tag"};
    const char* queries[] = {
        "", "", "?page=2", "?utm_source=rss&utm_medium=feed", "?q=hello world", "?id=12345&sort=new"};
    const char* fragments[] = {"", "", "", "#comments", "#section-2"};
    std::vector<std::string> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      std::string u = std::string(pick(schemes)) + "://" + pick(hosts) + pick(ports);
      const int depth = 1 + static_cast<int>(rng() % 5);
      for (int d = 0; d < depth; ++d) u += std::string("/") + pick(segments);
      u += pick(queries);
      u += pick(fragments);
      out.push_back(std::move(u));
    }
    return out;
  }();
  return urls;
}

void BM_ParseRealistic(benchmark::State& state) {
  const auto& urls = realistic_urls();
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseRealistic)->Unit(benchmark::kMillisecond);

// The same URLs through libcurl's URL API, href included: spaces and
// non-ASCII bytes percent-encoded on set, IDN hosts given back in punycode.
// libidn2 reads the host in the locale's charset, hence UTF-8 for the run.
// `rejected` counts the URLs curl refused to parse or to give back.
void BM_ParseRealistic_Curl(benchmark::State& state) {
  const auto& urls = realistic_urls();
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  CURLU* h = curl_url();
  std::size_t rejected = 0;
  for (auto _ : state) {
    rejected = 0;
    for (const auto& u : urls) {
      char* href = nullptr;
      if (curl_url_set(h, CURLUPART_URL, u.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK ||
          curl_url_get(h, CURLUPART_URL, &href, CURLU_PUNYCODE) != CURLUE_OK) {
        ++rejected;
        continue;
      }
      benchmark::DoNotOptimize(href);
      curl_free(href);
    }
  }
  curl_url_cleanup(h);
  std::setlocale(LC_CTYPE, old_locale.c_str());
  state.counters["rejected"] = static_cast<double>(rejected);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseRealistic_Curl)->Unit(benchmark::kMillisecond);

// The realistic URLs that are all ASCII: the path that never reaches IDNA.
void BM_ParseAsciiOnly(benchmark::State& state) {
  std::vector<std::string> urls;
  for (const auto& u : realistic_urls())
    if (std::all_of(u.begin(), u.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      urls.push_back(u);
  for (auto _ : state)
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseAsciiOnly)->Unit(benchmark::kMillisecond);

// The realistic URLs in their serialized form, as instances send them (a
// community's actor_id, icon, banner), those of them that url::parse takes by
// its shortcut: the shortcut against the parser on the same inputs.
const std::vector<std::string>& serialized_urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> out;
    for (const auto& u : realistic_urls())
      if (auto parsed = url::parse(u); parsed && url::internal::parse_serialized_http(parsed->href()))
        out.emplace_back(parsed->href());
    return out;
  }();
  return urls;
}

template <std::optional<url::Url> (*Parse)(std::string_view, const url::Url*)>
void BM_ParseSerialized(benchmark::State& state) {
  const auto& urls = serialized_urls();
  for (auto _ : state)
    for (const auto& u : urls) {
      auto parsed = Parse(u, nullptr);
      benchmark::DoNotOptimize(parsed);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseSerialized<url::parse>)->Name("BM_ParseSerialized")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSerialized<url::internal::parse_full>)
    ->Name("BM_ParseSerialized_Parser")
    ->Unit(benchmark::kMillisecond);

// Distinct IDN hosts, so every one goes through IDNA (no repeats to reuse).
void BM_ParseDistinctIdnHosts(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < 10000; ++i)
    urls.push_back(
        "https://b\xc3\xbc"
        "cher" +
        std::to_string(i) + ".example/p");
  for (auto _ : state)
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseDistinctIdnHosts)->Unit(benchmark::kMillisecond);

// Distinct IDN hosts past U+0300 (Japanese), whose mapped form goes through
// the NFC quick check.
void BM_ParseDistinctCjkHosts(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < 10000; ++i)
    urls.push_back("https://\u4f8b\u3048" + std::to_string(i) + ".\u30c6\u30b9\u30c8/p");
  for (auto _ : state)
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ParseDistinctCjkHosts)->Unit(benchmark::kMillisecond);

void BM_RelativeAgainstBase(benchmark::State& state) {
  const auto base = url::parse("https://feeds.example/a/b/c/feed.json?x=1");
  const char* refs[] = {"../next", "/top/level?p=2", "g#s", "//cdn.example/f.png", "./x/../y"};
  for (auto _ : state)
    for (const char* r : refs) {
      auto parsed = url::parse(r, &*base);
      benchmark::DoNotOptimize(parsed);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(refs)));
}
BENCHMARK(BM_RelativeAgainstBase);

// Pathological inputs of N bytes: the time per byte stays flat as N grows.
std::string pathological(int kind, std::size_t n) {
  std::string s = "https://example.com/";
  const char* unit = kind == 0 ? "a/../" : kind == 1 ? "%2e%2E/" : kind == 2 ? "%%zz" : "./";
  while (s.size() < n) s += unit;
  if (kind == 3) s += "?" + std::string(n / 4, '%') + "#" + std::string(n / 4, ' ');
  return s;
}

void BM_Pathological(benchmark::State& state) {
  const std::string input =
      pathological(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto parsed = url::parse(input);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetComplexityN(state.range(1));
}
// kind 0: "a/../" pairs, 1: "%2e%2E/" double dots, 2: lone '%', 3: "./" with a long query and fragment.
BENCHMARK(BM_Pathological)
    ->ArgsProduct({{0, 1, 2, 3}, {1 << 16, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

void BM_FormUrlencode(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"auth", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjEyMywiaXNzIjoibGVtbXkubWwifQ.sig/with+chars"},
      {"q", "hello world ünïcode"}};
  for (auto _ : state) {
    auto s = url::form_urlencode(pairs);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormUrlencode);

}  // namespace

BENCHMARK_MAIN();
