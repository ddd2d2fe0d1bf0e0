#include "feed/plain_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "encoding/decode.h"
#include "encoding/utf8.h"
#include "feed/internal/html_entities.h"
#include "feed/internal/text_scan.h"
#include "text/ascii.h"

namespace feed {

namespace {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Writes text into a buffer that has room for it (see room()), making every
// run of white space and control characters one space, with none at either
// end; a malformed UTF-8 sequence becomes U+FFFD. The space goes in where its
// run begins (not at the start, never twice), and size() leaves out one at
// the end.
class TextOut {
 public:
  explicit TextOut(char* buffer) : begin_(buffer), at_(buffer) {}

  // Appends bytes up to the first markup byte ('<' or '&' in HTML), or all
  // of them; returns where it stopped. Inside the loops that call it for
  // every stretch of text between two pieces of markup.
  [[gnu::always_inline]] const char* text(const char* p, const char* end, scan::Mode mode) {
    while ((p = copy(p, end, mode)) < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x80) {
        if (c > 0x20 && c != 0x7F) return p;  // markup
        gap();                                // white space, a control character, a space after a space
        ++p;
        continue;
      }
      const std::size_t length = sequence_length(p, end);
      if (length == 0) {
        put("\xEF\xBF\xBD", 3);
        ++p;
      } else if (is_white_sequence(p)) {
        gap();
        p += length;
      } else {
        put(p, length);
        p += length;
      }
    }
    return p;
  }

  // Appends `bytes` (valid UTF-8 when `valid_utf8`).
  [[gnu::noinline]] void text(std::string_view bytes, bool valid_utf8 = false) {
    text(bytes.data(), bytes.data() + bytes.size(), scan::Mode{false, valid_utf8});
  }

  // Appends a visible ASCII character.
  void visible(char c) { *at_++ = c; }

  void scalar(char32_t c) {
    char bytes[4];
    text(std::string_view(bytes, static_cast<std::size_t>(encoding::write_utf8(bytes, c) - bytes)));
  }

  // A break between words (a block boundary): a space unless at either end.
  void gap() {
    if (at_ != begin_ && at_[-1] != ' ') *at_++ = ' ';
  }

  // The length of the text written.
  [[nodiscard]] std::size_t size() const {
    const auto written = static_cast<std::size_t>(at_ - begin_);
    return written != 0 && at_[-1] == ' ' ? written - 1 : written;
  }

  // The room a text written from `bytes` input bytes may take: as much in
  // valid UTF-8 but for the named references longer than their names (at
  // most 6 bytes for "&nGt;"), three times as much where every byte may be
  // malformed; and 16 more, as the copy writes 16 bytes at a time.
  static std::size_t room(std::size_t bytes, bool valid_utf8) {
    return (valid_utf8 ? bytes + bytes / 4 : 3 * bytes) + 32;
  }

 private:
  void put(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) *at_++ = bytes[i];
  }

  // Copies the bytes from p that need no look (scan.h), up to `end`; returns
  // where it stopped.
  const char* copy(const char* p, const char* end, scan::Mode mode) {
    bool after_space = at_ == begin_ || at_[-1] == ' ';
#if defined(__SSE2__)
    for (;;) {
      const auto left = static_cast<std::size_t>(end - p);
      __m128i block;
      unsigned stop;
      if (left >= 16) {
        block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        stop = scan::stops_sse2(block, mode, after_space);
      } else {
        if (left == 0) return p;
        // The last bytes, through a block of their own.
        alignas(16) char last[16] = {};
        std::memcpy(last, p, left);
        block = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
        stop = scan::stops_sse2(block, mode, after_space) | (0xFFFFu << left);
      }
      // Written whole, kept up to the first byte that stops.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at_), block);
      if (stop != 0) {
        const auto kept = static_cast<unsigned>(__builtin_ctz(stop));
        at_ += kept;
        return p + kept;
      }
      p += 16;
      at_ += 16;
      after_space = p[-1] == ' ';
    }
#else
    for (; p < end && !scan::stops(*p, mode) && !(*p == ' ' && after_space); ++p) {
      after_space = *p == ' ';
      *at_++ = *p;
    }
    return p;
#endif
  }

  static unsigned byte_at(const char* p, const char* end, std::size_t k) {
    return p + k < end ? static_cast<unsigned char>(p[k]) : 0u;
  }

  // The length of the well-formed multi-byte sequence at p, 0 when it is
  // malformed (by the Unicode Standard's table 3-7).
  static std::size_t sequence_length(const char* p, const char* end) {
    const unsigned lead = byte_at(p, end, 0);
    const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
      const unsigned b = byte_at(p, end, k);
      return b >= low && b <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
      return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
      return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
  }

  // Unicode White_Space beyond ASCII, and the C1 controls (U+0080-U+009F),
  // at p (a well-formed sequence).
  static bool is_white_sequence(const char* p) {
    const auto lead = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]);
    const auto b2 = lead >= 0xE0 ? static_cast<unsigned char>(p[2]) : 0u;
    return (lead == 0xC2 && b1 <= 0xA0) ||                // U+0080-U+009F, U+00A0
           (lead == 0xE1 && b1 == 0x9A && b2 == 0x80) ||  // U+1680
           (lead == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
           (lead == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||  // U+205F
           (lead == 0xE3 && b1 == 0x80 && b2 == 0x80);    // U+3000
  }

  char* begin_;
  char* at_;
};

// ---- Character references
// https://html.spec.whatwg.org/multipage/parsing.html#character-reference-state

// Where the names that start with each byte begin in the sorted table, so
// that a lookup searches a few dozen rows, not all 2,231.
constexpr auto first_letter_starts = [] {
  std::array<std::uint16_t, 257> starts{};
  const auto& rows = html_entities::rows;
  std::size_t row = 0;
  for (std::size_t c = 0; c < 256; ++c) {
    starts[c] = static_cast<std::uint16_t>(row);
    while (row < std::size(rows) && static_cast<unsigned char>(rows[row].name[0]) == c) ++row;
  }
  starts[256] = static_cast<std::uint16_t>(row);
  return starts;
}();

std::string_view named_reference(std::string_view name) {
  // The references most texts use, before the search.
  if (name == "amp;") return "&";
  if (name == "lt;") return "<";
  if (name == "gt;") return ">";
  if (name == "quot;") return "\"";
  if (name == "nbsp;") return "\xC2\xA0";
  const auto first = static_cast<unsigned char>(name[0]);
  const auto* begin = std::begin(html_entities::rows) + first_letter_starts[first];
  const auto* end = std::begin(html_entities::rows) + first_letter_starts[first + 1];
  const auto* row = std::lower_bound(
      begin, end, name, [](const html_entities::Row& r, std::string_view n) { return r.name < n; });
  return row != end && row->name == name ? row->value : std::string_view{};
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
    if (value.size() == 1 && value[0] > 0x20 && value[0] != 0x7F) {  // "&amp;", "&lt;", "&quot;" ...
      out.visible(value[0]);
      return end + 1;
    }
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
  const auto ends_name = [](char c) { return c == '>' || c == '/' || c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && !ends_name(text[i])) {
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
  // Most tags are short inline ones (a, b, i, em, span, strong): the first
  // letter sends each name to the few it may be, compared inline.
  const auto any_of = [&](std::initializer_list<std::string_view> names) {
    for (const std::string_view candidate : names)
      if (name == candidate) return true;
    return false;
  };
  if (name.empty()) return false;
  switch (name[0]) {
    case 'a':
      return any_of({"address", "article", "aside"});
    case 'b':
      return any_of({"br", "blockquote"});
    case 'c':
      return any_of({"caption", "center"});
    case 'd':
      return any_of({"dd", "details", "dialog", "div", "dl", "dt"});
    case 'f':
      return any_of({"fieldset", "figcaption", "figure", "footer", "form"});
    case 'h':
      return (name.size() == 2 && ((name[1] >= '1' && name[1] <= '6') || name[1] == 'r')) || name == "header";
    case 'l':
      return name == "li";
    case 'm':
      return name == "main";
    case 'n':
      return name == "nav";
    case 'o':
      return name == "ol";
    case 'p':
      return name.size() == 1 || name == "pre";
    case 's':
      return any_of({"section", "summary"});
    case 't':
      return any_of({"table", "tbody", "td", "tfoot", "th", "thead", "tr"});
    case 'u':
      return name == "ul";
    case 'v':
      return name == "video";
    default:
      return false;
  }
}

std::string collapse_white_space(std::string_view text) {
  return collapse_white_space(text, encoding::is_valid_utf8(text));
}

namespace {

// The text that `write` (char* buffer -> the length written) writes into a
// buffer of `room` bytes: a short one through the stack, so that a string of
// up to 15 bytes needs no allocation.
template <class Write>
std::string written(std::size_t room, Write write) {
  if (room <= 256) {
    char buffer[256];
    return std::string(buffer, write(buffer));
  }
  std::string out;
  out.resize_and_overwrite(room, [&](char* buffer, std::size_t) { return write(buffer); });
  return out;
}

}  // namespace

std::string collapse_white_space(std::string_view text, bool valid_utf8) {
  return written(TextOut::room(text.size(), valid_utf8), [&](char* buffer) {
    TextOut out(buffer);
    out.text(text.data(), text.data() + text.size(), scan::Mode{false, valid_utf8});
    return out.size();
  });
}

// The tokenizer's data state, reduced to what shows: text, character
// references and the boundaries of tags; comments and bogus comments are
// dropped. https://html.spec.whatwg.org/multipage/parsing.html#data-state
std::string html_to_text(std::string_view html) { return html_to_text(html, encoding::is_valid_utf8(html)); }

std::string html_to_text(std::string_view html, bool valid_utf8) {
  return written(TextOut::room(html.size(), valid_utf8), [&](char* buffer) {
    TextOut out(buffer);
    const scan::Mode mode{true, valid_utf8};
    const char* const begin = html.data();
    const char* const end = begin + html.size();
    const std::size_t n = html.size();
    std::array<char, 16> name_buffer{};
    for (const char* p = begin; (p = out.text(p, end, mode)) < end;) {
      auto i = static_cast<std::size_t>(p - begin);
      if (html[i] == '&') {
        i = decode_reference(html, i, out);
      } else {
        const char next = i + 1 < n ? html[i + 1] : '\0';
        if (is_ascii_alpha(next)) {  // a start tag
          std::size_t at = i + 1;
          const std::string_view name = tag_name(html, at, name_buffer);
          const std::size_t tag_end_at = tag_end(html, at);
          const bool self_closing =
              tag_end_at >= 2 && html[tag_end_at - 1] == '>' && html[tag_end_at - 2] == '/';
          if (is_block(name)) out.gap();
          i = tag_end_at;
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
      p = begin + std::min(i, n);
    }
    return out.size();
  });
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
