#include "json/string_scan.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(FEEDPOSTER_JSON_X86_KERNELS)
#include <immintrin.h>
#endif

namespace json::internal {

namespace {

// The bytes of a block that a backslash escapes: those right after an odd
// run of backslashes. `escaped_first` is 1 when the block's first byte is
// escaped by the block before, and becomes the same for the next block.
inline std::uint64_t escaped_bytes(std::uint64_t backslash_bits, std::uint64_t& escaped_first) {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  const std::uint64_t backslash = backslash_bits & ~escaped_first;
  const std::uint64_t follows = backslash << 1 | escaped_first;
  const std::uint64_t odd_starts = backslash & ~even & ~follows;
  std::uint64_t even_starts = 0;
  const bool carry = __builtin_add_overflow(odd_starts, backslash, &even_starts);
  escaped_first = carry ? 1 : 0;
  return (even ^ (even_starts << 1)) & follows;
}

// The bits below the lowest bit of `end`, or all when `end` is empty.
inline std::uint64_t below_first(std::uint64_t end) {
  return end != 0 ? (end & (0 - end)) - 1 : ~std::uint64_t{0};
}

// A block's bytes that matter to a string being skipped, one bit per byte.
struct StringBlock {
  std::uint64_t quote = 0, backslash = 0, control = 0, u = 0;
};

inline StringBlock classify64(const char* p) {
  StringBlock b;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F),
                u = _mm_set1_epi8('u');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * k));
    auto bits = [k](__m128i m) {
      return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))} << (16 * k);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, quote));
    b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    b.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    b.u |= bits(_mm_cmpeq_epi8(v, u));
  }
#else
  for (unsigned k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') b.quote |= bit;
    if (c == '\\') b.backslash |= bit;
    if (c < 0x20) b.control |= bit;
    if (c == 'u') b.u |= bit;
  }
#endif
  return b;
}

}  // namespace

// Sixteen bytes at a time with SSE2, then eight: the lowest flagged byte of a
// word is exact, flags above it may not be, and only the lowest is used.
std::size_t scan_plain_portable(const char* p, std::size_t i, std::size_t n, bool& high) {
#if defined(__SSE2__)
  const __m128i quote16 = _mm_set1_epi8('"'), backslash16 = _mm_set1_epi8('\\'),
                control16 = _mm_set1_epi8(0x1F);
  int seen_high16 = 0;
  while (n - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)),
                                _mm_cmpeq_epi8(_mm_max_epu8(v, control16), control16));
    int mask = _mm_movemask_epi8(stop);
    seen_high16 |= _mm_movemask_epi8(v);
    if (mask != 0) {
      high |= seen_high16 != 0;
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
    i += 16;
  }
  high |= seen_high16 != 0;
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t seen_high = 0;
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t backslash = w ^ (ones * '\\');
    std::uint64_t stop =
        ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
    stop &= highs;
    seen_high |= w;
    if (stop != 0) {
      high |= (seen_high & highs) != 0;
      return i + static_cast<std::size_t>(std::countr_zero(stop) / 8);
    }
    i += 8;
  }
  high |= (seen_high & highs) != 0;
  while (i < n && !string_stop[static_cast<unsigned char>(p[i])]) {
    high |= static_cast<unsigned char>(p[i]) >= 0x80;
    ++i;
  }
  return i;
}

#if defined(FEEDPOSTER_JSON_X86_KERNELS)
// Sixty-four bytes at a time, then the portable scan for the rest.
[[gnu::target("avx512bw")]] std::size_t scan_plain_avx512(const char* p, std::size_t i, std::size_t n,
                                                          bool& high) {
  std::uint64_t seen_high = 0;
  while (n - i >= 64) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t stop = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
                               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) |
                               _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
    seen_high |= _mm512_movepi8_mask(v);
    if (stop != 0) {
      high |= seen_high != 0;
      return i + static_cast<std::size_t>(std::countr_zero(stop));
    }
    i += 64;
  }
  high |= seen_high != 0;
  return scan_plain_portable(p, i, n, high);
}

// Sixty-four bytes at a time in two halves, then the portable scan for the
// rest.
[[gnu::target("avx2")]] std::size_t scan_plain_avx2(const char* p, std::size_t i, std::size_t n, bool& high) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'),
                control = _mm256_set1_epi8(0x1F);
  std::uint64_t seen_high = 0;
  while (n - i >= 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i stop_a =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, quote), _mm256_cmpeq_epi8(a, backslash)),
                        _mm256_cmpeq_epi8(_mm256_max_epu8(a, control), control));
    const __m256i stop_b =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, quote), _mm256_cmpeq_epi8(b, backslash)),
                        _mm256_cmpeq_epi8(_mm256_max_epu8(b, control), control));
    const std::uint64_t stop = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(stop_a))} |
                               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(stop_b))} << 32;
    seen_high |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(a, b)));
    if (stop != 0) {
      high |= seen_high != 0;
      return i + static_cast<std::size_t>(std::countr_zero(stop));
    }
    i += 64;
  }
  high |= seen_high != 0;
  return scan_plain_portable(p, i, n, high);
}
#endif

std::size_t scan_plain(const char* p, std::size_t i, std::size_t n, bool& high) {
#if defined(FEEDPOSTER_JSON_X86_KERNELS)
  static const ScanPlain kernel = [] {
    switch (chosen_kernel()) {
      case Kernel::avx512:
        return scan_plain_avx512;
      case Kernel::avx2:
        return scan_plain_avx2;
      case Kernel::portable:
        break;
    }
    return scan_plain_portable;
  }();
  return kernel(p, i, n, high);
#else
  return scan_plain_portable(p, i, n, high);
#endif
}

// Without a branch per escape but with a table look-up for each: the bytes
// that a backslash escapes are found with a carry across the blocks.
bool skip_string_blocks_portable(const char* p, std::size_t n, std::size_t& i) {
  const std::size_t start = i;
  std::uint64_t escaped_first = 0;
  // Five bytes past a block: the hex digits of a \u at its end.
  while (n - i >= 64 + 5) {
    const StringBlock b = classify64(p + i);
    const std::uint64_t escaped = escaped_bytes(b.backslash, escaped_first);
    const std::uint64_t end = b.quote & ~escaped;
    const std::uint64_t before = below_first(end);
    bool ok = (b.control & before) == 0;
    for (std::uint64_t m = escaped & before & ~b.u; m != 0; m &= m - 1)
      ok &= short_escape[static_cast<unsigned char>(p[i + static_cast<std::size_t>(std::countr_zero(m))])];
    for (std::uint64_t m = escaped & before & b.u; m != 0; m &= m - 1)
      ok &= four_hex_digits(p + i + static_cast<std::size_t>(std::countr_zero(m)) + 1);
    if (!ok) {
      i = start;
      return false;
    }
    if (end != 0) {
      i += static_cast<std::size_t>(std::countr_zero(end)) + 1;
      return true;
    }
    i += 64;
  }
  // The exact scan goes on from a byte outside any escape.
  i -= static_cast<std::size_t>(escaped_first);
  return false;
}

#if defined(FEEDPOSTER_JSON_X86_KERNELS)

namespace {

// Byte classes for the escapes, looked up by the low and by the high nibble of
// each byte: a byte is in a class when both of its nibbles' entries hold the
// class's bit. Four bits cover the short escapes (one per high nibble that has
// any), one covers 'u', two cover the hex digits.
enum EscapeClass : std::uint8_t {
  short_2x = 0x01,  // '"' '/'
  short_5x = 0x02,  // '\\'
  short_6x = 0x04,  // 'b' 'f' 'n'
  short_7x = 0x08,  // 'r' 't'
  escape_u = 0x10,
  hex_3x = 0x20,     // '0'-'9'
  hex_4x_6x = 0x40,  // 'A'-'F', 'a'-'f'
};
constexpr std::uint8_t short_classes = short_2x | short_5x | short_6x | short_7x;
constexpr std::uint8_t hex_classes = hex_3x | hex_4x_6x;

constexpr std::uint8_t escape_class_of(unsigned c) {
  if (short_escape[c]) return c < 0x30 ? short_2x : c < 0x60 ? short_5x : c < 0x70 ? short_6x : short_7x;
  if (c == 'u') return escape_u;
  if (hex_digit[c] >= 0) return c < 0x40 ? hex_3x : hex_4x_6x;
  return 0;
}

// The two nibble tables, built from the classes of all bytes; four copies of
// each, one for every 16-byte lane of a look-up (AVX2 takes the first two).
struct NibbleTables {
  std::array<std::uint8_t, 64> low{}, high{};
};
constexpr NibbleTables nibble_tables = [] {
  NibbleTables t;
  for (unsigned c = 0; c < 0x80; ++c)
    for (unsigned lane = 0; lane < 64; lane += 16) {
      t.low[lane + (c & 0xF)] |= escape_class_of(c);
      t.high[lane + (c >> 4)] |= escape_class_of(c);
    }
  return t;
}();
// The product of the tables gives back exactly the classes it was built from.
constexpr bool nibble_tables_exact = [] {
  for (unsigned c = 0; c < 0x100; ++c) {
    const std::uint8_t looked_up = c < 0x80 ? nibble_tables.low[c & 0xF] & nibble_tables.high[c >> 4] : 0;
    const std::uint8_t cls = escape_class_of(c);
    // A short escape or 'u' must be told apart from the rest; hex digits only
    // matter as such.
    if (((looked_up & short_classes) != 0) != ((cls & short_classes) != 0)) return false;
    if (((looked_up & escape_u) != 0) != (c == 'u')) return false;
    if (((looked_up & hex_classes) != 0) != (hex_digit[c] >= 0)) return false;
  }
  return true;
}();
static_assert(nibble_tables_exact);

struct EscapeBlock {
  std::uint64_t quote, backslash, control, short_escape, u, hex;
};

[[gnu::target("avx512bw")]] inline EscapeBlock classify64_avx512(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i low_table = _mm512_loadu_si512(nibble_tables.low.data()),
                high_table = _mm512_loadu_si512(nibble_tables.high.data());
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i classes =
      _mm512_and_si512(_mm512_shuffle_epi8(low_table, _mm512_and_si512(v, nibble)),
                       _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
  EscapeBlock b;
  b.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  b.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  b.control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  b.short_escape = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(short_classes)));
  b.u = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(escape_u)));
  b.hex = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(hex_classes)));
  return b;
}

// The same with AVX2, in two halves of 32 bytes.
[[gnu::target("avx2")]] inline std::uint32_t bits32(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}
[[gnu::target("avx2")]] inline EscapeBlock classify64_avx2(const char* p) {
  const __m256i low_table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nibble_tables.low.data())),
                high_table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nibble_tables.high.data()));
  const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'),
                control = _mm256_set1_epi8(0x1F);
  const __m256i short_mask = _mm256_set1_epi8(static_cast<char>(short_classes)),
                u_mask = _mm256_set1_epi8(static_cast<char>(escape_u)),
                hex_mask = _mm256_set1_epi8(static_cast<char>(hex_classes));
  EscapeBlock b{};
  for (unsigned k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + std::ptrdiff_t{32} * k));
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const unsigned shift = 32 * k;
    b.quote |= std::uint64_t{bits32(_mm256_cmpeq_epi8(v, quote))} << shift;
    b.backslash |= std::uint64_t{bits32(_mm256_cmpeq_epi8(v, backslash))} << shift;
    b.control |= std::uint64_t{bits32(_mm256_cmpeq_epi8(_mm256_max_epu8(v, control), control))} << shift;
    b.short_escape |= std::uint64_t{~bits32(_mm256_cmpeq_epi8(_mm256_and_si256(classes, short_mask), zero))}
                      << shift;
    b.u |= std::uint64_t{~bits32(_mm256_cmpeq_epi8(_mm256_and_si256(classes, u_mask), zero))} << shift;
    b.hex |= std::uint64_t{~bits32(_mm256_cmpeq_epi8(_mm256_and_si256(classes, hex_mask), zero))} << shift;
  }
  return b;
}

// The checks of one classified block of a string being skipped, the same for
// both kernels: every escaped byte is a short escape or a 'u' followed by four
// hex digits (the digits of a \u near the end of the block are in the four
// bytes at `after`), and no control character comes before the closing quote.
// False when the block has something to report; else `end` holds the closing
// quote's bit, or nothing when the string goes on.
[[gnu::always_inline]] inline bool block_is_clean(const EscapeBlock& b, const char* after,
                                                  std::uint64_t& escaped_first, std::uint64_t& end) {
  const std::uint64_t escaped = escaped_bytes(b.backslash, escaped_first);
  end = b.quote & ~escaped;
  const std::uint64_t before = below_first(end);
  const std::uint64_t escapes = escaped & before;
  const std::uint64_t u_escapes = escapes & b.u;
  std::uint64_t hex_after = 0;
  if ((u_escapes >> 60) != 0) {
    for (std::size_t k = 0; k < 4; ++k)
      hex_after |= std::uint64_t{hex_digit[static_cast<unsigned char>(after[k])] >= 0} << k;
  }
  std::uint64_t four_hex = ~std::uint64_t{0};
  for (unsigned k = 1; k <= 4; ++k) four_hex &= b.hex >> k | hex_after << (64 - k);
  return ((b.control & before) | (escapes & ~b.u & ~b.short_escape) | (u_escapes & ~four_hex)) == 0;
}

}  // namespace

// The escapes of a whole block are checked at once.
[[gnu::target("avx512bw")]] bool skip_string_blocks_avx512(const char* p, std::size_t n, std::size_t& i) {
  const std::size_t start = i;
  std::uint64_t escaped_first = 0;
  while (n - i >= 64 + 5) {
    std::uint64_t end = 0;
    if (!block_is_clean(classify64_avx512(p + i), p + i + 64, escaped_first, end)) {
      i = start;
      return false;
    }
    if (end != 0) {
      i += static_cast<std::size_t>(std::countr_zero(end)) + 1;
      return true;
    }
    i += 64;
  }
  i -= static_cast<std::size_t>(escaped_first);
  return false;
}

[[gnu::target("avx2")]] bool skip_string_blocks_avx2(const char* p, std::size_t n, std::size_t& i) {
  const std::size_t start = i;
  std::uint64_t escaped_first = 0;
  while (n - i >= 64 + 5) {
    std::uint64_t end = 0;
    if (!block_is_clean(classify64_avx2(p + i), p + i + 64, escaped_first, end)) {
      i = start;
      return false;
    }
    if (end != 0) {
      i += static_cast<std::size_t>(std::countr_zero(end)) + 1;
      return true;
    }
    i += 64;
  }
  i -= static_cast<std::size_t>(escaped_first);
  return false;
}

bool has_avx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool skip_string_blocks(const char* p, std::size_t n, std::size_t& i) {
  static const SkipStringBlocks kernel = [] {
    switch (chosen_kernel()) {
      case Kernel::avx512:
        return skip_string_blocks_avx512;
      case Kernel::avx2:
        return skip_string_blocks_avx2;
      case Kernel::portable:
        break;
    }
    return skip_string_blocks_portable;
  }();
  return kernel(p, n, i);
}

#else

bool has_avx512bw() { return false; }
bool has_avx2() { return false; }

bool skip_string_blocks(const char* p, std::size_t n, std::size_t& i) {
  return skip_string_blocks_portable(p, n, i);
}

#endif

Kernel kernel_for(Kernel best, const char* requested) {
  if (requested == nullptr) return best;
  const std::string_view name(requested);
  const Kernel asked = name == "portable" ? Kernel::portable : name == "avx2" ? Kernel::avx2 : best;
  return std::min(asked, best);
}

Kernel chosen_kernel() {
  static const Kernel kernel = kernel_for(has_avx512bw() ? Kernel::avx512
                                          : has_avx2()   ? Kernel::avx2
                                                         : Kernel::portable,
                                          std::getenv("FEEDPOSTER_JSON_KERNEL"));
  return kernel;
}

}  // namespace json::internal
