#pragma once
// The optional members of a feed that shape its posts beyond the entry: the
// title and body templates and the filter words, read and checked with
// config.json. What they do to a post is the driver's (post_composition.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

// A value of the entry that a template takes.
enum class Placeholder : std::uint8_t { title, url, summary, feed_title, author, published };

template <>
struct json::EnumNames<Placeholder> {
  static constexpr std::array<std::string_view, 6> names{"title",      "url",    "summary",
                                                         "feed_title", "author", "published"};
};

// A template of a post's title or body: text with placeholders written
// "{title}", "{url}", "{summary}", "{feed_title}", "{author}" and
// "{published}"; "{{" and "}}" stand for the braces themselves.
struct PostTemplate {
  // Literal text, or a placeholder (then `text` is empty).
  struct Piece {
    std::string text;
    std::optional<Placeholder> value;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  std::string source;  // as written
  std::vector<Piece> pieces;
  std::size_t literal_characters = 0;  // Unicode scalar values of the literal text

  [[nodiscard]] bool uses(Placeholder placeholder) const;
  friend bool operator==(const PostTemplate&, const PostTemplate&) = default;
};

// The most characters (Unicode scalar values) of a post body, Lemmy's limit.
inline constexpr std::size_t max_body_characters = 50'000;

// `text` as a template, or the rule it breaks: a placeholder of another name,
// a "{" without its "}" or a "}" without its "{".
[[nodiscard]] std::expected<PostTemplate, std::string> parse_template(std::string_view text);

// The body template, which may not hold more than max_body_characters of its
// own text. "" makes posts without a body.
[[nodiscard]] std::expected<PostTemplate, std::string> parse_body_template(std::string_view text);

// The template of a feed's `title` (not empty).
struct TitleTemplate {
  PostTemplate text;
  friend bool operator==(const TitleTemplate&, const TitleTemplate&) = default;
};
// The template of a feed's `body`.
struct BodyTemplate {
  PostTemplate text;
  friend bool operator==(const BodyTemplate&, const BodyTemplate&) = default;
};

// A word or phrase of a feed's `include` or `exclude`, and the form it is
// matched in (text::matching_form): not empty, and not white space alone.
struct FilterWord {
  std::string text;
  std::string matching;
  friend bool operator==(const FilterWord&, const FilterWord&) = default;
};

template <>
struct json::ValueTraits<TitleTemplate> {
  static bool read(json::Reader& r, TitleTemplate& out);
  static void write(json::Writer& w, const TitleTemplate& value) { w.string(value.text.source); }
};
template <>
struct json::ValueTraits<BodyTemplate> {
  static bool read(json::Reader& r, BodyTemplate& out);
  static void write(json::Writer& w, const BodyTemplate& value) { w.string(value.text.source); }
};
template <>
struct json::ValueTraits<FilterWord> {
  static bool read(json::Reader& r, FilterWord& out);
  static void write(json::Writer& w, const FilterWord& value) { w.string(value.text); }
};
