#pragma once
// Feeds as publishers write them: JSON Feed 1.0 and 1.1, RSS 0.9x and 2.0,
// RSS 1.0 (RDF), Atom 1.0 and 0.3, told apart by what the document holds
// (never by its Content-Type alone) and read into the feed check's records.
// XML is read without its document type declaration: no entity is ever
// expanded, nothing outside the document is read, and no walk of the tree is
// recursive. Compiles with clang 14 (the fuzz targets) apart from the
// std::expected forms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#if defined(__cpp_lib_expected)
#include <expected>
#endif

#include "encoding/decode.h"
#include "feed/feed.h"
#include "json/reader.h"

namespace feed {
struct XmlReading;  // an RSS or Atom document's tree, kept to read the rest of its entries from
}

// Which texts a reading gives each entry.
enum class EntryTexts : std::uint8_t {
  all,  // every member and detail
  // RSS and Atom: an entry's url, title and tags (what the filters and the
  // post history read); its id, date, summary and the rest of its details
  // when ReadFeed::pending completes it, but at once for an entry without a
  // title, whose title comes from them. JSON Feed: every one.
  on_request,
};

// The texts an EntryTexts::on_request reading has left for later, and what
// they are read from; empty for any other reading.
class PendingTexts {
 public:
  PendingTexts() = default;
  explicit PendingTexts(std::shared_ptr<feed::XmlReading> reading) : reading_(std::move(reading)) {}

  // Reads entry `index` of the reading's items whole into `entry`, as
  // EntryTexts::all reads it; nothing when nothing is pending.
  void complete(std::size_t index, FeedEntry& entry);
  [[nodiscard]] bool empty() const { return reading_ == nullptr; }

 private:
  std::shared_ptr<feed::XmlReading> reading_;
};

// A document read as a feed.
struct ReadFeed {
  std::string format;   // "JSON Feed 1.1", "RSS 2.0", "RSS 1.0", "Atom 1.0", ...
  std::string charset;  // the encoding the bytes were read with, in lower case ("utf-8", "windows-1251")
  // RSS and Atom: the feed's title and each entry's title and texts as plain
  // text; only entries with a web link, in document order, each link
  // absolute (resolved, serialized). JSON Feed: as read_json_feed reads it.
  FeedData feed;
  PendingTexts pending;  // what EntryTexts::on_request left of the entries' texts
};

// Why a document gave no feed.
struct FeedProblem {
  enum class Kind : std::uint8_t {
    unreadable,  // not well-formed (JSON or XML), or a JSON Feed that does not read
    not_a_feed,  // a document of another kind
  };
  Kind kind = Kind::unreadable;
  json::Error error;  // unreadable: the description, line and column
  std::string what;   // not_a_feed: what it is instead, e.g. "an HTML document"
};

// The encoding of a feed's bytes, by the XML rules (RFC 7303 section 3 with
// XML 1.0 appendix F): a byte order mark first, then the Content-Type's
// charset, then the encoding of the XML declaration (read where the bytes
// begin with "<?xml", or "<?xml" in UTF-16 without a byte order mark), else
// UTF-8. Labels are the WHATWG Encoding Standard's; an unknown one is passed
// over, and a declaration of UTF-16 in bytes that read as ASCII means UTF-8.
struct DocumentEncoding {
  encoding::Encoding encoding = encoding::Encoding::utf_8;
  std::size_t bom_length = 0;  // bytes of the byte order mark, dropped before decoding
};
[[nodiscard]] DocumentEncoding document_encoding(std::string_view bytes,
                                                 std::optional<std::string_view> content_type);

// The most elements (counted by their "<") an XML document may have: its
// tree takes about 64 bytes per node.
inline constexpr std::size_t max_xml_markup = 4'000'000;

// Reads a feed's bytes as they came (`content_type` of the answer, if any;
// `base_url`, the URL the feed was fetched from after redirects, resolves
// relative links): decoded by document_encoding, then read as whatever
// feed the document is, each entry with `texts`. On failure returns nullopt
// and sets `problem`.
[[nodiscard]] std::optional<ReadFeed> read_feed_document(std::string_view bytes,
                                                         std::optional<std::string_view> content_type,
                                                         std::string_view base_url, FeedProblem& problem,
                                                         EntryTexts texts = EntryTexts::all);

// The same for a document already decoded to UTF-8 (`charset` names how).
[[nodiscard]] std::optional<ReadFeed> read_feed_text(std::string_view text, std::string_view charset,
                                                     std::string_view base_url, FeedProblem& problem,
                                                     EntryTexts texts = EntryTexts::all);

#if defined(__cpp_lib_expected)
[[nodiscard]] inline std::expected<ReadFeed, FeedProblem> read_feed_document(
    std::string_view bytes, std::optional<std::string_view> content_type, std::string_view base_url,
    EntryTexts texts = EntryTexts::all) {
  FeedProblem problem;
  auto read = read_feed_document(bytes, content_type, base_url, problem, texts);
  if (!read) return std::unexpected(std::move(problem));
  return std::move(*read);
}
[[nodiscard]] inline std::expected<ReadFeed, FeedProblem> read_feed_text(std::string_view text,
                                                                         std::string_view charset,
                                                                         std::string_view base_url,
                                                                         EntryTexts texts = EntryTexts::all) {
  FeedProblem problem;
  auto read = read_feed_text(text, charset, base_url, problem, texts);
  if (!read) return std::unexpected(std::move(problem));
  return std::move(*read);
}
#endif
