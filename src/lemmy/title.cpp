#include "lemmy/title.h"

#include <algorithm>
#include <vector>

#include "encoding/utf8.h"

namespace lemmy {

namespace {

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
    const auto [scalar, length] = encoding::read_utf8(title.substr(at));
    const bool white = is_white_space(scalar);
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
    const auto [scalar, length] = encoding::read_utf8(std::string_view(fitted).substr(at));
    if (!is_white_space(scalar)) {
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
