#include "feed/plain_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "encoding/decode.h"
#include "encoding/utf8.h"
#include "feed/internal/html_entities.h"
#include "text/ascii.h"

namespace feed {

namespace {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Collects text, making every run of white space and control characters one
// space, with none at either end.
class TextOut {
 public:
  // Appends UTF-8 bytes.
  void text(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c > 0x20 && c < 0x7F) {
        // A run of visible ASCII, copied at once.
        std::size_t j = i + 1;
        while (j<n&& static_cast<unsigned char>(bytes[j])> 0x20 &&
               static_cast<unsigned char>(bytes[j]) < 0x7F)
          ++j;
        put(bytes.substr(i, j - i));
        i = j;
        continue;
      }
      if (c < 0x80) {  // a control character or a space
        gap();
        ++i;
        continue;
      }
      const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      const std::string_view sequence = bytes.substr(i, std::min(length, n - i));
      if (is_white_space_sequence(sequence)) {
        gap();
      } else {
        put(sequence);
      }
      i += sequence.size();
    }
  }

  void scalar(char32_t c) {
    char bytes[4];
    text(std::string_view(bytes, static_cast<std::size_t>(encoding::write_utf8(bytes, c) - bytes)));
  }

  // A break between words (a block boundary): a space unless at either end.
  void gap() {
    if (!out_.empty()) space_ = true;
  }

  // The text, valid UTF-8 (a malformed sequence becomes U+FFFD).
  std::string take() {
    if (!encoding::is_valid_utf8(out_))
      return collapse_white_space(encoding::decode(out_, encoding::Encoding::utf_8));
    return std::move(out_);
  }

 private:
  void put(std::string_view visible) {
    if (space_) {
      out_ += ' ';
      space_ = false;
    }
    out_ += visible;
  }

  // Unicode White_Space beyond ASCII, and the C1 controls (U+0080-U+009F).
  static bool is_white_space_sequence(std::string_view s) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    switch (b(0)) {
      case 0xC2:  // U+0080-U+009F, U+00A0
        return b(1) <= 0xA0;
      case 0xE1:  // U+1680
        return b(1) == 0x9A && b(2) == 0x80;
      case 0xE2:  // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
        return (b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) ||
               (b(1) == 0x81 && b(2) == 0x9F);
      case 0xE3:  // U+3000
        return b(1) == 0x80 && b(2) == 0x80;
      default:
        return false;
    }
  }

  std::string out_;
  bool space_ = false;
};

// ---- Character references
// https://html.spec.whatwg.org/multipage/parsing.html#character-reference-state

std::string_view named_reference(std::string_view name) {
  const auto& rows = html_entities::rows;
  const auto* row =
      std::lower_bound(std::begin(rows), std::end(rows), name,
                       [](const html_entities::Row& r, std::string_view n) { return r.name < n; });
  return row != std::end(rows) && row->name == name ? row->value : std::string_view{};
}

// What a numeric reference of `value` stands for: the numeric character
// reference end state's replacements.
char32_t numeric_reference(std::uint32_t value) {
  // The C1 controls that windows-1252 gives characters to.
  static constexpr std::array<char32_t, 32> c1 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return c1[value - 0x80];
  return value;
}

// Decodes the character reference at text[i] ('&') into `out`; returns the
// offset after it, or i + 1 with a plain "&" when none starts there.
std::size_t decode_reference(std::string_view text, std::size_t i, TextOut& out) {
  const std::size_t n = text.size();
  std::size_t j = i + 1;
  if (j < n && text[j] == '#') {
    ++j;
    const bool hex = j < n && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    std::uint32_t value = 0;
    for (; j < n; ++j) {
      const int d = hex ? ascii::hex_value(text[j]) : (text[j] >= '0' && text[j] <= '9' ? text[j] - '0' : -1);
      if (d < 0) break;
      // Saturates above the last code point: still out of range.
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    }
    if (j == digits) {  // "&#" or "&#x" without digits is text
      out.text(text.substr(i, j - i));
      return j;
    }
    if (j < n && text[j] == ';') ++j;
    out.scalar(numeric_reference(value));
    return j;
  }
  std::size_t end = j;
  while (end < n && end - j < html_entities::longest_name && is_ascii_alphanumeric(text[end])) ++end;
  const std::string_view run = text.substr(j, end - j);
  if (run.empty()) {
    out.text("&");
    return j;
  }
  if (end < n && text[end] == ';') {
    const std::string_view value = named_reference(text.substr(j, run.size() + 1));
    if (!value.empty()) {
      out.text(value);
      return end + 1;
    }
  }
  // The legacy names, which need no ";": the longest that starts the run.
  for (std::size_t length = std::min<std::size_t>(run.size(), 6); length >= 2; --length) {
    const std::string_view value = named_reference(run.substr(0, length));
    if (!value.empty()) {
      out.text(value);
      return j + length;
    }
  }
  out.text("&");
  return j;
}

// ---- Tags

// Elements that begin a block of their own: their tags separate words.
constexpr std::array<std::string_view, 43> block_elements = {
    "address", "article", "aside", "blockquote", "br",       "caption",    "center",  "dd",     "details",
    "dialog",  "div",     "dl",    "dt",         "fieldset", "figcaption", "figure",  "footer", "form",
    "h1",      "h2",      "h3",    "h4",         "h5",       "h6",         "header",  "hr",     "li",
    "main",    "nav",     "ol",    "p",          "pre",      "section",    "summary", "table",  "tbody",
    "td",      "tfoot",   "th",    "thead",      "tr",       "ul",         "video"};

bool is_block(std::string_view name) { return is_block_element(name); }

// The offset after the '>' that ends the tag whose name ends at `i`, quoted
// attribute values skipped; n when the text ends first.
std::size_t tag_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  while (i < n && text[i] != '>') {
    if (text[i] == '"' || text[i] == '\'') {
      const std::size_t close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return n;
      i = close;
    }
    ++i;
  }
  return i < n ? i + 1 : n;
}

// The lower-case name of the tag that starts at `i`, and where it ends.
std::string_view tag_name(std::string_view text, std::size_t& i, std::array<char, 16>& buffer) {
  std::size_t length = 0;
  bool too_long = false;
  while (i < text.size() && text[i] != '>' && text[i] != '/' && !ascii::c_space.contains(text[i])) {
    if (length < buffer.size()) {
      buffer[length++] = ascii::to_lower(text[i]);
    } else {
      too_long = true;
    }
    ++i;
  }
  return too_long ? std::string_view{} : std::string_view(buffer.data(), length);
}

// Where "</name" (any case) starts after `from`, or n.
std::size_t find_end_tag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
    if (text.size() - at - 2 >= name.size() && ascii::iequals(text.substr(at + 2, name.size()), name))
      return at;
  }
  return text.size();
}

}  // namespace

bool is_block_element(std::string_view name) {
  return std::find(block_elements.begin(), block_elements.end(), name) != block_elements.end();
}

std::string collapse_white_space(std::string_view text) {
  TextOut out;
  out.text(text);
  return out.take();
}

// The tokenizer's data state, reduced to what shows: text, character
// references and the boundaries of tags; comments and bogus comments are
// dropped. https://html.spec.whatwg.org/multipage/parsing.html#data-state
std::string html_to_text(std::string_view html) {
  TextOut out;
  const std::size_t n = html.size();
  std::size_t i = 0;
  std::array<char, 16> name_buffer{};
  while (i < n) {
    const std::size_t special = html.find_first_of("<&", i);
    if (special == std::string_view::npos) {
      out.text(html.substr(i));
      break;
    }
    if (special > i) out.text(html.substr(i, special - i));
    i = special;
    if (html[i] == '&') {
      i = decode_reference(html, i, out);
      continue;
    }
    const char next = i + 1 < n ? html[i + 1] : '\0';
    if (is_ascii_alpha(next)) {  // a start tag
      std::size_t at = i + 1;
      const std::string_view name = tag_name(html, at, name_buffer);
      const std::size_t end = tag_end(html, at);
      const bool self_closing = end >= 2 && end <= n && html[end - 1] == '>' && html[end - 2] == '/';
      if (is_block(name)) out.gap();
      i = end;
      if (!self_closing && (name == "script" || name == "style")) i = find_end_tag(html, i, name);
    } else if (next == '/' && i + 2 < n && is_ascii_alpha(html[i + 2])) {  // an end tag
      std::size_t at = i + 2;
      if (is_block(tag_name(html, at, name_buffer))) out.gap();
      i = tag_end(html, at);
    } else if (next == '!' && html.substr(i, 4) == "<!--") {  // a comment, "<!-->" and "<!--->" included
      if (html.substr(i + 4, 1) == ">") {
        i += 5;
      } else if (html.substr(i + 4, 2) == "->") {
        i += 6;
      } else {
        const std::size_t close = html.find("-->", i + 4);
        i = close == std::string_view::npos ? n : close + 3;
      }
    } else if (next == '!' || next == '?' || next == '/') {  // a bogus comment, "</>" included
      const std::size_t close = html.find('>', i + 2);
      i = close == std::string_view::npos ? n : close + 1;
    } else {
      out.text("<");
      ++i;
    }
  }
  return out.take();
}

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string cut_at_word(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  if (scalar_count(text) <= limit) return std::string(text);
  // The end of the first limit - 1 scalar values, leaving room for "…".
  std::size_t end = 0;
  for (std::size_t kept = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && kept++ == limit - 1) break;
  }
  std::size_t cut = end;
  if (text[end] != ' ') {
    const std::size_t space = text.rfind(' ', end);
    if (space != std::string_view::npos && space > 0) cut = space;
  }
  std::string out(ascii::trim(text.substr(0, cut), " "));
  out += "\xE2\x80\xA6";  // …
  return out;
}

std::string fallback_title(std::string_view text, std::string_view link) {
  if (scalar_count(text) < 3) return std::string(link);
  return cut_at_word(text, fallback_title_limit);
}

}  // namespace feed
