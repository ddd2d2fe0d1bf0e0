#include "lemmy/title.h"

#include <algorithm>
#include <vector>

namespace lemmy {

namespace {

// The length of the UTF-8 sequence that `lead` starts (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t scalar_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
             (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Unicode's White_Space, what Lemmy's trim removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t trimmed_length(std::string_view title) {
  std::size_t count = 0, trailing = 0;
  bool started = false;
  for (std::size_t at = 0; at < title.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(title[at]));
    const bool white = is_white_space(scalar_at(title, at, length));
    if (!white) started = true;
    if (started) {
      ++count;
      trailing = white ? trailing + 1 : 0;
    }
    at += length;
  }
  return count - trailing;
}

std::string fit_title(std::string_view title) {
  std::string fitted(title);
  std::replace(fitted.begin(), fitted.end(), '\n', ' ');
  // The trimmed title's bounds and its length in scalar values.
  std::size_t begin = fitted.size(), end = 0, count = 0, cut = std::string::npos;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < fitted.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(fitted[at]));
    if (!is_white_space(scalar_at(fitted, at, length))) {
      if (begin == fitted.size()) begin = at;
      end = at + length;
    }
    starts.push_back(at);
    at += length;
  }
  if (begin >= end) return fitted;
  for (std::size_t at : starts) {
    if (at < begin || at >= end) continue;
    if (count == 199) cut = at;
    ++count;
  }
  if (count <= 200) return fitted;
  return fitted.substr(begin, cut - begin) + "\u2026";
}

}  // namespace lemmy
