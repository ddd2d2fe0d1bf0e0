#pragma once
// The scan for the stretches of text that the plain-text functions copy as
// they are: a byte at a time, and 16 at a time with SSE2 (part of every
// x86-64); the two give the same (tests/feed/plain_text_test.cpp compares them).
//
// A stretch ends at a byte that needs a look: a control character (white
// space other than the space among them), DEL, '<' and '&' in HTML, a byte of
// 0x80 and above, and a space after a space. In text known to be valid UTF-8
// a multi-byte character is copied as it is unless its lead byte is one that
// white space starts with (0xC2: U+0080-U+00BF, 0xE1, 0xE2, 0xE3).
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

// Whether the byte ends a stretch whatever stands before it.
constexpr bool stops(char c, Mode mode) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return !mode.valid_utf8 || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3;
  return b < 0x20 || b == 0x7F || (mode.html && (c == '<' || c == '&'));
}

// Of the 16 bytes at p, those that end a stretch, as bits (bit i: p[i]);
// `after_space`: the byte before p is a space, or the text written so far
// ends with one or is empty.
inline unsigned stops_bytes(const char* p, Mode mode, bool after_space) {
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const bool space_before = i == 0 ? after_space : p[i - 1] == ' ';
    if (stops(p[i], mode) || (p[i] == ' ' && space_before)) bits |= 1u << i;
  }
  return bits;
}

#if defined(__SSE2__)
// The same for the 16 bytes of `v`.
inline unsigned stops_sse2(__m128i v, Mode mode, bool after_space) {
  const auto byte = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
  // Below 0x20, and DEL.
  __m128i m =
      _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, byte(0x1F)), byte(0x1F)), _mm_cmpeq_epi8(v, byte(0x7F)));
  if (mode.valid_utf8) {
    // 0xE1-0xE3: one to three above 0xE0.
    const __m128i above = _mm_subs_epu8(v, byte(0xE0));
    const __m128i e1_e3 = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(above, byte(1)), byte(3)), above);
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, byte(0xC2)), e1_e3));
  } else {
    m = _mm_or_si128(m, _mm_cmplt_epi8(v, byte(0)));
  }
  if (mode.html)
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, byte('<')), _mm_cmpeq_epi8(v, byte('&'))));
  const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte(' '))));
  const unsigned spaces_before = (spaces << 1) | (after_space ? 1u : 0u);
  return (static_cast<unsigned>(_mm_movemask_epi8(m)) | (spaces & spaces_before)) & 0xFFFFu;
}
#endif

}  // namespace feed::scan
