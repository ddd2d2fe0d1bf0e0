// Reading the two large documents the bot meets: the instance's community
// list (every date-time and URL checked) and JSON Feed documents. Beside each,
// simdjson's on-demand API fills the same structs with the same checks, as the
// yardstick for our reader.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "feed/feed.h"
#include "lemmy/messages.h"
#include "url/url.h"

namespace {

namespace od = simdjson::ondemand;

// ---- Documents ---------------------------------------------------------------

std::string date_time(std::mt19937& rng, bool fraction) {
  // A result such as 2007-03-28T23:59:59 takes 19 characters and the terminator, well within the
  // buffer. The year runs from 2000 to 2023, and the day stops at 28 so that it exists in every
  // month, February included; the date checks in both readers therefore have real dates to accept.
  char buf[48];
  std::snprintf(buf, sizeof buf, "20%02u-%02u-%02uT%02u:%02u:%02u", unsigned(rng() % 24),
                unsigned(1 + rng() % 12), unsigned(1 + rng() % 28), unsigned(rng() % 24),
                unsigned(rng() % 60), unsigned(rng() % 60));
  std::string out = buf;
  // Starting at 100000 keeps the fraction at exactly six digits, from .100000 to .999999, with no
  // padding needed. No zone suffix is appended.
  if (fraction) out += "." + std::to_string(100000 + rng() % 900000);
  return out;
}

// A server's answer with `count` communities, compact as servers send it.
std::string community_list(std::size_t count) {
  // The fixed seed gives every run of the program the same text, so timings from separate runs can
  // be compared.
  std::mt19937 rng(20261222);
  const char* words[] = {"manga",   "anime",   "lightnovel",  "webnovel", "news",  "linux",
                         "rust",    "memes",   "art",         "books",    "games", "music",
                         "science", "cooking", "photography", "qiv"};
  const char* titles[] = {"Manga Releases",      "Ánime Díscussion",
                          "ライトノベル",        "Web Novels \\u0026 Serials",
                          "Linux \\\"Users\\\"", "Книги",
                          "Música en español",   "科学 Science"};
  const char* hosts[] = {"lemmy.example", "lemmy.ml", "beehaw.org", "sh.itjust.works", "feddit.de"};
  std::string out = R"({"communities":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    // About two names in three get the index appended, such as manga17 for i = 17; the others stay
    // bare and can repeat across the list. The id, built from i, is what stays unique.
    const std::string name = std::string(words[rng() % 16]) + (rng() % 3 ? std::to_string(i) : "");
    const std::string host = hosts[rng() % 5];
    out += R"({"community":{"id":)" + std::to_string(1 + i) + R"(,"name":")" + name + R"(","title":")" +
           titles[rng() % 8] + R"(",)";
    // One community in four has no description key at all, which is a different case from null:
    // the reader never sees the key and the member keeps its initial value. In the raw string \n
    // stays a backslash and an n, so it is an escape to decode and not a line break in the JSON.
    if (rng() % 4)
      out += R"("description":"Welcome to **)" + name +
             R"(**!\n\n- Be kind\n- No spam\n\nSee [the wiki](https://)" + host +
             R"(/wiki) for \"rules\".",)";
    out += R"("removed":false,"published":")" + date_time(rng, true) + R"(",)";
    out += rng() % 2 ? R"("updated":")" + date_time(rng, true) + R"(",)" : std::string(R"("updated":null,)");
    out += R"("deleted":false,"nsfw":false,"actor_id":"https://)" + host + "/c/" + name + R"(","local":)" +
           (rng() % 2 ? "true" : "false") + ",";
    // The icon is null in about a third of the entries, while the banner below is left out in
    // about half, so both ways of lacking an optional URL occur in the text.
    out += rng() % 3 ? R"("icon":"https://)" + host + "/pictrs/image/" + std::to_string(rng()) + R"(.png",)"
                     : std::string(R"("icon":null,)");
    if (rng() % 2)
      out += R"("banner":"https://)" + host + "/pictrs/image/" + std::to_string(rng()) + R"(.jpg",)";
    // The closing brace ends the inner community object only; subscribed, blocked and counts are
    // its siblings in the enclosing view, which the double brace after hot_rank closes.
    out += R"("hidden":false,"posting_restricted_to_mods":false,"instance_id":)" +
           std::to_string(1 + rng() % 50) + "},";
    out += R"("subscribed":")" + std::string(rng() % 2 ? "NotSubscribed" : "Subscribed") +
           R"(","blocked":false,)";
    out += R"("counts":{"id":)" + std::to_string(1 + i) + R"(,"community_id":)" + std::to_string(1 + i) +
           R"(,"subscribers":)" + std::to_string(rng() % 100000) + R"(,"posts":)" +
           std::to_string(rng() % 10000) + R"(,"comments":)" + std::to_string(rng() % 100000) +
           R"(,"published":")" + date_time(rng, true) + R"(","users_active_day":)" +
           std::to_string(rng() % 100) + R"(,"users_active_week":)" + std::to_string(rng() % 1000) +
           R"(,"users_active_month":)" + std::to_string(rng() % 5000) + R"(,"users_active_half_year":)" +
           std::to_string(rng() % 20000) + R"(,"hot_rank":)" + std::to_string(rng() % 2000) + "}}";
  }
  return out + "]}";
}

// A JSON Feed 1.1 document of about `size` bytes: non-ASCII titles, escapes,
// summaries of a few hundred characters, images or null, and members the
// records do not list, nested a few levels.
std::string feed_document(std::size_t size) {
  std::mt19937 rng(7);
  const char* titles[] = {"Chapter {n}: The Return",
                          "第{n}話 「再会」",
                          "Глава {n} — Начало",
                          "Capítulo {n}: «La llegada»",
                          "Volume {n} \\\"Special\\\" Edition",
                          "Kapitel {n} \\u2013 Über den Berg"};
  const char* sentences[] = {
      "The long-awaited continuation is finally here. ",
      "Our heroes face their greatest challenge yet, and not all of them will return. ",
      "翻訳チームに感謝します。 ",
      "Thanks to the translators\\n\\nand editors! ",
      "Read it on the site or in the app; comments are open. ",
      "«Ничего не бывает просто так», — сказал он. "};
  std::string out =
      R"({"version":"https://jsonfeed.org/version/1.1","title":"Release Feed","home_page_url":"https://example.org/",)"
      R"("feed_url":"https://example.org/feed.json","description":"New chapters and volumes",)"
      R"("icon":"https://example.org/icon.png","language":"en","author":{"name":"Example Publishing","url":"https://example.org/"},)"
      R"("authors":[{"name":"Example Publishing","url":"https://example.org/","avatar":"https://example.org/a.png"}],)"
      R"("_ext":{"generator":{"name":"gen","version":[1,2,3]}},"items":[)";
  // The size is tested before each item, so the text passes the target by at most one item and the
  // closing brackets. A target below the length of the header gives an empty items array, still
  // valid JSON.
  for (std::size_t n = 1; out.size() < size; ++n) {
    if (n > 1) out += ',';
    std::string title = titles[rng() % 6];
    // Each title must contain {n}: without it find returns npos and replace throws. For n = 12 the
    // first one becomes "Chapter 12: The Return".
    title.replace(title.find("{n}"), 3, std::to_string(n));
    // The limit in the loop condition is drawn anew at every test, between 200 and 499 bytes. A
    // summary is thus never shorter than 200 bytes, and one that has reached 499 always stops
    // growing; in between, the next draw decides.
    std::string summary;
    while (summary.size() < 200 + rng() % 300) summary += sentences[rng() % 6];
    const std::string url = "https://example.org/read/" + std::to_string(n);
    // The summary is written twice, the first time inside content_html. simd_feed does not take
    // that member, so this long string is text it has to pass over.
    out += R"({"id":"urn:example:)" + std::to_string(n) + R"(","url":")" + url + R"(","title":")" + title +
           R"(","content_html":"<p>)" + summary + R"(</p>","summary":")" + summary + R"(",)";
    out += rng() % 3 ? R"("image":"https://example.org/covers/)" + std::to_string(n) + R"(.jpg",)"
                     : std::string(R"("image":null,)");
    // The day stays between 10 and 27 and needs no padding: n = 17 gives 27, n = 18 gives 10
    // again.
    out += R"("date_published":"2026-12-)" + std::to_string(10 + n % 18) + R"(T06:07:08+00:00",)";
    // Tags, attachments and _ext match no key in simd_feed. Their nested arrays and objects
    // measure how fast a reader finds the end of a value it does not want.
    out += R"("tags":["chapter",")" + std::to_string(n % 7) + R"("],"attachments":[{"url":")" + url +
           R"(.epub","mime_type":"application/epub+zip","size_in_bytes":)" + std::to_string(rng() % 1000000) +
           R"(}],"_ext":{"stats":{"views":)" + std::to_string(rng() % 100000) +
           R"(,"ratings":[4.5,3,{"source":"site","history":[[1,2],[3,4]]}]}}})";
  }
  return out + "]}";
}

// ---- simdjson into the same structs -----------------------------------------

std::string copy(od::value v) { return std::string(std::string_view(v.get_string())); }

// The number is read at 64 bits and then narrowed, so 2147483648 throws here and does not wrap to
// a negative id. A value that is not an integer already throws in the simdjson conversion.
std::int32_t to_i32(od::value v) {
  const std::int64_t x = v.get_int64();
  if (x < INT32_MIN || x > INT32_MAX) throw std::out_of_range("i32");
  return static_cast<std::int32_t>(x);
}

// The string view points into the parser's own buffer. It is used up by the parse within this
// call, so the returned value is all that is kept.
lemmy::DateTime to_date_time(od::value v) {
  auto parsed = lemmy::parse_date_time(std::string_view(v.get_string()));
  if (!parsed) throw std::invalid_argument("date-time");
  return *parsed;
}

// Text that does not parse as a URL throws and ends the whole read. On success the Url is moved
// out of the local result, which saves copying it.
url::Url to_url(od::value v) {
  auto parsed = url::parse(std::string_view(v.get_string()));
  if (!parsed) throw std::invalid_argument("url");
  return *std::move(parsed);
}

// The null test has to come first, since the converters passed as f throw on null. T cannot be
// deduced from f and must be named by the caller. A missing key never gets here, so null and
// missing both end as an empty optional unless the member starts out otherwise.
template <class T, class F>
std::optional<T> optional(od::value v, F f) {
  if (v.is_null()) return std::nullopt;
  return f(v);
}

// The on-demand API walks the text forward once, so each value is converted while the loop stands
// on its field. The order of keys does not matter, an unknown key is skipped when the loop
// advances, and a repeated key overwrites the earlier value. A key that is missing raises no
// error; the member keeps its initial value.
lemmy::CommunitySafe simd_community(od::object o) {
  lemmy::CommunitySafe c;
  for (auto field : o) {
    const std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "id")
      c.id = to_i32(v);
    else if (key == "name")
      c.name = copy(v);
    else if (key == "title")
      c.title = copy(v);
    else if (key == "description")
      c.description = optional<std::string>(v, copy);
    else if (key == "removed")
      c.removed = v.get_bool();
    else if (key == "published")
      c.published = to_date_time(v);
    else if (key == "updated")
      c.updated = optional<lemmy::DateTime>(v, to_date_time);
    else if (key == "deleted")
      c.deleted = v.get_bool();
    else if (key == "nsfw")
      c.nsfw = v.get_bool();
    else if (key == "actor_id")
      c.actor_id = to_url(v);
    else if (key == "local")
      c.local = v.get_bool();
    else if (key == "icon")
      c.icon = optional<url::Url>(v, to_url);
    else if (key == "banner")
      c.banner = optional<url::Url>(v, to_url);
    else if (key == "hidden")
      c.hidden = v.get_bool();
    else if (key == "posting_restricted_to_mods")
      c.posting_restricted_to_mods = v.get_bool();
    else if (key == "instance_id")
      c.instance_id = to_i32(v);
  }
  return c;
}

// The two ids and hot_rank go through the 32-bit range check, while the counters are taken at
// their full 64 bits. A new member should follow the width of its field in the struct.
lemmy::CommunityAggregates simd_counts(od::object o) {
  lemmy::CommunityAggregates a;
  for (auto field : o) {
    const std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "id")
      a.id = to_i32(v);
    else if (key == "community_id")
      a.community_id = to_i32(v);
    else if (key == "subscribers")
      a.subscribers = v.get_int64();
    else if (key == "posts")
      a.posts = v.get_int64();
    else if (key == "comments")
      a.comments = v.get_int64();
    else if (key == "published")
      a.published = to_date_time(v);
    else if (key == "users_active_day")
      a.users_active_day = v.get_int64();
    else if (key == "users_active_week")
      a.users_active_week = v.get_int64();
    else if (key == "users_active_month")
      a.users_active_month = v.get_int64();
    else if (key == "users_active_half_year")
      a.users_active_half_year = v.get_int64();
    else if (key == "hot_rank")
      a.hot_rank = to_i32(v);
  }
  return a;
}

// The match is exact and case-sensitive, and any other string throws, so an unknown state cannot
// pass as one of the three.
lemmy::SubscribedType simd_subscribed(od::value v) {
  const std::string_view s = v.get_string();
  if (s == "Subscribed") return lemmy::SubscribedType::Subscribed;
  if (s == "NotSubscribed") return lemmy::SubscribedType::NotSubscribed;
  if (s == "Pending") return lemmy::SubscribedType::Pending;
  throw std::invalid_argument("subscribed");
}

// The parser comes from the caller so that its buffers can be reused from one call to the next. It
// serves one document at a time, and the document refers to both parser and text, so both must
// outlive this call's loop. simdjson reads a little past the end of the input, hence the padded
// string. Errors leave as exceptions, and the partly filled result is dropped.
lemmy::ListCommunitiesResponse simd_list(od::parser& parser, const simdjson::padded_string& text) {
  lemmy::ListCommunitiesResponse out;
  od::document doc = parser.iterate(text);
  for (auto field : doc.get_object()) {
    if (std::string_view(field.unescaped_key()) != "communities") continue;
    for (auto element : field.value().get_array()) {
      // The view is filled in place in the vector. The reference holds only until the next
      // emplace_back, which may move the elements, so it must not be kept beyond this pass.
      lemmy::CommunityView& view = out.communities.emplace_back();
      for (auto member : element.get_object()) {
        const std::string_view key = member.unescaped_key();
        if (key == "community")
          view.community = simd_community(member.value().get_object());
        else if (key == "subscribed")
          view.subscribed = simd_subscribed(member.value());
        else if (key == "blocked")
          view.blocked = member.value().get_bool();
        else if (key == "counts")
          view.counts = simd_counts(member.value().get_object());
      }
    }
  }
  return out;
}

// Unlike the community reader, this one keeps URLs and dates as plain text: home_page_url, url,
// image and date_published are copied without to_url or to_date_time. Only image is tested for
// null; a null in one of the other strings throws.
FeedData simd_feed(od::parser& parser, const simdjson::padded_string& text) {
  FeedData out;
  od::document doc = parser.iterate(text);
  for (auto field : doc.get_object()) {
    const std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "version")
      out.version = copy(v);
    else if (key == "title")
      out.title = copy(v);
    else if (key == "home_page_url")
      out.home_page_url = copy(v);
    else if (key == "description")
      out.description = copy(v);
    else if (key == "author") {
      // Only the name is taken from the author object. The separate authors array has its own key,
      // matches nothing here and is skipped.
      for (auto member : v.get_object())
        if (std::string_view(member.unescaped_key()) == "name") out.author.name = copy(member.value());
    } else if (key == "items") {
      for (auto element : v.get_array()) {
        FeedEntry& item = out.items.emplace_back();
        for (auto member : element.get_object()) {
          const std::string_view k = member.unescaped_key();
          od::value m = member.value();
          if (k == "id")
            item.id = copy(m);
          else if (k == "url")
            item.url = copy(m);
          else if (k == "title")
            item.title = copy(m);
          else if (k == "summary")
            item.summary = copy(m);
          else if (k == "image")
            item.image = optional<std::string>(m, copy);
          else if (k == "date_published")
            item.date_published = copy(m);
        }
      }
    }
  }
  return out;
}

// ---- Benchmarks --------------------------------------------------------------

const std::string& communities_text() {
  // The text is built on the first call and shared by both community benchmarks. They call this
  // before their timed loop, so building it is not measured. The count of 5000 is repeated in
  // their checks and must change with it.
  static const std::string text = community_list(5000);
  return text;
}

// The argument is a selector in MB and not a byte count: 10 picks the text of 10485760 bytes or
// slightly more, and anything else picks the large one. The first call builds both, whichever is
// asked for.
const std::string& feed_text(std::size_t size) {
  static const std::string small = feed_document(10u << 20);
  static const std::string large = feed_document(50u << 20);
  return size == 10 ? small : large;
}

// The result is created and destroyed inside the loop, so the time includes freeing its strings
// and vectors; the simdjson benchmark does the same. Comparing the count catches a read that
// succeeds but loses entries.
void BM_CommunityList_Ours(benchmark::State& state) {
  const std::string& text = communities_text();
  for (auto _ : state) {
    auto list = lemmy::read_list_communities_response(text);
    if (!list || list->communities.size() != 5000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The padded copy and the parser are made before the loop. The copy therefore costs no measured
// time, and after the first pass the parser works with buffers it already has.
void BM_CommunityList_Simdjson(benchmark::State& state) {
  const simdjson::padded_string text(communities_text());
  od::parser parser;
  for (auto _ : state) {
    auto list = simd_list(parser, text);
    if (list.communities.size() != 5000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Feed_Ours(benchmark::State& state) {
  const std::string& text = feed_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto feed = read_feed(text);
    if (!feed || feed->items.empty()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(feed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A malformed document would throw out of simd_feed, so the test in the loop only has to catch a
// feed without items.
void BM_Feed_Simdjson(benchmark::State& state) {
  const simdjson::padded_string text(feed_text(static_cast<std::size_t>(state.range(0))));
  od::parser parser;
  for (auto _ : state) {
    auto feed = simd_feed(parser, text);
    if (feed.items.empty()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(feed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_CommunityList_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommunityList_Simdjson)->Unit(benchmark::kMillisecond);
// The argument is the document size in MB.
BENCHMARK(BM_Feed_Ours)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
// The arguments must match those of the benchmark above for the two readers to be compared on the
// same text. Another size also needs its own document in feed_text, or it would run on the 50 MB
// one under a different label.
BENCHMARK(BM_Feed_Simdjson)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
