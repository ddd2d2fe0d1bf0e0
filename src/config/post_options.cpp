/*
 * Turns the template and filter strings of a feed into checked values while the JSON is being
 * read. parse_template cuts a text into literal and placeholder pieces in their order, and
 * parse_body_template adds the length limit. The ValueTraits readers hand any broken rule to the
 * JSON reader as its failure.
 */
#include "config/post_options.h"

#include <algorithm>

#include "text/case_fold.h"

namespace {

// Only the report uses this list; the accepted names come from json::EnumNames<Placeholder>, so a
// new placeholder belongs in both.
constexpr std::string_view placeholder_list =
    "`{title}`, `{url}`, `{summary}`, `{feed_title}`, `{author}` or `{published}`";

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx): `é`, the bytes C3 A9, counts
// once.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "12,345"
std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so the positions still to come stay valid: 1234567 becomes 1234,567 and
  // then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

bool PostTemplate::uses(Placeholder placeholder) const {
  return std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.value == placeholder; });
}

std::expected<PostTemplate, std::string> parse_template(std::string_view text) {
  PostTemplate parsed;
  parsed.source = std::string(text);
  std::string literal;
  // Ends the current run of literal text. An empty run adds no piece, so `{title}{url}` gives two.
  // A moved-from string has no specified content, hence the clear().
  const auto flush = [&] {
    if (literal.empty()) return;
    parsed.literal_characters += scalar_count(literal);
    parsed.pieces.push_back({std::move(literal), std::nullopt});
    literal.clear();
  };
  // The character (from 1) at byte `at`, for the reports.
  const auto character = [&](std::size_t at) { return std::to_string(scalar_count(text.substr(0, at)) + 1); };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '}') {
      // The `}` that closes a placeholder is consumed together with it below, so one met here is
      // either doubled or stray.
      if (at + 1 < text.size() && text[at + 1] == '}') {
        literal += '}';
        at += 2;
        continue;
      }
      return std::unexpected("a `}` without its `{` at character " + character(at) +
                             " of the template (a brace itself is written `{{` or `}}`)");
    }
    if (c != '{') {
      literal += c;
      ++at;
      continue;
    }
    // Tested before the placeholder, so `{{title}}` is the literal text `{title}`, and
    // `{{{title}}}` is the title's placeholder between braces.
    if (at + 1 < text.size() && text[at + 1] == '{') {
      literal += '{';
      at += 2;
      continue;
    }
    // Stopping at either brace makes `{title {url}` a report about the first `{`, not about an odd
    // name.
    const std::size_t close = text.find_first_of("{}", at + 1);
    if (close == std::string_view::npos || text[close] == '{')
      return std::unexpected(
          "a `{` without its `}` at character " + character(at) +
          " of the template (a placeholder is written `{title}`, a brace itself `{{` or `}}`)");
    const std::string_view name = text.substr(at + 1, close - at - 1);
    const auto& names = json::EnumNames<Placeholder>::names;
    // The position in `names` becomes the enum value below, so both must keep the same order. The
    // match is exact: `{Title}` is unknown.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
      return std::unexpected("unknown placeholder `{" + std::string(name) + "}`, expected " +
                             std::string(placeholder_list) + " (a brace itself is written `{{` or `}}`)");
    flush();
    parsed.pieces.push_back({{}, static_cast<Placeholder>(found - names.begin())});
    at = close + 1;
  }
  flush();
  return parsed;
}

std::expected<PostTemplate, std::string> parse_body_template(std::string_view text) {
  auto parsed = parse_template(text);
  // Only literal text counts, with `{{` as one character; what the placeholders will add is not
  // known yet.
  if (parsed && parsed->literal_characters > max_body_characters)
    return std::unexpected("a body template of " + with_thousands(parsed->literal_characters) +
                           " characters besides its placeholders; a post body holds at most " +
                           with_thousands(max_body_characters));
  return parsed;
}

bool json::ValueTraits<TitleTemplate>::read(json::Reader& r, TitleTemplate& out) {
  std::string text;
  if (!r.read_string(text)) return false;
  // parse_template accepts an empty text as a template without pieces, so a title needs its own
  // check.
  if (text.empty()) return r.fail("an empty title template; a post needs a title, e.g. `{title}`");
  auto parsed = parse_template(text);
  if (!parsed) return r.fail(std::move(parsed.error()));
  out.text = std::move(*parsed);
  return true;
}

bool json::ValueTraits<BodyTemplate>::read(json::Reader& r, BodyTemplate& out) {
  std::string text;
  if (!r.read_string(text)) return false;
  auto parsed = parse_body_template(text);
  if (!parsed) return r.fail(std::move(parsed.error()));
  out.text = std::move(*parsed);
  return true;
}

bool json::ValueTraits<FilterWord>::read(json::Reader& r, FilterWord& out) {
  if (!r.read_string(out.text)) return false;
  out.matching = text::matching_form(out.text);
  if (out.matching.empty())
    return r.fail("an empty filter word; a word or phrase needs a character besides white space");
  return true;
}
