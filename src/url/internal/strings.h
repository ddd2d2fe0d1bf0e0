#pragma once
// Output strings of the URL parser: filling without zeroing, and UTF-8
// percent-encoding (https://url.spec.whatwg.org/#string-utf-8-percent-encode)
// of runs of input. The input is UTF-8 and percent-encoding a code point is
// percent-encoding each byte of its UTF-8 form, so everything here is bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include "text/ascii.h"
#include "url/internal/char_classes.h"

namespace url::internal {

// Resizes s to n bytes; fill(data) writes those past the old size. The new
// bytes are not zero-filled first.
template <class Fill>
inline void overwrite(std::string& s, std::size_t n, Fill fill) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  // The size passed to the operation is not used: libstdc++ 12 passes the
  // grown capacity there when it reallocates.
  s.resize_and_overwrite(n, [&](char* data, std::size_t) {
    fill(data);
    return n;
  });
#else
  s.resize(n);
  fill(s.data());
#endif
}

// Appends one byte.
inline void append_byte(std::string& s, char c) { s.push_back(c); }

// https://url.spec.whatwg.org/#code-point-percent-encode, applied to one byte
// of a code point's UTF-8 form.
inline void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    const char e[3] = {'%', ascii::hex_digit_upper(c >> 4), ascii::hex_digit_upper(c)};
    out.append(e, 3);
  } else {
    append_byte(out, static_cast<char>(c));
  }
}

// UTF-8 percent-encode of s from `from` on.
// OPTIMIZATION: bytes outside the set are copied in bulk.
inline void percent_encode_run(std::string& out, std::string_view s, EncodeSet set, std::size_t from = 0) {
  std::size_t i = from;
  while (i < s.size()) {
    const std::size_t j = find_in_set(s, i, set);
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    percent_encode_byte(out, static_cast<unsigned char>(s[j]), set);
    i = j + 1;
  }
}

// The same up to the first '#', which is in both query sets; returns where it stopped.
inline std::size_t percent_encode_query_run(std::string& out, std::string_view s, EncodeSet set,
                                            std::size_t from) {
  std::size_t i = from;
  while (true) {
    const std::size_t j = find_in_set(s, i, set);
    out.append(s.data() + i, j - i);
    if (j == s.size() || s[j] == '#') return j;
    percent_encode_byte(out, static_cast<unsigned char>(s[j]), set);
    i = j + 1;
  }
}

}  // namespace url::internal
