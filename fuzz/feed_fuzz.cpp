// Reads the input as a feed document the way FEEDPOSTER_FEED_FORMAT=any does:
// the first byte picks the Content-Type, the rest is the body. Whatever the
// bytes, the reading ends with a feed or a problem; a feed's texts are valid
// UTF-8 and the links of its RSS and Atom entries absolute http(s) URLs; a
// report's line lies within the document; read with EntryTexts::on_request
// and every entry completed, it reads the same. The body's plain text as HTML
// is collapsed (no space at either end, none doubled) and cut within its limit.
// (Through the optional forms: clang 14 has no std::expected on libstdc++ 12.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/utf8.h"
#include "feed/document.h"
#include "feed/plain_text.h"
#include "url/url.h"

namespace {

void check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "%s: [%.*s]\n", what, int(detail.size()), detail.data());
  std::abort();
}

void check_text(std::string_view text, const char* what) { check(encoding::is_valid_utf8(text), what, text); }

bool same(const FeedEntry& a, const FeedEntry& b) {
  return a.id == b.id && a.url == b.url && a.title == b.title && a.summary == b.summary &&
         a.image == b.image && a.date_published == b.date_published && a.details.tags == b.details.tags &&
         a.details.author == b.details.author && a.details.content == b.details.content &&
         a.details.image == b.details.image;
}

void check_collapsed(std::string_view text) {
  check_text(text, "plain text is not UTF-8");
  check(text.empty() || (text.front() != ' ' && text.back() != ' '), "plain text has a space at an end",
        text);
  check(text.find("  ") == std::string_view::npos, "plain text has two spaces", text);
}

constexpr std::string_view content_types[] = {"",
                                              "application/rss+xml",
                                              "text/xml; charset=windows-1251",
                                              "application/xml; charset=utf-16",
                                              "application/feed+json; charset=iso-8859-1",
                                              "text/html; charset=shift_jis",
                                              "application/atom+xml; charset=gb18030",
                                              "text/xml; charset=x-unknown"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view type = content_types[data[0] % std::size(content_types)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  FeedProblem problem;
  const std::optional<std::string_view> content_type =
      type.empty() ? std::nullopt : std::optional<std::string_view>(type);
  const auto read = read_feed_document(body, content_type, "https://feeds.example/dir/feed.xml", problem);
  FeedProblem later_problem;
  auto later = read_feed_document(body, content_type, "https://feeds.example/dir/feed.xml", later_problem,
                                  EntryTexts::on_request);
  check(read.has_value() == later.has_value(), "read on request or not");
  if (later) {
    check(later->feed.items.size() == read->feed.items.size(), "entries read on request");
    for (std::size_t i = 0; i < later->feed.items.size(); ++i) {
      later->pending.complete(i, later->feed.items[i]);
      check(same(later->feed.items[i], read->feed.items[i]), "entry read on request",
            read->feed.items[i].url);
    }
  }
  if (read) {
    check_text(read->format, "format");
    check_text(read->feed.title, "feed title");
    const bool markup = read->format.starts_with("RSS") || read->format.starts_with("Atom");
    for (const FeedEntry& entry : read->feed.items) {
      for (const std::string* text : {&entry.id, &entry.url, &entry.title, &entry.summary,
                                      &entry.date_published, &entry.details.author, &entry.details.content})
        check_text(*text, "entry text");
      if (!markup) continue;
      check(!entry.title.empty(), "entry without title", entry.url);
      const auto link = url::parse(entry.url);
      check(link && (link->scheme() == "http" || link->scheme() == "https") && link->href() == entry.url,
            "entry link is not a serialized http(s) URL", entry.url);
      check_collapsed(entry.summary);
      check_collapsed(entry.details.content);
      if (entry.details.image)
        check(url::parse(*entry.details.image).has_value(), "image", *entry.details.image);
    }
  } else if (problem.kind == FeedProblem::Kind::unreadable) {
    check(problem.error.line >= 1 && problem.error.line <= size + 1, "report line",
          problem.error.description);
  } else {
    check(!problem.what.empty(), "not a feed without a reason");
  }
  const std::string text = feed::html_to_text(body);
  check_collapsed(text);
  const std::size_t limit = data[0] % 40;
  check(feed::scalar_count(feed::cut_at_word(text, limit)) <= limit, "cut past its limit", text);
  return 0;
}
