/*
 * Turns the bytes of a fetched document, or text already decoded, into a ReadFeed, or says in a
 * FeedProblem why there is none. read_feed_document picks the encoding, cuts the byte order mark
 * and decodes; read_feed_text only cuts a mark. Both end in read_decoded, which goes by the first
 * character that is not white space: a brace or bracket leads to read_json, "<" to the HTML test
 * and then the XML reader, and anything else is refused. The document's kind is judged from its
 * text, while the Content-Type serves only to choose the encoding.
 */
#include "feed/document.h"

#include <algorithm>

#include "encoding/utf8.h"
#include "feed/internal/xml_feed.h"
#include "text/ascii.h"

namespace {

using encoding::Encoding;

// The encoding an XML declaration names, if the bytes begin with one:
// <?xml version="1.0" encoding="..."?>, read as ASCII.
std::optional<Encoding> declared_encoding(std::string_view bytes) {
  // The white space after "<?xml" keeps "<?xml-stylesheet" from passing as a declaration; the size
  // test comes first so that bytes[5] exists.
  if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" || !ascii::ascii_whitespace.contains(bytes[5]))
    return std::nullopt;
  // With no "?>" find gives npos and substr keeps all the bytes, so a declaration that is cut
  // short is still searched.
  const std::string_view declaration = bytes.substr(0, bytes.find("?>", 5));
  const auto name = declaration.find("encoding");
  if (name == std::string_view::npos) return std::nullopt;
  // 8 is the length of "encoding": `at` now stands just past the name, where XML allows white
  // space on either side of the "=".
  std::size_t at = name + 8;
  const auto skip_space = [&] {
    while (at < declaration.size() && ascii::ascii_whitespace.contains(declaration[at])) ++at;
  };
  skip_space();
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  skip_space();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::nullopt;
  // The value ends at the same kind of quote that opened it. `at` stays on the opening quote, so
  // the label of "utf-8" is close - at - 1 = 5 characters.
  const auto close = declaration.find(declaration[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const auto found = encoding::get_encoding(declaration.substr(at + 1, close - at - 1));
  // The declaration was read as ASCII: UTF-16 cannot be what it says.
  if (found == Encoding::utf_16le || found == Encoding::utf_16be) return Encoding::utf_8;
  return found;
}

bool is_json_feed_version(std::string_view version) {
  return version.starts_with("https://jsonfeed.org/version/") ||
         version.starts_with("http://jsonfeed.org/version/");
}

// "JSON Feed 1.1" for "https://jsonfeed.org/version/1.1" ("1" is 1.0).
std::string json_feed_format(std::string_view version) {
  std::string_view number = version.substr(version.find("/version/") + 9);
  if (number == "1") number = "1.0";
  // The number is the document's own text, so it is shown only as at most eight digits and dots;
  // "1.1-beta" gives plain "JSON Feed".
  const bool plain =
      !number.empty() && number.size() <= 8 &&
      std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return plain ? "JSON Feed " + std::string(number) : std::string("JSON Feed");
}

// The `version` of a JSON document: the member of an object, or the first
// element of the positional form, when it is a string. False with `error`
// set when the document is not well-formed JSON.
bool probe_version(std::string_view text, std::optional<std::string>& version, json::Error& error) {
  json::Reader r(text);
  const int open = r.skip_ws();
  bool ok = true;
  if (open == '{' || open == '[') {
    const char close = open == '{' ? '}' : ']';
    r.eat();
    for (bool first = true; ok; first = false) {
      const int c = r.next_element(close, first);
      if (c == close) break;
      if (c < 0) {
        ok = false;
        break;
      }
      // In the positional form only the first element can be the version; in an object the key
      // decides, below.
      bool wanted = first && open == '[';
      if (open == '{') {
        r.eat();
        std::string_view key;
        ok = r.parse_key(key);
        wanted = ok && key == "version";
        ok = ok && r.parse_colon();
      }
      if (!ok) break;
      // The first string version counts: a repeated one is skipped, as is one of another kind, and
      // the walk goes on so that the rest of the syntax is checked too.
      if (wanted && !version && r.skip_ws() == '"') {
        ok = r.read_string(version.emplace());
      } else {
        ok = r.skip_value();
      }
    }
    ok = ok && (open == '{' ? r.end_object() : r.end_array());
  } else {
    ok = r.skip_value();
  }
  ok = ok && r.end();
  if (!ok) error = r.error();
  return ok;
}

FeedProblem not_a_feed(std::string what) {
  FeedProblem problem;
  problem.kind = FeedProblem::Kind::not_a_feed;
  problem.what = std::move(what);
  return problem;
}

std::optional<ReadFeed> read_json(std::string_view text, std::string_view charset, std::string_view base_url,
                                  FeedProblem& problem) {
  ReadFeed read;
  json::Error error;
  // The full read comes first, so a good feed is parsed once; the probe below runs only to explain
  // a failure.
  if (read_json_feed_into(text, base_url, read.feed, error)) {
    if (!is_json_feed_version(read.feed.version)) {
      problem = not_a_feed("a JSON document that is not a JSON Feed");
      return std::nullopt;
    }
    read.format = json_feed_format(read.feed.version);
    read.charset = charset;
    return read;
  }
  std::optional<std::string> version;
  json::Error syntax;
  if (!probe_version(text, version, syntax)) {
    problem.kind = FeedProblem::Kind::unreadable;
    // The probe can meet the version before the broken spot. Then the document is known to be a
    // JSON Feed and the feed reader's error is given; otherwise the plain syntax error is.
    problem.error = version && is_json_feed_version(*version) ? error : syntax;
  } else if (version && is_json_feed_version(*version)) {
    problem.kind = FeedProblem::Kind::unreadable;
    problem.error = error;
  } else {
    problem = not_a_feed("a JSON document that is not a JSON Feed");
  }
  return std::nullopt;
}

// Whether markup that starts at `at` is an HTML page: after declarations,
// processing instructions and comments, <!DOCTYPE html ...> or <html>.
bool looks_like_html(std::string_view text) {
  // At most 64 of these are stepped over, so markup that opens with more is not taken for HTML
  // here and goes on to the XML reader.
  for (int skipped = 0; skipped < 64; ++skipped) {
    text = ascii::trim(text, ascii::ascii_whitespace);
    std::string_view close;
    if (text.starts_with("<?")) {
      close = "?>";
    } else if (text.starts_with("<!--")) {
      close = "-->";
    } else {
      break;
    }
    const auto end = text.find(close);
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + close.size());
  }
  const auto starts = [&](std::string_view prefix) {
    return text.size() >= prefix.size() && ascii::iequals(text.substr(0, prefix.size()), prefix);
  };
  if (starts("<!doctype html")) return true;
  // The name must end after "<html": "<html>" and "<html lang" match, "<htmlx" does not. The size
  // test guards text[5].
  return starts("<html") && (text.size() == 5 || text[5] == '>' || ascii::ascii_whitespace.contains(text[5]));
}

// Whether an early part of a document that is no well-formed XML holds the
// tags an HTML page begins with.
bool holds_html_tags(std::string_view text) {
  // Only the first 4096 bytes are copied and lowered, which bounds the work on a large document.
  const std::string lowered = ascii::lowered(text.substr(0, 4096));
  return lowered.find("<html") != std::string::npos || lowered.find("<head") != std::string::npos ||
         lowered.find("<body") != std::string::npos;
}

// Reads decoded text (UTF-8, no byte order mark) as whatever feed it is.
std::optional<ReadFeed> read_decoded(std::string_view text, std::string_view charset,
                                     std::string_view base_url, FeedProblem& problem, EntryTexts texts) {
  // Used only to tell the kind: the readers get the whole `text`, so the lines and columns of
  // their errors count from its real start.
  const std::string_view rest = ascii::trim(text, ascii::ascii_whitespace);
  if (rest.empty()) {
    problem = not_a_feed("an empty document");
    return std::nullopt;
  }
  if (rest.front() == '{' || rest.front() == '[') return read_json(text, charset, base_url, problem);
  if (rest.front() != '<') {
    problem = not_a_feed("a document that is neither JSON nor XML");
    return std::nullopt;
  }
  if (looks_like_html(rest)) {
    problem = not_a_feed("an HTML document");
    return std::nullopt;
  }
  auto read = feed::read_xml_feed(text, base_url, problem, texts);
  if (!read) {
    // Tag soup such as "<p>" before "<body>" passes looks_like_html but fails as XML; naming it
    // HTML says more than a syntax error. A not_a_feed from the XML reader stands.
    if (problem.kind == FeedProblem::Kind::unreadable && holds_html_tags(rest))
      problem = not_a_feed("an HTML document");
    return std::nullopt;
  }
  read->charset = charset;
  return read;
}

}  // namespace

DocumentEncoding document_encoding(std::string_view bytes, std::optional<std::string_view> content_type) {
  // The mark outranks every label. It is EF BB BF in UTF-8, hence 3, and two bytes in UTF-16.
  if (const auto bom = encoding::bom_sniff(bytes)) return {*bom, *bom == Encoding::utf_8 ? 3u : 2u};
  if (const auto label = encoding::charset_parameter(content_type)) {
    if (const auto named = encoding::get_encoding(*label)) return {*named, 0};
  }
  // "<?" in UTF-16 without a byte order mark (XML 1.0 appendix F.1).
  if (bytes.starts_with(std::string_view("\x3C\x00\x3F\x00", 4))) return {Encoding::utf_16le, 0};
  // The length is given because the literal holds zero bytes: without it the view would end at the
  // first one, be empty and match every document.
  if (bytes.starts_with(std::string_view("\x00\x3C\x00\x3F", 4))) return {Encoding::utf_16be, 0};
  if (const auto declared = declared_encoding(bytes)) return {*declared, 0};
  return {Encoding::utf_8, 0};
}

std::optional<ReadFeed> read_feed_document(std::string_view bytes,
                                           std::optional<std::string_view> content_type,
                                           std::string_view base_url, FeedProblem& problem,
                                           EntryTexts texts) {
  const DocumentEncoding found = document_encoding(bytes, content_type);
  // The name of the encoding used, not the label the document gave, since several labels can stand
  // for one encoding.
  const std::string charset = ascii::lowered(encoding::name(found.encoding));
  const std::string_view body = bytes.substr(found.bom_length);
  // Valid UTF-8 decodes to itself: read in place.
  if (found.encoding == Encoding::utf_8 && encoding::is_valid_utf8(body))
    return read_decoded(body, charset, base_url, problem, texts);
  // The decoded text is a temporary that ends with this statement, so the result must not keep
  // views into it.
  return read_decoded(encoding::decode(body, found.encoding), charset, base_url, problem, texts);
}

std::optional<ReadFeed> read_feed_text(std::string_view text, std::string_view charset,
                                       std::string_view base_url, FeedProblem& problem, EntryTexts texts) {
  // A mark left in place is not white space, and read_decoded would refuse the document as neither
  // JSON nor XML.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return read_decoded(text, charset, base_url, problem, texts);
}
