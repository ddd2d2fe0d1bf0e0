#pragma once
// The scan for runs of plain text that the plain-text functions copy at
// once: a byte at a time, and 16 at a time with SSE2 (part of every x86-64);
// the two give the same (tests/feed/plain_text_test.cpp compares them).
//
// In text known to be valid UTF-8 a multi-byte character is plain unless
// its lead byte is one that white space starts with (0xC2: U+0080-U+00BF,
// 0xE1, 0xE2, 0xE3): those, and every byte of 0x80 and above in other text,
// end a run, and the caller looks at the character.
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace feed::scan {

// How a scan takes its text.
struct Mode {
  bool html = false;        // '<' and '&' are markup
  bool valid_utf8 = false;  // the text is valid UTF-8
};

// Visible ASCII, less '<' and '&' in HTML; in valid UTF-8 also the bytes of
// multi-byte characters whose lead byte starts no white space.
constexpr bool is_plain(char c, Mode mode) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return mode.valid_utf8 && b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3;
  const bool markup = c == '<' || c == '&';
  return b > 0x20 && b < 0x7F && (!mode.html || !markup);
}

// The length of the run of text at p, of n bytes, that is copied as it is:
// plain bytes, and single spaces each followed by a plain byte; 0 when p
// does not start with a plain byte.
inline std::size_t plain_run_bytes(const char* p, std::size_t n, Mode mode) {
  if (n == 0 || !is_plain(p[0], mode)) return 0;
  std::size_t i = 1;
  while (i < n) {
    if (is_plain(p[i], mode)) {
      ++i;
    } else if (p[i] == ' ' && i + 1 < n && is_plain(p[i + 1], mode)) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

#if defined(__SSE2__)
// The same, 16 bytes a time: a byte stops the run when it is neither plain
// nor a space, or a space whose next byte is not plain.
inline std::size_t plain_run_sse2(const char* p, std::size_t n, Mode mode) {
  if (n == 0 || !is_plain(p[0], mode)) return 0;
  const auto byte = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
  // Bytes up to 0x20 and DEL are not plain; nor are those of 0x80 and above
  // (in valid UTF-8 the four lead bytes); in HTML nor '<' and '&'.
  const auto not_plain = [&](__m128i v) {
    __m128i m =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, byte(0x20)), byte(0x20)), _mm_cmpeq_epi8(v, byte(0x7F)));
    if (mode.valid_utf8) {
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, byte(0xC2)), _mm_cmpeq_epi8(v, byte(0xE1))));
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, byte(0xE2)), _mm_cmpeq_epi8(v, byte(0xE3))));
    } else {
      m = _mm_or_si128(m, _mm_cmplt_epi8(v, byte(0)));
    }
    if (mode.html)
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, byte('<')), _mm_cmpeq_epi8(v, byte('&'))));
    return m;
  };
  std::size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto not_plain_bits = static_cast<unsigned>(_mm_movemask_epi8(not_plain(v)));
    const auto space_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte(' '))));
    // Whether the byte after each is not plain: the next bit, and for the
    // last the byte after the block.
    const unsigned next_not_plain = (not_plain_bits >> 1) | (is_plain(p[i + 16], mode) ? 0u : 1u << 15);
    if (const unsigned stop = (not_plain_bits & ~space_bits) | (space_bits & next_not_plain))
      return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
  // The rest a byte at a time: the byte before p + i is plain, or a space
  // before a plain p[i].
  while (i < n) {
    if (is_plain(p[i], mode)) {
      ++i;
    } else if (p[i] == ' ' && i + 1 < n && is_plain(p[i + 1], mode)) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}
#endif

inline std::size_t plain_run(const char* p, std::size_t n, Mode mode) {
#if defined(__SSE2__)
  return plain_run_sse2(p, n, mode);
#else
  return plain_run_bytes(p, n, mode);
#endif
}

}  // namespace feed::scan
