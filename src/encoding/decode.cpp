// The decoders of the Encoding Standard, error mode replacement, and the
// decode algorithm with its BOM sniff (https://encoding.spec.whatwg.org/).
// Each algorithm opens with a link to its section and keeps the numbers of
// its steps; code that is not a step but a faster way to the same result is
// marked OPTIMIZATION.
//
// Each decoder reads its input as an I/O queue: `i` is the read position, and
// "restore" puts bytes back at the front of the queue. Every byte a decoder
// restores is one it has just read, in the same order, so restoring k bytes is
// `i -= k`. End-of-queue is `i == n`; it is handled in a loop because some
// handlers restore bytes or return error before the queue finishes.
#include <simdjson.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/decode.h"
#include "encoding/internal/index.h"
#include "encoding/utf8.h"

namespace encoding {
namespace {

using u8 = std::uint8_t;
constexpr char32_t kReplacement = 0xFFFD;

inline char* put_error(char* o) { return write_utf8(o, kReplacement); }

constexpr bool is_ascii_byte(u8 b) { return b < 0x80; }

// OPTIMIZATION: copies the run of ASCII bytes at in[i..n), eight at a time
// while it can; each decoder that calls it returns an ASCII byte as itself.
// Eight bytes are stored even when the run ends inside them (the output
// bound leaves room), and the position moves to the first byte above 0x7F.
inline void copy_ascii_run(const u8* in, std::size_t n, std::size_t& i, char*& o) {
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    std::memcpy(o, &w, 8);
    const std::uint64_t high = w & 0x8080808080808080ULL;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        const auto ascii = static_cast<std::size_t>(std::countr_zero(high)) / 8;
        i += ascii;
        o += ascii;
        return;
      }
      break;
    }
    i += 8;
    o += 8;
  }
  while (i < n && in[i] < 0x80) *o++ = static_cast<char>(in[i++]);
}

// Runs `fill(buffer)` on a buffer of `capacity` bytes and keeps the bytes it
// reports as written. No decoder writes more than three bytes per input byte
// plus a few at the end, so callers pass 3n + 16.
template <typename Fill>
std::string with_buffer(std::size_t capacity, Fill fill) {
  std::string out;
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(capacity,
                           [&](char* buf, std::size_t) { return static_cast<std::size_t>(fill(buf) - buf); });
#else
  out.resize(capacity);
  out.resize(static_cast<std::size_t>(fill(out.data()) - out.data()));
#endif
  // Give back a large unused tail (the bound is three times the input).
  if (out.capacity() > 4 * out.size() + 65536) out.shrink_to_fit();
  return out;
}

constexpr std::size_t bound(std::size_t n) { return 3 * n + 16; }

// ---- UTF-8 decoder ----------------------------------------------------------

// UTF-8 decoder: https://encoding.spec.whatwg.org/#utf-8-decoder
// Its handler over in[i..n), from a clean state, until the read position has
// reached `stop` with no sequence pending (or the queue has ended). Returns
// the read position.
std::size_t utf8_decode_until(const u8* in, std::size_t n, std::size_t i, std::size_t stop, char*& o) {
  char32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  u8 lower_boundary = 0x80;
  u8 upper_boundary = 0xBF;
  while (true) {
    // OPTIMIZATION: the caller decodes the bytes from `stop` on itself.
    if (i >= stop && bytes_needed == 0) return i;
    if (i == n) {
      // 1. End-of-queue with a sequence pending: error.
      if (bytes_needed != 0) o = put_error(o);
      // 2. Finished.
      return i;
    }
    const u8 byte = in[i++];
    // 3. No sequence pending: a single byte or the start of a sequence.
    if (bytes_needed == 0) {
      if (byte <= 0x7F) {
        *o++ = static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        o = put_error(o);
      }
      continue;
    }
    // 4. A byte outside the boundaries ends the sequence in error; the byte is
    //    restored and read again from a clean state.
    if (byte < lower_boundary || byte > upper_boundary) {
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      --i;
      o = put_error(o);
      continue;
    }
    // 5-8. Accept the continuation byte.
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++bytes_seen;
    if (bytes_seen != bytes_needed) continue;
    // 9-11. The sequence is complete.
    o = write_utf8(o, code_point);
    code_point = 0;
    bytes_needed = 0;
    bytes_seen = 0;
  }
}

// OPTIMIZATION: decodes in[i..end) as the handler would: a range that
// validates is copied whole (valid UTF-8 decodes to itself), an invalid one
// is halved until its pieces are small enough for the handler. Returns the
// read position, at or past `end` and with no sequence pending.
std::size_t utf8_decode_range(const u8* in, std::size_t n, std::size_t i, std::size_t end, char*& o) {
  constexpr std::size_t kSmallest = 64;
  while (i < end) {
    const std::size_t length = end - i;
    if (length <= kSmallest) return utf8_decode_until(in, n, i, end, o);
    if (simdjson::validate_utf8(reinterpret_cast<const char*>(in + i), length)) {
      std::memcpy(o, in + i, length);
      o += length;
      return end;
    }
    // Split before a lead byte where there is one close by, so that a valid
    // left half ends with a complete character.
    std::size_t mid = i + length / 2;
    for (int k = 0; k < 3 && mid > i && (in[mid] & 0xC0) == 0x80; ++k) --mid;
    i = utf8_decode_range(in, n, i, mid, o);
  }
  return i;
}

// UTF-8 that is known not to validate.
std::string decode_invalid_utf8(std::string_view bytes) {
  const auto* in = reinterpret_cast<const u8*>(bytes.data());
  const std::size_t n = bytes.size();
  return with_buffer(bound(n), [&](char* out) {
    char* o = out;
    // OPTIMIZATION: chunks of 4 KB keep the halving logarithmic in the
    // chunk, not the body.
    constexpr std::size_t kChunk = 4096;
    std::size_t i = 0;
    while (i < n) {
      std::size_t end = std::min(n, i + kChunk);
      for (int k = 0; k < 3 && end < n && end > i && (in[end] & 0xC0) == 0x80; ++k) --end;
      i = utf8_decode_range(in, n, i, end, o);
    }
    return o;
  });
}

std::string decode_utf8(std::string_view bytes) {
  // OPTIMIZATION: valid UTF-8, the common case, is validated with SIMD and
  // copied whole.
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
  return decode_invalid_utf8(bytes);
}

// ---- single-byte decoder and x-user-defined -----------------------------------

// OPTIMIZATION: each byte value of a single-byte encoding as one word, the
// handler's result for it precomputed: its UTF-8 bytes (at most three, as
// every code point is in the BMP) in the low bytes, their count in the high
// byte.
using ByteTable = std::array<std::uint32_t, 256>;

std::uint32_t table_entry(char32_t c) {
  std::array<char, 4> utf8{};
  const auto length = static_cast<std::uint32_t>(write_utf8(utf8.data(), c) - utf8.data());
  std::uint32_t word = 0;
  std::memcpy(&word, utf8.data(), 3);
  return word | (length << 24);
}

// Single-byte decoder: https://encoding.spec.whatwg.org/#single-byte-decoder
// (step 1, end-of-queue, is the end of the caller's loop).
ByteTable make_byte_table(Index index) {
  ByteTable t{};
  const auto table = index_table(index);
  for (unsigned b = 0; b < 256; ++b) {
    // 2. An ASCII byte is itself.
    // 3-5. Any other is the index code point for byte - 0x80; null is an error.
    char32_t c = b;
    if (b >= 0x80) c = table[b - 0x80] != 0 ? table[b - 0x80] : kReplacement;
    t[b] = table_entry(c);
  }
  return t;
}

// x-user-defined decoder: https://encoding.spec.whatwg.org/#x-user-defined-decoder
ByteTable make_x_user_defined_table() {
  ByteTable t{};
  // 2. An ASCII byte is itself. 3. Any other byte is U+F780 + byte - 0x80.
  for (unsigned b = 0; b < 256; ++b) t[b] = table_entry(b < 0x80 ? b : 0xF780 + b - 0x80);
  return t;
}

constexpr int kSingleByteCount = static_cast<int>(Index::x_mac_cyrillic) + 1;

const ByteTable& byte_table(Index index) {
  static std::array<std::once_flag, kSingleByteCount> once;
  static std::array<ByteTable, kSingleByteCount> tables;
  const auto i = static_cast<std::size_t>(index);
  std::call_once(once[i], [&] { tables[i] = make_byte_table(index); });
  return tables[i];
}

std::string decode_with_byte_table(std::string_view bytes, const ByteTable& table) {
  const auto* in = reinterpret_cast<const u8*>(bytes.data());
  const std::size_t n = bytes.size();
  // A local copy keeps the table in registers' reach: stores through char*
  // could otherwise alias it.
  const ByteTable t = table;
  return with_buffer(bound(n) + 8, [&](char* out) {
    char* o = out;
    std::size_t i = 0;
    // OPTIMIZATION: sixteen bytes at a time; a block of ASCII is copied.
    while (i + 16 <= n) {
      std::uint64_t w0;
      std::uint64_t w1;
      std::memcpy(&w0, in + i, 8);
      std::memcpy(&w1, in + i + 8, 8);
      if (((w0 | w1) & 0x8080808080808080ULL) == 0) {
        std::memcpy(o, in + i, 16);
        o += 16;
        i += 16;
        continue;
      }
      // OPTIMIZATION: branch-free, two bytes per store: the second byte's UTF-8 goes right
      // after the first's, then the pointer moves by both lengths.
      for (std::size_t k = 0; k < 16; k += 2) {
        const std::uint32_t e0 = t[in[i + k]];
        const std::uint32_t e1 = t[in[i + k + 1]];
        const std::uint32_t l0 = e0 >> 24;
        const std::uint64_t w = static_cast<std::uint64_t>(e0 & 0xFFFFFF) |
                                (static_cast<std::uint64_t>(e1 & 0xFFFFFF) << (8 * l0));
        std::memcpy(o, &w, 8);
        o += l0 + (e1 >> 24);
      }
      i += 16;
    }
    for (; i < n; ++i) {
      const std::uint32_t e = t[in[i]];
      std::memcpy(o, &e, 4);
      o += e >> 24;
    }
    return o;
  });
}

// ---- decoders with a leading byte ---------------------------------------------

// OPTIMIZATION: a multi-byte index with each code point in the word form of
// the byte tables above (UTF-8 bytes and their count), so that a pair costs
// one load and one store. 0 for a null entry and for a code point outside the
// BMP; those take the steps' own path through the index.
class Utf8Index {
 public:
  explicit Utf8Index(Index index) : index_(index_table(index)), words_(utf8_words(index)) {}

  // The index code point, 0 for null.
  [[nodiscard]] char32_t code_point(std::uint32_t pointer) const { return index_[pointer]; }
  [[nodiscard]] std::uint32_t word(std::uint32_t pointer) const { return words_[pointer]; }

 private:
  static std::span<const std::uint32_t> utf8_words(Index index) {
    static std::array<std::once_flag, kIndexCount> once;
    static std::array<std::vector<std::uint32_t>, kIndexCount> words;
    const auto k = static_cast<std::size_t>(index);
    std::call_once(once[k], [&] {
      const auto table = index_table(index);
      words[k].resize(table.size());
      for (std::size_t p = 0; p < table.size(); ++p) {
        const char32_t c = table[p];
        words[k][p] = (c != 0 && c <= 0xFFFF) ? table_entry(c) : 0;
      }
    });
    return words[k];
  }

  std::span<const char32_t> index_;
  std::span<const std::uint32_t> words_;
};

// Writes a word of Utf8Index (four bytes stored, its count kept).
inline char* put_word(char* o, std::uint32_t word) {
  std::memcpy(o, &word, 4);
  return o + (word >> 24);
}

// Runs the handler of a decoder that holds a leading byte between calls
// (gb18030, Big5, EUC-JP, Shift_JIS, EUC-KR) over the whole queue. The
// handler gives `pending()`, true while a sequence has begun, and
// `handle(byte, i, o)`, its steps after the end-of-queue ones for the byte
// just read: it writes what it returns and restores bytes by moving `i` back.
template <typename Handler>
std::string run_decoder(std::string_view bytes, Handler handler) {
  const auto* in = reinterpret_cast<const u8*>(bytes.data());
  const std::size_t n = bytes.size();
  return with_buffer(bound(n), [&](char* o) {
    std::size_t i = 0;
    while (true) {
      if (i == n) {
        // 1-2. End-of-queue: an error when a sequence is pending (its state
        //      is dropped), then finished.
        if (handler.pending()) o = put_error(o);
        return o;
      }
      if (!handler.pending()) {
        // OPTIMIZATION: with nothing pending, every one of these handlers
        // returns an ASCII byte as itself; the run is copied without it.
        copy_ascii_run(in, n, i, o);
        if (i == n) continue;
      }
      const u8 byte = in[i++];
      o = handler.handle(byte, i, o);
    }
  });
}

// The last steps of a pair in every one of these decoders: the code point
// when there is one; otherwise an error, with an ASCII byte restored so that
// it is read again on its own.
inline char* code_point_or_error(char32_t code_point, u8 byte, std::size_t& i, char* o) {
  if (code_point != 0) return write_utf8(o, code_point);
  if (is_ascii_byte(byte)) --i;  // restore byte
  return put_error(o);
}

// gb18030 decoder: https://encoding.spec.whatwg.org/#gb18030-decoder
// GBK decoder: https://encoding.spec.whatwg.org/#gbk-decoder (the gb18030 one).
struct Gb18030Handler {
  Utf8Index index;
  u8 first = 0x00;
  u8 second = 0x00;
  u8 third = 0x00;

  // second and third are only set while first is.
  [[nodiscard]] bool pending() const { return first != 0x00; }

  char* handle(u8 byte, std::size_t& i, char* o) {
    // 3. After three bytes, the fourth must be 0x30-0x39.
    if (third != 0x00) {
      if (byte < 0x30 || byte > 0x39) {
        // Restore « second, third, byte ».
        i -= 3;
        first = second = third = 0x00;
        return put_error(o);
      }
      // 3.2. The index gb18030 ranges code point of the four bytes.
      const std::uint32_t pointer = (first - 0x81u) * (10 * 126 * 10) + (second - 0x30u) * (10 * 126) +
                                    (third - 0x81u) * 10 + byte - 0x30u;
      const char32_t code_point = gb18030_ranges_code_point(pointer);
      // 3.3-3.5.
      first = second = third = 0x00;
      return code_point == 0 ? put_error(o) : write_utf8(o, code_point);
    }
    // 4. After two bytes, the third must be 0x81-0xFE.
    if (second != 0x00) {
      if (byte >= 0x81 && byte <= 0xFE) {
        third = byte;
        return o;
      }
      // Restore « second, byte ».
      i -= 2;
      first = second = 0x00;
      return put_error(o);
    }
    // 5. After the first byte: a four-byte sequence or a two-byte pointer.
    if (first != 0x00) {
      // 5.1.
      if (byte >= 0x30 && byte <= 0x39) {
        second = byte;
        return o;
      }
      // 5.2-5.5.
      const u8 leading = first;
      first = 0x00;
      const u8 offset = byte < 0x7F ? 0x40 : 0x41;
      // 5.6-5.7. The index gb18030 code point of the pointer, if there is one.
      char32_t code_point = 0;
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE)) {
        const std::uint32_t pointer = (leading - 0x81u) * 190 + (byte - offset);
        // OPTIMIZATION: the code point's UTF-8 form straight from the index.
        const std::uint32_t word = index.word(pointer);
        if (word != 0) return put_word(o, word);
        code_point = index.code_point(pointer);
      }
      // 5.8-5.10.
      return code_point_or_error(code_point, byte, i, o);
    }
    // 6-9. A single byte.
    if (is_ascii_byte(byte)) {
      *o++ = static_cast<char>(byte);
    } else if (byte == 0x80) {
      o = write_utf8(o, 0x20AC);
    } else if (byte >= 0x81 && byte <= 0xFE) {
      first = byte;
    } else {
      o = put_error(o);
    }
    return o;
  }
};

// Big5 decoder: https://encoding.spec.whatwg.org/#big5-decoder
struct Big5Handler {
  Utf8Index index;
  u8 big5_leading = 0x00;

  [[nodiscard]] bool pending() const { return big5_leading != 0x00; }

  char* handle(u8 byte, std::size_t& i, char* o) {
    // 3. The second byte of a pair.
    if (big5_leading != 0x00) {
      // 3.1-3.4.
      const u8 leading = big5_leading;
      big5_leading = 0x00;
      const u8 offset = byte < 0x7F ? 0x40 : 0x62;
      std::uint32_t pointer = 0;
      bool has_pointer = false;
      // 3.5. The pointer.
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE)) {
        pointer = (leading - 0x81u) * 157 + (byte - offset);
        has_pointer = true;
      }
      // 3.6. Four pointers decode to two code points each.
      if (has_pointer) {
        switch (pointer) {
          case 1133:
            return write_utf8(write_utf8(o, 0x00CA), 0x0304);
          case 1135:
            return write_utf8(write_utf8(o, 0x00CA), 0x030C);
          case 1164:
            return write_utf8(write_utf8(o, 0x00EA), 0x0304);
          case 1166:
            return write_utf8(write_utf8(o, 0x00EA), 0x030C);
          default:
            break;
        }
      }
      // 3.7. The index Big5 code point.
      const char32_t code_point = has_pointer ? index.code_point(pointer) : 0;
      // 3.8-3.10.
      return code_point_or_error(code_point, byte, i, o);
    }
    // 4-6. A single byte or a leading byte.
    if (is_ascii_byte(byte)) {
      *o++ = static_cast<char>(byte);
    } else if (byte >= 0x81 && byte <= 0xFE) {
      big5_leading = byte;
    } else {
      o = put_error(o);
    }
    return o;
  }
};

// EUC-JP decoder: https://encoding.spec.whatwg.org/#euc-jp-decoder
struct EucJpHandler {
  Utf8Index jis0208;
  Utf8Index jis0212;
  bool euc_jp_jis0212 = false;
  u8 euc_jp_leading = 0x00;

  // The jis0212 flag is only set while a leading byte is.
  [[nodiscard]] bool pending() const { return euc_jp_leading != 0x00; }

  char* handle(u8 byte, std::size_t& i, char* o) {
    // 3. Half-width katakana after 0x8E.
    if (euc_jp_leading == 0x8E && byte >= 0xA1 && byte <= 0xDF) {
      euc_jp_leading = 0x00;
      return write_utf8(o, 0xFF61 - 0xA1 + byte);
    }
    // 4. JIS X 0212 after 0x8F.
    if (euc_jp_leading == 0x8F && byte >= 0xA1 && byte <= 0xFE) {
      euc_jp_jis0212 = true;
      euc_jp_leading = byte;
      return o;
    }
    // 5. The second byte of a pair.
    if (euc_jp_leading != 0x00) {
      // 5.1-5.3.
      const u8 leading = euc_jp_leading;
      euc_jp_leading = 0x00;
      char32_t code_point = 0;
      // 5.4's choice of index, then 5.5: the flag is cleared before the
      // lookup, whose fast path returns early.
      const Utf8Index& index = euc_jp_jis0212 ? jis0212 : jis0208;
      euc_jp_jis0212 = false;
      // 5.4. The index jis0208 or jis0212 code point.
      if (leading >= 0xA1 && leading <= 0xFE && byte >= 0xA1 && byte <= 0xFE) {
        const std::uint32_t pointer = (leading - 0xA1u) * 94 + byte - 0xA1u;
        // OPTIMIZATION: the code point's UTF-8 form straight from the index.
        const std::uint32_t word = index.word(pointer);
        if (word != 0) return put_word(o, word);
        code_point = index.code_point(pointer);
      }
      // 5.6-5.8.
      return code_point_or_error(code_point, byte, i, o);
    }
    // 6-8. A single byte or a leading byte.
    if (is_ascii_byte(byte)) {
      *o++ = static_cast<char>(byte);
    } else if (byte == 0x8E || byte == 0x8F || (byte >= 0xA1 && byte <= 0xFE)) {
      euc_jp_leading = byte;
    } else {
      o = put_error(o);
    }
    return o;
  }
};

// Shift_JIS decoder: https://encoding.spec.whatwg.org/#shift_jis-decoder
struct ShiftJisHandler {
  Utf8Index jis0208;
  u8 shift_jis_leading = 0x00;

  [[nodiscard]] bool pending() const { return shift_jis_leading != 0x00; }

  char* handle(u8 byte, std::size_t& i, char* o) {
    // 3. The second byte of a pair.
    if (shift_jis_leading != 0x00) {
      // 3.1-3.5.
      const u8 leading = shift_jis_leading;
      shift_jis_leading = 0x00;
      const u8 offset = byte < 0x7F ? 0x40 : 0x41;
      const u8 leading_offset = leading < 0xA0 ? 0x81 : 0xC1;
      char32_t code_point = 0;
      // 3.6. The pointer.
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC)) {
        const std::uint32_t pointer =
            (leading - static_cast<std::uint32_t>(leading_offset)) * 188 + byte - offset;
        // 3.7. EUDC: pointers 8836-10715 are the private use area from U+E000.
        if (pointer >= 8836 && pointer <= 10715) return write_utf8(o, 0xE000 - 8836 + pointer);
        // 3.8. The index jis0208 code point.
        // OPTIMIZATION: the code point's UTF-8 form straight from the index
        // (every pointer of a pair is inside it).
        const std::uint32_t word = jis0208.word(pointer);
        if (word != 0) return put_word(o, word);
        code_point = jis0208.code_point(pointer);
      }
      // 3.9-3.11.
      return code_point_or_error(code_point, byte, i, o);
    }
    // 4-7. A single byte, half-width katakana or a leading byte.
    if (is_ascii_byte(byte) || byte == 0x80) {
      o = write_utf8(o, byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      o = write_utf8(o, 0xFF61 - 0xA1 + byte);
    } else if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      shift_jis_leading = byte;
    } else {
      o = put_error(o);
    }
    return o;
  }
};

// EUC-KR decoder: https://encoding.spec.whatwg.org/#euc-kr-decoder
struct EucKrHandler {
  Utf8Index index;
  u8 euc_kr_leading = 0x00;

  [[nodiscard]] bool pending() const { return euc_kr_leading != 0x00; }

  char* handle(u8 byte, std::size_t& i, char* o) {
    // 3. The second byte of a pair.
    if (euc_kr_leading != 0x00) {
      // 3.1-3.3.
      const u8 leading = euc_kr_leading;
      euc_kr_leading = 0x00;
      char32_t code_point = 0;
      // 3.4-3.5. The index EUC-KR code point of the pointer, if there is one.
      if (byte >= 0x41 && byte <= 0xFE) {
        const std::uint32_t pointer = (leading - 0x81u) * 190 + (byte - 0x41u);
        // OPTIMIZATION: the code point's UTF-8 form straight from the index.
        const std::uint32_t word = index.word(pointer);
        if (word != 0) return put_word(o, word);
        code_point = index.code_point(pointer);
      }
      // 3.6-3.8.
      return code_point_or_error(code_point, byte, i, o);
    }
    // 4-6. A single byte or a leading byte.
    if (is_ascii_byte(byte)) {
      *o++ = static_cast<char>(byte);
    } else if (byte >= 0x81 && byte <= 0xFE) {
      euc_kr_leading = byte;
    } else {
      o = put_error(o);
    }
    return o;
  }
};

// ---- ISO-2022-JP decoder -------------------------------------------------------

enum class Iso2022JpState : u8 { ascii, roman, katakana, leading_byte, trailing_byte, escape_start, escape };

// ISO-2022-JP decoder: https://encoding.spec.whatwg.org/#iso-2022-jp-decoder
// The handler switches on the decoder state, then on the byte.
std::string decode_iso_2022_jp(std::string_view bytes) {
  const auto* in = reinterpret_cast<const u8*>(bytes.data());
  const std::size_t n = bytes.size();
  const auto jis0208 = index_table(Index::jis0208);
  using S = Iso2022JpState;
  return with_buffer(bound(n), [&](char* o) {
    S decoder_state = S::ascii;
    S decoder_output_state = S::ascii;
    u8 iso_2022_jp_leading = 0x00;
    bool iso_2022_jp_output = false;
    std::size_t i = 0;
    while (true) {
      const bool eoq = i == n;
      const u8 byte = eoq ? 0 : in[i++];
      switch (decoder_state) {
        case S::ascii:
          if (eoq) return o;  // finished
          if (byte == 0x1B) {
            decoder_state = S::escape_start;
          } else if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
            iso_2022_jp_output = false;
            *o++ = static_cast<char>(byte);
          } else {
            iso_2022_jp_output = false;
            o = put_error(o);
          }
          break;
        case S::roman:
          if (eoq) return o;
          if (byte == 0x1B) {
            decoder_state = S::escape_start;
          } else if (byte == 0x5C) {
            iso_2022_jp_output = false;
            o = write_utf8(o, 0x00A5);
          } else if (byte == 0x7E) {
            iso_2022_jp_output = false;
            o = write_utf8(o, 0x203E);
          } else if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
            iso_2022_jp_output = false;
            *o++ = static_cast<char>(byte);
          } else {
            iso_2022_jp_output = false;
            o = put_error(o);
          }
          break;
        case S::katakana:
          if (eoq) return o;
          if (byte == 0x1B) {
            decoder_state = S::escape_start;
          } else if (byte >= 0x21 && byte <= 0x5F) {
            iso_2022_jp_output = false;
            o = write_utf8(o, 0xFF61 - 0x21 + byte);
          } else {
            iso_2022_jp_output = false;
            o = put_error(o);
          }
          break;
        case S::leading_byte:
          if (eoq) return o;
          if (byte == 0x1B) {
            decoder_state = S::escape_start;
          } else if (byte >= 0x21 && byte <= 0x7E) {
            iso_2022_jp_output = false;
            iso_2022_jp_leading = byte;
            decoder_state = S::trailing_byte;
          } else {
            iso_2022_jp_output = false;
            o = put_error(o);
          }
          break;
        case S::trailing_byte:
          // 0x21 to 0x7E: steps 1-5 (the index jis0208 code point).
          if (eoq) {
            decoder_state = S::leading_byte;
            o = put_error(o);
          } else if (byte == 0x1B) {
            decoder_state = S::escape_start;
            o = put_error(o);
          } else if (byte >= 0x21 && byte <= 0x7E) {
            decoder_state = S::leading_byte;
            const std::uint32_t pointer = (iso_2022_jp_leading - 0x21u) * 94 + byte - 0x21u;
            const char32_t code_point = jis0208[pointer];
            o = code_point == 0 ? put_error(o) : write_utf8(o, code_point);
          } else {
            decoder_state = S::leading_byte;
            o = put_error(o);
          }
          break;
        case S::escape_start:
          // 1. "$" or "(" continue an escape sequence.
          if (!eoq && (byte == 0x24 || byte == 0x28)) {
            iso_2022_jp_leading = byte;
            decoder_state = S::escape;
            break;
          }
          // 2. Otherwise restore byte.
          if (!eoq) --i;
          // 3. Back to the output state, with an error.
          iso_2022_jp_output = false;
          decoder_state = decoder_output_state;
          o = put_error(o);
          break;
        case S::escape: {
          // 1-2.
          const u8 leading = iso_2022_jp_leading;
          iso_2022_jp_leading = 0x00;
          bool matched = true;
          S state = S::ascii;
          // 3-6. The four escape sequences this decoder knows.
          if (!eoq && leading == 0x28 && byte == 0x42) {
            state = S::ascii;
          } else if (!eoq && leading == 0x28 && byte == 0x4A) {
            state = S::roman;
          } else if (!eoq && leading == 0x28 && byte == 0x49) {
            state = S::katakana;
          } else if (!eoq && leading == 0x24 && (byte == 0x40 || byte == 0x42)) {
            state = S::leading_byte;
          } else {
            matched = false;
          }
          // 7. A recognised sequence switches state; two in a row with no
          //    output between them are an error.
          if (matched) {
            decoder_state = decoder_output_state = state;
            const bool output = iso_2022_jp_output;
            iso_2022_jp_output = true;
            if (output) o = put_error(o);
            break;
          }
          // 8. Restore leading (and byte, when there is one).
          i -= eoq ? 1 : 2;
          // 9.
          iso_2022_jp_output = false;
          decoder_state = decoder_output_state;
          o = put_error(o);
          break;
        }
      }
    }
  });
}

// ---- shared UTF-16 decoder -----------------------------------------------------

// OPTIMIZATION: a BMP code point that is not a surrogate as UTF-8, without
// branches: all three forms are computed and the right one kept.
inline char* put_bmp(char* o, std::uint32_t c) {
  const auto ge_80 = static_cast<std::uint32_t>(c >= 0x80);
  const auto ge_800 = static_cast<std::uint32_t>(c >= 0x800);
  const std::uint32_t one_mask = ge_80 - 1;      // all ones below U+0080
  const std::uint32_t three_mask = 0u - ge_800;  // all ones from U+0800
  const std::uint32_t two_mask = ~(one_mask | three_mask);
  const std::uint32_t two = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
  const std::uint32_t three =
      (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
  const std::uint32_t word = (c & one_mask) | (two & two_mask) | (three & three_mask);
  std::memcpy(o, &word, 4);
  return o + 1 + ge_80 + ge_800;
}

#if defined(__SSE2__)
// OPTIMIZATION: four BMP code points (32-bit lanes, no surrogates) as UTF-8
// words and lengths.
inline void utf8_words_x4(__m128i c, __m128i& words, __m128i& lengths) {
  const __m128i low6 = _mm_set1_epi32(0x3F);
  const __m128i cont = _mm_set1_epi32(0x80);
  const __m128i ge_80 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7F));    // all ones from U+0080
  const __m128i ge_800 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7FF));  // all ones from U+0800
  const __m128i last = _mm_or_si128(cont, _mm_and_si128(c, low6));
  const __m128i middle = _mm_or_si128(cont, _mm_and_si128(_mm_srli_epi32(c, 6), low6));
  const __m128i two =
      _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xC0), _mm_srli_epi32(c, 6)), _mm_slli_epi32(last, 8));
  const __m128i three = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xE0), _mm_srli_epi32(c, 12)),
                                     _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
  words = _mm_or_si128(
      _mm_andnot_si128(ge_80, c),
      _mm_or_si128(_mm_and_si128(_mm_andnot_si128(ge_800, ge_80), two), _mm_and_si128(ge_800, three)));
  // 1, plus one for each mask that is set (all ones, that is -1).
  lengths = _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), ge_80), ge_800);
}

// Eight BMP code points without surrogates (16-bit lanes) as UTF-8.
inline char* put_bmp_x8(char* o, __m128i units) {
  alignas(16) std::array<std::uint32_t, 8> words{};
  alignas(16) std::array<std::uint32_t, 8> lengths{};
  __m128i w;
  __m128i l;
  utf8_words_x4(_mm_unpacklo_epi16(units, _mm_setzero_si128()), w, l);
  _mm_store_si128(reinterpret_cast<__m128i*>(words.data()), w);
  _mm_store_si128(reinterpret_cast<__m128i*>(lengths.data()), l);
  utf8_words_x4(_mm_unpackhi_epi16(units, _mm_setzero_si128()), w, l);
  _mm_store_si128(reinterpret_cast<__m128i*>(words.data() + 4), w);
  _mm_store_si128(reinterpret_cast<__m128i*>(lengths.data() + 4), l);
  for (std::size_t k = 0; k < 8; ++k) {
    std::memcpy(o, &words[k], 4);
    o += lengths[k];
  }
  return o;
}
#endif

// Shared UTF-16 decoder: https://encoding.spec.whatwg.org/#shared-utf-16-decoder
// UTF-16BE decoder: https://encoding.spec.whatwg.org/#utf-16be-decoder
// UTF-16LE decoder: https://encoding.spec.whatwg.org/#utf-16le-decoder
// The code units are read two bytes at a time, so the leading byte of steps 3
// and 5 lives only across the end of the queue.
template <bool kIsUtf16Be>
std::string decode_utf16(std::string_view bytes) {
  const auto* in = reinterpret_cast<const u8*>(bytes.data());
  const std::size_t n = bytes.size();
  // Each code unit gives at most three bytes, a surrogate pair four; the
  // branch-free writer stores four bytes at a time.
  return with_buffer(n / 2 * 3 + 20, [&](char* out) {
    char* o = out;
    char16_t leading_surrogate = 0;  // 0: null
    std::size_t i = 0;
    // One step of the handler over the code unit at in[i], in[i + 1].
    const auto step = [&] {
      // 4. The code unit from the leading byte and this byte.
      const char16_t code_unit = kIsUtf16Be ? static_cast<char16_t>((in[i] << 8) | in[i + 1])
                                            : static_cast<char16_t>((in[i + 1] << 8) | in[i]);
      i += 2;
      if (leading_surrogate == 0 && (code_unit & 0xF800) != 0xD800) {
        // 9. Not a surrogate, none pending (steps 6-8 do not apply): the code
        //    point itself.
        o = put_bmp(o, code_unit);
        return;
      }
      // 6. A pending leading surrogate: a pair, or an error and the code
      //    unit's two bytes restored.
      if (leading_surrogate != 0) {
        const char16_t lead = leading_surrogate;
        leading_surrogate = 0;
        if (code_unit >= 0xDC00 && code_unit <= 0xDFFF) {
          o = write_utf8(o, 0x10000 + ((lead - 0xD800u) << 10) + (code_unit - 0xDC00u));
          return;
        }
        i -= 2;
        o = put_error(o);
        return;
      }
      // 7-8. A leading surrogate waits for its pair; a trailing one alone is an error.
      if (code_unit <= 0xDBFF) {
        leading_surrogate = code_unit;
      } else {
        o = put_error(o);
      }
    };
    while (i + 16 <= n) {
#if defined(__SSE2__)
      if (leading_surrogate == 0) {
        // OPTIMIZATION: eight code units at a time when no surrogate is
        // pending, as native 16-bit lanes.
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if constexpr (kIsUtf16Be) {
          units = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
        }
        const __m128i ascii = _mm_cmpeq_epi16(
            _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
        if (_mm_movemask_epi8(ascii) == 0xFFFF) {
          // All below U+0080: narrow to bytes.
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
          o += 8;
          i += 16;
          continue;
        }
        const __m128i surrogate =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                            _mm_set1_epi16(static_cast<short>(0xD800)));
        if (_mm_movemask_epi8(surrogate) == 0) {
          // No surrogates: every unit is its own code point.
          o = put_bmp_x8(o, units);
          i += 16;
          continue;
        }
      }
#endif
      for (int k = 0; k < 8; ++k) step();
    }
    while (i + 2 <= n) step();  // NOLINT(bugprone-infinite-loop): step() advances i
    // 1. End-of-queue with a leading byte or a leading surrogate: one error.
    if (i < n || leading_surrogate != 0) o = put_error(o);
    return o;
  });
}

Index single_byte_index(Encoding e) {
  if (e == Encoding::iso_8859_8_i) return Index::iso_8859_8;
  // The single-byte encodings after ISO-8859-8-I are one further along than
  // their indexes.
  const int k = static_cast<int>(e);
  const int first = static_cast<int>(Encoding::ibm866);
  const int after_8_i = static_cast<int>(Encoding::iso_8859_8_i);
  return static_cast<Index>(k < after_8_i ? k - first : k - first - 1);
}

static_assert(static_cast<int>(Encoding::x_mac_cyrillic) - 2 == static_cast<int>(Index::x_mac_cyrillic));

// The fallback encoding of a body: its label's, UTF-8 for an unknown one.
Encoding label_encoding(std::optional<std::string_view> content_type) {
  return get_encoding(charset_label(content_type)).value_or(Encoding::utf_8);
}

// Decode: https://encoding.spec.whatwg.org/#decode
std::string decode_with_fallback(std::string_view bytes, Encoding encoding) {
  // 1. BOM sniff.
  const std::optional<Encoding> bom_encoding = bom_sniff(bytes);
  // 2. A byte order mark decides the encoding and is read (dropped).
  if (bom_encoding) {
    encoding = *bom_encoding;
    bytes.remove_prefix(encoding == Encoding::utf_8 ? 3 : 2);
  }
  // 3-4. Process the rest with the encoding's decoder.
  return decode(bytes, encoding);
}

}  // namespace

// Process a queue with the encoding's decoder and error mode "replacement":
// https://encoding.spec.whatwg.org/#concept-encoding-run
std::string decode(std::string_view bytes, Encoding e) {
  switch (e) {
    case Encoding::utf_8:
      return decode_utf8(bytes);
    case Encoding::gbk:
    case Encoding::gb18030:
      return run_decoder(bytes, Gb18030Handler{Utf8Index(Index::gb18030)});
    case Encoding::big5:
      return run_decoder(bytes, Big5Handler{Utf8Index(Index::big5)});
    case Encoding::euc_jp:
      return run_decoder(bytes, EucJpHandler{Utf8Index(Index::jis0208), Utf8Index(Index::jis0212)});
    case Encoding::iso_2022_jp:
      return decode_iso_2022_jp(bytes);
    case Encoding::shift_jis:
      return run_decoder(bytes, ShiftJisHandler{Utf8Index(Index::jis0208)});
    case Encoding::euc_kr:
      return run_decoder(bytes, EucKrHandler{Utf8Index(Index::euc_kr)});
    case Encoding::replacement:
      // Replacement decoder: https://encoding.spec.whatwg.org/#replacement-decoder
      // 1. Finished on end-of-queue; 2. one error; 3. then finished.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::utf_16be:
      return decode_utf16<true>(bytes);
    case Encoding::utf_16le:
      return decode_utf16<false>(bytes);
    case Encoding::x_user_defined: {
      static const ByteTable table = make_x_user_defined_table();
      return decode_with_byte_table(bytes, table);
    }
    default:
      return decode_with_byte_table(bytes, byte_table(single_byte_index(e)));
  }
}

// BOM sniff: https://encoding.spec.whatwg.org/#bom-sniff
std::optional<Encoding> bom_sniff(std::string_view bytes) {
  // 1. (Peeking three bytes is looking at the start of `bytes`.)
  // 2. The first row whose byte order mark starts the bytes.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Encoding::utf_8;
  if (bytes.starts_with("\xFE\xFF")) return Encoding::utf_16be;
  if (bytes.starts_with("\xFF\xFE")) return Encoding::utf_16le;
  return std::nullopt;
}

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
  return decode_with_fallback(body, label_encoding(content_type));
}

std::string decode_body(std::string&& body, std::optional<std::string_view> content_type) {
  const Encoding fallback = label_encoding(content_type);
  if (fallback == Encoding::utf_8 && !bom_sniff(body)) {
    // OPTIMIZATION: with no byte order mark the UTF-8 decoder reads the whole
    // body, and valid UTF-8 decodes to itself: the buffer is the text.
    if (simdjson::validate_utf8(body.data(), body.size())) return std::move(body);
    return decode_invalid_utf8(body);
  }
  return decode_with_fallback(body, fallback);
}

}  // namespace encoding
