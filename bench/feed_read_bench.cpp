// Reading a feed document into entries (read_feed_document) two ways: as
// FEEDPOSTER_FEED_FORMAT=any reads a feed's bytes (EntryTexts::on_request:
// every entry's link, title and tags, then the summary and details
// of the newest, the entry the bot posts), and with every text of every entry
// (EntryTexts::all). Documents: a 1 MB RSS 2.0 and a 1 MB Atom 1.0 document
// as publishers write them (entities and escaped HTML in titles, HTML
// descriptions, categories, authors), plus the JSON Feed of the same entries.
// Measure a Release build.
//   bench_feed_read [benchmark options]       Google Benchmark cases
//   bench_feed_read --write DIR               writes feed.rss, feed.atom, feed.json (for the peers)
//   bench_feed_read --best-of N FILE...       per file: ms of the fastest of N reads as the bot reads,
//                                             the same with every text, and the entries
// bench/feed_read_peers.sh runs the last two beside python3-feedparser and rss-parser.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "feed/document.h"

namespace {

// A lower bound, not an exact size: the generators test it before adding an entry, so a document
// ends up over it by at most one entry plus the closing tags.
constexpr std::size_t document_bytes = 1'000'000;
constexpr std::string_view base_url = "https://publisher.example/series/feed";

// Deterministic words, some with characters beyond ASCII.
class Words {
 public:
  // The state starts at 42 in each new Words and wraps modulo 2^64, which is well defined for
  // unsigned arithmetic, so the same sequence of calls gives the same words on each run.
  std::string next() {
    static const char* const words[] = {"the",     "return",  "of",      "a",       "king",   "chapter",
                                        "dragon",  "sword",   "Märchen", "über",    "città",  "naïve",
                                        "journey", "village", "storm",   "silence", "letter", "promise"};
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat after short periods, so the index is taken from the
    // upper 31 bits, then reduced to the 18 words.
    return words[(state_ >> 33) % std::size(words)];
  }
  // Draws `count` words and puts a space before each but the first; a count of 0 gives an empty
  // string and leaves the generator where it was.
  std::string sentence(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + next();
    return out;
  }

 private:
  std::uint64_t state_ = 42;
};

std::string link(int n) { return "https://publisher.example/series/chapter-" + std::to_string(n); }

std::string rss_document() {
  Words words;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n<title>Example Series &amp; Friends</title>\n"
      "<link>https://publisher.example/series/</link>\n<description>Release announcements</description>\n"
      "<atom:link href=\"https://publisher.example/series/feed\" rel=\"self\" "
      "type=\"application/rss+xml\"/>\n";
  // Numbers count down, so the first item is the newest, chapter 100000. read_entries relies on
  // that order when it completes item 0.
  for (int n = 100000; out.size() < document_bytes; --n) {
    // The title is escaped twice: XML decoding turns `&amp;amp; &lt;i&gt;` into `&amp; <i>`, which
    // is still HTML and needs a second decoding. The description sits in CDATA, so its tags and
    // entities pass through XML untouched and are decoded only as HTML.
    out += "<item>\n  <title>Chapter " + std::to_string(n) + " &#8211; " + words.sentence(4) +
           " &amp;amp; &lt;i&gt;" + words.sentence(2) + "&lt;/i&gt;</title>\n  <link>" + link(n) +
           "</link>\n  <guid isPermaLink=\"true\">" + link(n) +
           "</guid>\n  <pubDate>Tue, 02 Jan 2024 09:00:00 GMT</pubDate>\n  <dc:creator>" + words.sentence(2) +
           "</dc:creator>\n  <category>Web Novel</category>\n  <category>" + words.next() +
           "</category>\n  <description><![CDATA[<p>" + words.sentence(40) + " <a href=\"" + link(n) + "\">" +
           words.sentence(3) + "</a> &amp; " + words.sentence(30) + "</p><p>" + words.sentence(20) +
           "&hellip;</p>]]></description>\n</item>\n";
  }
  return out + "</channel>\n</rss>\n";
}

std::string atom_document() {
  Words words;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xml:base=\"https://publisher.example/series/\">\n<title type=\"html\">Example Series &amp;amp; "
      "Friends</title>\n<link rel=\"self\" href=\"feed.atom\"/>\n<link "
      "href=\"https://publisher.example/series/\"/>\n"
      "<id>urn:example:series</id>\n<updated>2024-01-02T09:00:00Z</updated>\n<author><name>Publisher</name></"
      "author>\n";
  for (int n = 100000; out.size() < document_bytes; --n) {
    // The href is relative: `chapter-100000` against the feed's xml:base gives the same address as
    // link(100000), which the id holds in full. With no CDATA here, the summary's markup is
    // escaped, and its entities twice, as `&amp;hellip;`. An entry draws 101 words against 102 in
    // RSS, which also has a random category, so the texts of the two documents drift apart after
    // the first entry.
    out += "<entry>\n  <title type=\"html\">Chapter " + std::to_string(n) + " &amp;#8211; " +
           words.sentence(4) + " &amp;amp; &lt;i&gt;" + words.sentence(2) +
           "&lt;/i&gt;</title>\n  <link rel=\"alternate\" " + "type=\"text/html\" href=\"chapter-" +
           std::to_string(n) + "\"/>\n  <id>" + link(n) +
           "</id>\n  <updated>2024-01-02T09:00:00Z</updated>\n  <published>2024-01-02T09:00:00Z</published>\n"
           "  <author><name>" +
           words.sentence(2) + "</name></author>\n  <category term=\"web-novel\" label=\"Web Novel\"/>\n" +
           "  <summary type=\"html\">&lt;p&gt;" + words.sentence(40) + " &lt;a href=\"" + link(n) + "\"&gt;" +
           words.sentence(3) + "&lt;/a&gt; &amp;amp; " + words.sentence(30) + "&lt;/p&gt;&lt;p&gt;" +
           words.sentence(20) + "&amp;hellip;&lt;/p&gt;</summary>\n</entry>\n";
  }
  return out + "</feed>\n";
}

// The entries of the RSS document as a JSON Feed 1.1, for the JSON figure.
std::string json_document() {
  Words words;
  std::string out = R"({"version":"https://jsonfeed.org/version/1.1","title":"Example Series & Friends",)"
                    R"("home_page_url":"https://publisher.example/series/","items":[)";
  for (int n = 100000; out.size() < document_bytes; --n) {
    // A comma goes before each item but the first, since JSON allows none after the last.
    if (n != 100000) out += ",";
    out += R"({"id":")" + link(n) + R"(","url":")" + link(n) + R"(","title":"Chapter )" + std::to_string(n) +
           " \u2013 " + words.sentence(4) + " & " + words.sentence(2) + R"(","authors":[{"name":")" +
           words.sentence(2) + R"("}],"tags":["Web Novel",")" + words.next() + R"("],"content_html":"<p>)" +
           words.sentence(40) + R"( <a href=\")" + link(n) + R"(\">)" + words.sentence(3) + "</a> &amp; " +
           words.sentence(30) + "</p><p>" + words.sentence(20) +
           R"(&hellip;</p>","date_published":"2024-01-02T09:00:00Z"})";
  }
  return out + "]}";
}

// The document read with `texts`; with EntryTexts::on_request the newest
// entry then completed, as the bot does before posting it. Its entries.
std::size_t read_entries(const std::string& bytes, std::optional<std::string_view> content_type,
                         EntryTexts texts) {
  auto read = read_feed_document(bytes, content_type, base_url, texts);
  // Aborting keeps a document that could not be read from showing up as a very fast one.
  if (!read) {
    std::fprintf(stderr, "not read: %s%s\n", read.error().what.c_str(), read.error().error.report().c_str());
    std::abort();
  }
  // Runs in both modes and counts as part of the measured read; the test for an empty feed must
  // come first, as item 0 is accessed.
  if (!read->feed.items.empty()) read->pending.complete(0, read->feed.items[0]);
  // Guards the figures: if the first entry came back without content, the read would have skipped
  // work that the benchmark is meant to measure.
  if (read->feed.items.empty() || read->feed.items[0].details.content.empty()) {
    std::fprintf(stderr, "the newest entry has no text\n");
    std::abort();
  }
  return read->feed.items.size();
}

void read_benchmark(benchmark::State& state, const std::string& bytes, std::string_view content_type,
                    EntryTexts texts) {
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = read_entries(bytes, content_type, texts);
    benchmark::DoNotOptimize(entries);
  }
  // Throughput is in bytes of the source document, whatever share of its texts the mode reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_ReadRss20_1MB(benchmark::State& state) {
  // Google Benchmark may call this function several times while it settles the iteration count;
  // the static builds the document once, outside the timed loop.
  static const std::string bytes = rss_document();
  read_benchmark(state, bytes, "application/rss+xml", EntryTexts::on_request);
}
BENCHMARK(BM_ReadRss20_1MB)->Unit(benchmark::kMillisecond);

void BM_ReadAtom10_1MB(benchmark::State& state) {
  static const std::string bytes = atom_document();
  read_benchmark(state, bytes, "application/atom+xml", EntryTexts::on_request);
}
BENCHMARK(BM_ReadAtom10_1MB)->Unit(benchmark::kMillisecond);

void BM_ReadJsonFeed_1MB(benchmark::State& state) {
  static const std::string bytes = json_document();
  read_benchmark(state, bytes, "application/feed+json", EntryTexts::on_request);
}
BENCHMARK(BM_ReadJsonFeed_1MB)->Unit(benchmark::kMillisecond);

void BM_ReadRss20_1MB_EveryText(benchmark::State& state) {
  // A separate copy from the one in BM_ReadRss20_1MB but with identical bytes, as the generator
  // restarts from the same state, so the two cases differ only in `texts`.
  static const std::string bytes = rss_document();
  read_benchmark(state, bytes, "application/rss+xml", EntryTexts::all);
}
BENCHMARK(BM_ReadRss20_1MB_EveryText)->Unit(benchmark::kMillisecond);

void BM_ReadAtom10_1MB_EveryText(benchmark::State& state) {
  static const std::string bytes = atom_document();
  read_benchmark(state, bytes, "application/atom+xml", EntryTexts::all);
}
BENCHMARK(BM_ReadAtom10_1MB_EveryText)->Unit(benchmark::kMillisecond);

int write_documents(const std::string& dir) {
  const std::pair<const char*, std::string> files[] = {
      {"feed.rss", rss_document()}, {"feed.atom", atom_document()}, {"feed.json", json_document()}};
  for (const auto& [name, bytes] : files) {
    // Replaces an existing file but does not create the directory, which must be there already.
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    // A failed open also leaves the stream in a failed state, so a missing directory ends here
    // with status 1; files written earlier in the loop stay.
    if (!out) return 1;
  }
  return 0;
}

// Here argc and argv cover only the file names, not the program name or the options.
int best_of(int runs, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t entries = 0;
    const auto best = [&](EntryTexts texts) {
      // Larger than any real time, so the first run replaces it.
      double fastest = 1e18;
      for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // No content type is passed, unlike in the benchmark cases, since a file on disk comes
        // with none.
        entries = read_entries(bytes, std::nullopt, texts);
        // The minimum is the run least disturbed by other load on the machine.
        fastest = std::min(
            fastest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      return fastest;
    };
    const double as_the_bot_reads = best(EntryTexts::on_request);
    const double every_text = best(EntryTexts::all);
    // `entries` is overwritten by each run, so the count printed is that of the last read with
    // every text.
    std::printf("%s %.3f %.3f %zu\n", argv[i], as_the_bot_reads, every_text, entries);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both own options are handled before Google Benchmark sees the arguments, which is why main is
  // written out instead of using BENCHMARK_MAIN.
  if (argc == 3 && std::string_view(argv[1]) == "--write") return write_documents(argv[2]);
  // At least one file is required: `--best-of 5 a.rss b.atom` has argc 5, which leaves 2 files
  // starting at argv[3].
  if (argc >= 4 && std::string_view(argv[1]) == "--best-of")
    return best_of(std::stoi(argv[2]), argc - 3, argv + 3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
