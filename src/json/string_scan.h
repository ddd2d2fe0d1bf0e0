#pragma once
// Scanning the bytes of JSON strings in blocks: the reader's hot loops, kept
// apart so that each kernel can be tested against the others.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/ascii.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The kernels for AVX2 and AVX-512BW are built on x86-64 and chosen at run
// time.
#if defined(__x86_64__) && defined(__GNUC__)
#define FEEDPOSTER_JSON_X86_KERNELS 1
#endif

namespace json::internal {

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
inline constexpr std::array<bool, 256> string_stop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();
static_assert(string_stop['"'] && string_stop['\\'] && string_stop[0x1f] && !string_stop[' '] &&
              !string_stop[0x80]);

// The escapes of one character after the backslash, other than \u.
inline constexpr std::string_view short_escapes = "\"\\/bfnrt";
inline constexpr std::array<bool, 256> short_escape = [] {
  std::array<bool, 256> t{};
  for (char c : short_escapes) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline constexpr const auto& hex_digit = ascii::hex_values;

// Whether the four bytes at `p` are hex digits.
inline bool four_hex_digits(const char* p) {
  const auto* h = reinterpret_cast<const unsigned char*>(p);
  return (hex_digit[h[0]] | hex_digit[h[1]] | hex_digit[h[2]] | hex_digit[h[3]]) >= 0;
}

// The offset of the first byte at or after `i` that ends a plain run of a
// string (the quote, the backslash, a control character), or `n`; sets `high`
// when the run may hold non-ASCII bytes. Its kernels, as for skipping below.
std::size_t scan_plain(const char* p, std::size_t i, std::size_t n, bool& high);
using ScanPlain = std::size_t (*)(const char* p, std::size_t i, std::size_t n, bool& high);
std::size_t scan_plain_portable(const char* p, std::size_t i, std::size_t n, bool& high);
#if defined(FEEDPOSTER_JSON_X86_KERNELS)
std::size_t scan_plain_avx2(const char* p, std::size_t i, std::size_t n, bool& high);
std::size_t scan_plain_avx512(const char* p, std::size_t i, std::size_t n, bool& high);
#endif

// Bit k set when byte k of the 16 (or 64) at `p` ends a plain run of a string.
inline unsigned string_stops16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
#else
  unsigned mask = 0;
  for (unsigned k = 0; k < 16; ++k)
    if (string_stop[static_cast<unsigned char>(p[k])]) mask |= 1u << k;
  return mask;
#endif
}
inline std::uint64_t string_stops64(const char* p) {
  return std::uint64_t{string_stops16(p)} | std::uint64_t{string_stops16(p + 16)} << 16 |
         std::uint64_t{string_stops16(p + 32)} << 32 | std::uint64_t{string_stops16(p + 48)} << 48;
}

// Skips a string whose bytes start at `i` (after its opening quote), 64 bytes
// at a time, checking its escapes and control characters but not its UTF-8.
// True with `i` past the closing quote when the string ends well-formed within
// the blocks read. False otherwise, with `i` where an exact scan must go on:
// the start when the string has something to report (so that the report is
// found as the exact scan meets it), else a byte from which the rest reads the
// same (never the byte after a backslash; perhaps a hex digit of a \u).
using SkipStringBlocks = bool (*)(const char* p, std::size_t n, std::size_t& i);

// The kernels: one for any machine, one for AVX2, one for AVX-512BW.
bool skip_string_blocks_portable(const char* p, std::size_t n, std::size_t& i);
#if defined(FEEDPOSTER_JSON_X86_KERNELS)
bool skip_string_blocks_avx2(const char* p, std::size_t n, std::size_t& i);
bool skip_string_blocks_avx512(const char* p, std::size_t n, std::size_t& i);
#endif

// The kernel chosen at the first call.
bool skip_string_blocks(const char* p, std::size_t n, std::size_t& i);

// Whether this machine runs the AVX-512BW kernels, and the AVX2 ones.
bool has_avx512bw();
bool has_avx2();

// The kernels by the instruction set they need.
enum class Kernel : std::uint8_t { portable, avx2, avx512 };

// The kernels the reader uses: the best this machine runs, or a lesser one
// that the environment variable FEEDPOSTER_JSON_KERNEL names ("portable",
// "avx2"), to measure what a machine without AVX-512 or AVX2 gets. Chosen
// once.
Kernel chosen_kernel();

// The kernel that `requested` (the variable's value, or null) leaves on a
// machine whose best is `best`: never a better one.
Kernel kernel_for(Kernel best, const char* requested);

}  // namespace json::internal
