#pragma once
// Plain text from what feeds carry: markup dropped, character references
// decoded, white space runs made one space. Titles and summaries of every
// format end up this way. Compiles with clang 14 (the fuzz targets).
#include <cstddef>
#include <string>
#include <string_view>

namespace feed {

// `text` (UTF-8) with each run of white space (Unicode White_Space) and of
// control characters made one space, and none at either end.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

// The same for text the caller knows to be valid UTF-8 when `valid_utf8`.
[[nodiscard]] std::string collapse_white_space(std::string_view text, bool valid_utf8);

// The text an HTML fragment shows (UTF-8 in, UTF-8 out): tags and comments
// dropped, the contents of script and style elements too, a space where a
// block (p, br, li, ...) begins or ends, character references decoded by
// the HTML Standard's rules (the full list of named references, legacy names
// without ";", numeric references with their replacements), then white
// space collapsed. A "<" that starts no tag is text. No recursion: any depth
// of nesting costs one pass.
[[nodiscard]] std::string html_to_text(std::string_view html);

// The same for a fragment the caller knows to be valid UTF-8 when
// `valid_utf8` (it is not checked again).
[[nodiscard]] std::string html_to_text(std::string_view html, bool valid_utf8);

// Whether an HTML element of this (lower-case) name begins a block of its
// own, so that its tags separate words.
[[nodiscard]] bool is_block_element(std::string_view name);

// The number of Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::size_t scalar_count(std::string_view text);

// `text` (collapsed) if it has at most `limit` scalar values; else its
// longest start that ends at a word (before a space) and leaves room for
// "…", then "…"; a first word longer than that is cut inside. The result has
// at most `limit` scalar values.
[[nodiscard]] std::string cut_at_word(std::string_view text, std::size_t limit);

// The longest title an entry without one takes from its text.
inline constexpr std::size_t fallback_title_limit = 200;

// The title of an entry that has none: `text` (plain, collapsed) cut at a
// word within fallback_title_limit characters, or `link` when the text has
// fewer than 3 characters (Lemmy takes no shorter title).
[[nodiscard]] std::string fallback_title(std::string_view text, std::string_view link);

}  // namespace feed
