// The basic URL parser, the host parser and the URL serializer, written step
// by step after the URL Standard. Input is bytes; they are decoded as UTF-8
// (U+FFFD for invalid sequences) and then handled as UTF-8 bytes: every
// decision of the state machine is about ASCII code points, and percent-encoding
// a code point is the same as percent-encoding each byte of its UTF-8 form.
#include "url/url.h"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include "encoding/decode.h"
#include "encoding/utf8.h"
#include "text/ascii.h"
#include "url/idna.h"

namespace url {
namespace {

constexpr std::uint32_t npos32 = std::numeric_limits<std::uint32_t>::max();

// ---- Strings ------------------------------------------------------------------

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

// Copies v to out. Components are mostly short: up to sixteen bytes are
// copied with two overlapping fixed-size moves instead of a library call.
inline void copy_bytes(char* out, std::string_view v) {
  const char* in = v.data();
  const std::size_t n = v.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else if (n > 0 && n < 4) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  } else if (n > 16) {
    std::memcpy(out, in, n);
  }
}

// ---- Percent-encoded bytes ------------------------------------------------

// One bit per percent-encode set; a byte is in a set when its bit is on.
enum EncodeSet : std::uint8_t {
  c0_control_set = 1 << 0,
  fragment_set = 1 << 1,
  query_set = 1 << 2,
  special_query_set = 1 << 3,
  path_set = 1 << 4,
  userinfo_set = 1 << 5,
  // Not encode sets: the code points that end a path segment.
  special_path_end = 1 << 6,  // '/', '\\', '?', '#'
  path_end = 1 << 7,          // '/', '?', '#'
};

constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    // C0 control percent-encode set: C0 controls and everything above U+007E (~).
    if (c < 0x20 || c > 0x7E) bits |= c0_control_set;
    // Fragment: C0 control set and space " < > `.
    if ((bits & c0_control_set) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`')
      bits |= fragment_set;
    // Query: C0 control set and space " # < >.
    if ((bits & c0_control_set) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
      bits |= query_set;
    // Special-query: query set and '.
    if ((bits & query_set) || c == '\'') bits |= special_query_set;
    // Path: query set and ? ^ ` { }.
    if ((bits & query_set) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}') bits |= path_set;
    // Userinfo: path set and / : ; = @ [ \ ] |.
    if ((bits & path_set) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
        (c >= '[' && c <= ']') || c == '|')
      bits |= userinfo_set;
    if (c == '/' || c == '?' || c == '#') bits |= special_path_end | path_end;
    if (c == '\\') bits |= special_path_end;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}
constexpr auto encode_sets = make_encode_sets();

constexpr bool in_set(unsigned char c, EncodeSet set) { return (encode_sets[c] & set) != 0; }
static_assert(in_set(0x00, c0_control_set) && in_set(0x7F, c0_control_set) && in_set(0xFF, c0_control_set));
static_assert(!in_set('~', c0_control_set) && !in_set(' ', c0_control_set));
static_assert(in_set('`', fragment_set) && !in_set('#', fragment_set));
static_assert(in_set('#', query_set) && !in_set('`', query_set) && !in_set('\'', query_set));
static_assert(in_set('\'', special_query_set));
static_assert(in_set('?', path_set) && in_set('{', path_set) && !in_set('/', path_set) &&
              !in_set('%', path_set));
static_assert(in_set('@', userinfo_set) && in_set('|', userinfo_set) && in_set('\\', userinfo_set));
static_assert(!in_set('-', userinfo_set) && !in_set('%', userinfo_set) && !in_set('&', userinfo_set));
static_assert(in_set('\\', special_path_end) && !in_set('\\', path_end) && in_set('#', path_end));

// Code points that end a run in the scheme, authority and host states.
enum StopClass : std::uint8_t {
  scheme_code_point = 1 << 0,  // ASCII alphanumeric, '+', '-', '.'
  authority_end = 1 << 1,      // '@', '/', '?', '#'
  host_end = 1 << 2,           // ':', '/', '?', '#', '[', ']'
  backslash = 1 << 3,          // '\\': ends authority and host of special URLs
};

constexpr std::array<std::uint8_t, 256> make_stop_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
        c == '.')
      bits |= scheme_code_point;
    if (c == '@' || c == '/' || c == '?' || c == '#') bits |= authority_end;
    if (c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']') bits |= host_end;
    if (c == '\\') bits |= backslash;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}
constexpr auto stop_classes = make_stop_classes();
constexpr bool has_class(std::uint8_t bits, std::uint8_t cls) { return (bits & cls) != 0; }
static_assert(has_class(stop_classes['+'], scheme_code_point) &&
              !has_class(stop_classes[':'], scheme_code_point));
static_assert(has_class(stop_classes['@'], authority_end) && !has_class(stop_classes['@'], host_end));
static_assert(has_class(stop_classes['['], host_end) && has_class(stop_classes['\\'], backslash));

constexpr char hex_upper[] = "0123456789ABCDEF";

// UTF-8 percent-encode, applied to one byte of a code point's UTF-8 form.
inline void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    const char e[3] = {'%', hex_upper[c >> 4], hex_upper[c & 0xF]};
    out.append(e, 3);
  } else {
    append_byte(out, static_cast<char>(c));
  }
}

// The first index from i whose byte has a class in `mask` (per `table`), or
// s.size(). Four bytes a step: runs of ordinary bytes are the common case.
inline std::size_t find_class(std::string_view s, std::size_t i, const std::array<std::uint8_t, 256>& table,
                              std::uint8_t mask) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (; i + 4 <= n; i += 4)
    if ((table[d[i]] | table[d[i + 1]] | table[d[i + 2]] | table[d[i + 3]]) & mask) break;
  while (i < n && !(table[d[i]] & mask)) ++i;
  return i;
}

// ---- Sixteen bytes at a time ------------------------------------------------
//
// Fast path for the runs above: a byte class of one of the tables, tested on
// sixteen bytes with SSE2 compares. A class here is a list of ASCII bytes
// from 0x20 up, optionally with all C0 controls and with all bytes from 0x80 up.

struct SimdClass {
  bool controls = false;  // 0x00-0x1F
  bool high = false;      // 0x80-0xFF
  std::uint8_t count = 0;
  std::array<char, 16> chars{};
  std::array<bool, 256> member{};  // the class itself, for the bytes left over
};

constexpr SimdClass make_simd_class(const std::array<std::uint8_t, 256>& table, std::uint8_t mask) {
  SimdClass k;
  k.controls = (table[0] & mask) != 0;
  k.high = (table[0x80] & mask) != 0;
  for (int c = 0x20; c < 0x80; ++c)
    if (table[static_cast<std::size_t>(c)] & mask) k.chars.at(k.count++) = static_cast<char>(c);
  for (int c = 0; c < 256; ++c)
    k.member[static_cast<std::size_t>(c)] = (table[static_cast<std::size_t>(c)] & mask) != 0;
  return k;
}

// Whether the compares describe the class exactly.
constexpr bool simd_class_is_exact(const SimdClass& k) {
  for (int c = 0; c < 256; ++c) {
    bool in = (c < 0x20 && k.controls) || (c >= 0x80 && k.high);
    for (std::size_t j = 0; j < k.count; ++j) in = in || k.chars[j] == static_cast<char>(c);
    if (in != k.member[static_cast<std::size_t>(c)]) return false;
  }
  return true;
}

constexpr SimdClass fragment_class = make_simd_class(encode_sets, fragment_set);
constexpr SimdClass query_class = make_simd_class(encode_sets, query_set);
constexpr SimdClass special_query_class = make_simd_class(encode_sets, special_query_set);
constexpr SimdClass path_run_end = make_simd_class(encode_sets, path_end | path_set);
constexpr SimdClass special_path_run_end = make_simd_class(encode_sets, special_path_end | path_set);
constexpr SimdClass authority_run_end = make_simd_class(stop_classes, authority_end | host_end);
constexpr SimdClass special_authority_run_end =
    make_simd_class(stop_classes, authority_end | backslash | host_end);
static_assert(simd_class_is_exact(fragment_class) && simd_class_is_exact(query_class) &&
              simd_class_is_exact(special_query_class) && simd_class_is_exact(path_run_end) &&
              simd_class_is_exact(special_path_run_end) && simd_class_is_exact(authority_run_end) &&
              simd_class_is_exact(special_authority_run_end));

// One bit per byte of v that is in K.
template <const SimdClass& K>
[[gnu::always_inline]] inline unsigned simd_class_bits(__m128i v) {
  __m128i hit = _mm_setzero_si128();
  // As signed bytes, 0x80-0xFF are negative: "less than 0x20" takes them with the C0 controls.
  if constexpr (K.controls && K.high)
    hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  else if constexpr (K.controls)
    hit = _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  else if constexpr (K.high)
    hit = _mm_cmplt_epi8(v, _mm_setzero_si128());
  for (std::size_t j = 0; j < K.count; ++j)
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(K.chars[j])));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The first index from i whose byte is in K, or s.size().
template <const SimdClass& K>
[[gnu::always_inline]] inline std::size_t find_in(std::string_view s, std::size_t i) {
  const char* d = s.data();
  const std::size_t n = s.size();
  for (; i + 16 <= n; i += 16) {
    const unsigned bits = simd_class_bits<K>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)));
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  if (i == n) return n;
  if (n >= 16) {
    // The last sixteen bytes, without those already seen.
    const unsigned bits =
        simd_class_bits<K>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - 16))) >> (i - (n - 16));
    return bits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(bits)) : n;
  }
  while (i < n && !K.member[static_cast<unsigned char>(d[i])]) ++i;
  return i;
}

// The first index from i whose byte is in `set`, or s.size().
inline std::size_t find_in_set(std::string_view s, std::size_t i, EncodeSet set) {
  switch (set) {
    case fragment_set:
      return find_in<fragment_class>(s, i);
    case query_set:
      return find_in<query_class>(s, i);
    case special_query_set:
      return find_in<special_query_class>(s, i);
    default:
      return find_class(s, i, encode_sets, set);
  }
}

// UTF-8 percent-encode of s from `from` on; bytes outside the set are copied in bulk.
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
static_assert(in_set('#', query_set) && in_set('#', special_query_set));

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Percent-decode a string (bytes).
std::string percent_decode_bytes(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Hosts ------------------------------------------------------------------

struct Host {
  HostKind kind = HostKind::none;
  std::string text;  // serialized
  void set_empty() {
    kind = HostKind::empty;
    text.clear();
  }
};

// forbidden host code point
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// forbidden domain code point
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Byte classes for domain to ASCII.
enum DomainClass : std::uint8_t { forbidden_domain = 1, non_ascii = 2 };
constexpr std::array<std::uint8_t, 256> make_domain_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
        (is_forbidden_domain_code_point(static_cast<unsigned char>(c)) ? forbidden_domain : 0) |
        (c >= 0x80 ? non_ascii : 0));
  return t;
}
constexpr auto domain_classes = make_domain_classes();
static_assert(has_class(domain_classes['%'], forbidden_domain) &&
              has_class(domain_classes[0x7F], forbidden_domain));
static_assert(!has_class(domain_classes['_'], forbidden_domain) &&
              has_class(domain_classes[0x80], non_ascii) &&
              !has_class(domain_classes[0x80], forbidden_domain));

constexpr SimdClass forbidden_domain_class = make_simd_class(domain_classes, forbidden_domain);
static_assert(simd_class_is_exact(forbidden_domain_class));

// domain to ASCII (the domain parser with beStrict false). Writes the result
// to `result`. An ASCII domain is its own result, lowercased, whatever UTS #46
// ToASCII would say of it ("xn--a" and "xn--" stay); only a domain with a
// code point above U+007F goes through ToASCII.
bool domain_to_ascii(std::string_view domain, std::string& result) {
  // One pass (a table lookup per byte, or sixteen bytes at a time) lowercases
  // the domain and gathers what the steps below need to know: is it ASCII,
  // does it hold a forbidden domain code point.
  std::uint8_t seen = 0;
  overwrite(result, domain.size(), [&](char* out) {
    const std::size_t n = domain.size();
    if (n < 16) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        seen |= domain_classes[c];
        out[i] = ascii::lower_table[c];
      }
      return;
    }
    // Sixteen bytes at a time; the last block overlaps the one before.
    unsigned forbidden = 0, high = 0;
    auto block = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(domain.data() + at));
      forbidden |= simd_class_bits<forbidden_domain_class>(v);
      high |= static_cast<unsigned>(_mm_movemask_epi8(v));
      const __m128i upper =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                       _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) block(i);
    if (i < n) block(n - 16);
    seen = static_cast<std::uint8_t>((forbidden ? forbidden_domain : 0) | (high ? non_ascii : 0));
  });
  // 5. If domain is an ASCII string, result is domain, ASCII lowercased
  //    (written above); then steps 7 and 8.
  if (!(seen & non_ascii)) return !result.empty() && !(seen & forbidden_domain);
  // 6. Otherwise:
  // 6.1. Set result to the result of running domain parser ToASCII with domain
  //      and false: Unicode ToASCII with CheckHyphens false, CheckBidi true,
  //      CheckJoiners true, UseSTD3ASCIIRules false, Transitional_Processing
  //      false and VerifyDnsLength false.
  //      ICU costs microseconds per name and the same hosts come back again
  //      and again, so recent short names are remembered per thread.
  struct Remembered {
    std::string domain, ascii;
    bool ok = false, used = false;
  };
  thread_local std::array<Remembered, 64> remembered;
  const bool rememberable = domain.size() <= 128;
  Remembered& slot = remembered[std::hash<std::string_view>{}(domain) % remembered.size()];
  if (rememberable && slot.used && slot.domain == domain) {
    if (!slot.ok) return false;
    result.assign(slot.ascii);
  } else {
    auto ascii = idna::to_ascii(domain, idna::Uts46Options{});
    if (rememberable) {
      slot.used = true;
      slot.domain.assign(domain);
      slot.ok = ascii.has_value();
      slot.ascii.assign(ascii.value_or(std::string{}));
    }
    // 6.2. If result is a failure value, then return failure.
    if (!ascii) return false;
    result.assign(*ascii);
  }
  // 7. If result is the empty string, then return failure.
  if (result.empty()) return false;
  // 8. If result contains a forbidden domain code point, then return failure.
  for (const char c : result)
    if (domain_classes[static_cast<unsigned char>(c)] & forbidden_domain) return false;
  return true;
}

// IPv4 number parser: the value (saturated above 2^40), nullopt for failure.
// Whether the number was decimal only matters for validation errors that do
// not fail, so it is not returned.
std::optional<std::uint64_t> ipv4_number_parse(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 3-4. The radix from a 0x / 0 prefix.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. If input is the empty string, then return (0, true).
  if (input.empty()) return 0;
  // 6-7. Radix-R digits only; the value.
  std::uint64_t value = 0;
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (value > cap) value = cap;
  }
  return value;
}

// ends in a number checker
bool ends_in_a_number(std::string_view input) {
  // 1-2. Split on '.', dropping one trailing empty part.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  // 3. Let last be the last item in parts.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // Fast path: every number, "0x" ones included, starts with an ASCII digit,
  // so a last part that does not (an empty one included) fails steps 4 and 5.
  if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
  // 4. All ASCII digits.
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  // 5. Parsing last as an IPv4 number does not fail.
  return ipv4_number_parse(last).has_value();
}

// IPv4 parser
std::optional<std::uint32_t> ipv4_parse(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on '.'.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  // 2. If the last item in parts is the empty string, remove it (when there are others).
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    // 4. If parts's size is greater than 4, return failure.
    if (count == 4) return std::nullopt;
    parts[count++] =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // 5-6. Parse each part.
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    auto n = ipv4_number_parse(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  // 8. If any but the last item in numbers is greater than 255, return failure.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // 9. If the last item is >= 256^(5 - size), return failure.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  // 10-13. Combine.
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// IPv4 serializer
void ipv4_serialize(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    if (byte >= 100) append_byte(out, static_cast<char>('0' + byte / 100));
    if (byte >= 10) append_byte(out, static_cast<char>('0' + byte / 10 % 10));
    append_byte(out, static_cast<char>('0' + byte % 10));
    if (i != 0) out += '.';
  }
}

// IPv6 parser
std::optional<std::array<std::uint16_t, 8>> ipv6_parse(std::string_view input) {
  // 1-4. address, pieceIndex, compress, pointer.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // 5. A leading "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point.
  while (at(p) != -1) {
    // 6.1. Too many pieces.
    if (piece_index == 8) return std::nullopt;
    // 6.2. Compression.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4. Up to four hex digits.
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // 6.5. An embedded IPv4 address.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // 6.6. A ':' that must be followed by more.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      // 6.7. Any other code point.
      return std::nullopt;
    }
    // 6.8-6.9. Store the piece.
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after the compression to the end.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Too few pieces without compression.
    return std::nullopt;
  }
  return address;
}

// IPv6 serializer (between the brackets)
void ipv6_serialize(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // 2. Find the IPv6 address compressed piece index: the first longest run of
  //    two or more zero pieces.
  int longest_index = -1, longest_size = 1, found_index = -1, found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size) longest_index = found_index;
  const int compress = longest_index;
  // 3-4. Write the pieces.
  bool ignore0 = false;
  static constexpr char hex_lower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (piece >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += hex_lower[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
}

// opaque-host parser
bool opaque_host_parse(std::string_view input, Host& host) {
  // 1. If input contains a forbidden host code point, return failure.
  for (const char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
  // 4. UTF-8 percent-encode input using the C0 control percent-encode set.
  host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
  host.text.clear();
  percent_encode_run(host.text, input, c0_control_set);
  return true;
}

// host parser. Writes the host to `host`; false for failure.
bool host_parse(std::string_view input, bool is_opaque, Host& host) {
  // 1. An IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return false;
    host.kind = HostKind::ipv6;
    host.text.clear();
    host.text += '[';
    ipv6_serialize(*address, host.text);
    host.text += ']';
    return true;
  }
  // 2. If isOpaque is true, return the result of opaque-host parsing input.
  if (is_opaque) return opaque_host_parse(input, host);
  // 5. Let domain be the result of running UTF-8 decode without BOM on the
  //    percent-decoding of input (a sequence that is not UTF-8 would decode to
  //    U+FFFD, which the domain to ASCII step rejects, so it fails here).
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode_bytes(input);
    domain = decoded;
    if (!encoding::is_valid_utf8(domain)) return false;
  }
  // 6-7. Let asciiDomain be the result of running domain to ASCII with domain and false.
  if (!domain_to_ascii(domain, host.text)) return false;
  // 8. If asciiDomain ends in a number, return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(host.text)) {
    auto address = ipv4_parse(host.text);
    if (!address) return false;
    host.kind = HostKind::ipv4;
    host.text.clear();
    ipv4_serialize(*address, host.text);
    return true;
  }
  // 9. Return asciiDomain.
  host.kind = HostKind::domain;
  return true;
}

// ---- URL records ------------------------------------------------------------

enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

SchemeKind scheme_kind(std::string_view s) {
  if (s == "http") return SchemeKind::http;
  if (s == "https") return SchemeKind::https;
  if (s == "ws") return SchemeKind::ws;
  if (s == "wss") return SchemeKind::wss;
  if (s == "ftp") return SchemeKind::ftp;
  if (s == "file") return SchemeKind::file;
  return SchemeKind::other;
}

std::optional<std::uint16_t> default_port_of(SchemeKind k) {
  switch (k) {
    case SchemeKind::http:
    case SchemeKind::ws:
      return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
      return 443;
    case SchemeKind::ftp:
      return 21;
    default:
      return std::nullopt;
  }
}

// The parser's working record. `path` holds the path serialized ("/a/b"), or
// the opaque path; `path_segments` counts the segments of a list path.
struct Record {
  std::string scheme;
  SchemeKind kind = SchemeKind::other;
  bool special = false;
  std::string username, password;
  Host host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::size_t path_segments = 0;
  bool opaque_path = false;
  std::string query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;

  void clear() {
    scheme.clear();
    kind = SchemeKind::other;
    special = false;
    username.clear();
    password.clear();
    host.kind = HostKind::none;
    host.text.clear();
    port.reset();
    path.clear();
    path_segments = 0;
    opaque_path = false;
    query.clear();
    has_query = false;
    fragment.clear();
    has_fragment = false;
  }
  void set_scheme(std::string_view s) {
    scheme.assign(s);
    kind = scheme_kind(scheme);
    special = kind != SchemeKind::other;
  }
  void set_scheme_lowercased(std::string_view s) {
    overwrite(scheme, s.size(), [&](char* out) {
      for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = ascii::lower_table[static_cast<unsigned char>(s[i])];
    });
    kind = scheme_kind(scheme);
    special = kind != SchemeKind::other;
  }
};

// A normalized Windows drive letter: an ASCII alpha and ':'.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
// starts with a Windows drive letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// shorten a url's path
void shorten_path(Record& url) {
  // 2-3. A lone normalized Windows drive letter of a file URL stays.
  if (url.kind == SchemeKind::file && url.path_segments == 1 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1)))
    return;
  // 4. Remove path's last item, if any.
  if (url.path_segments == 0) return;
  url.path.resize(url.path.rfind('/'));
  --url.path_segments;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
bool is_double_dot_segment(std::string_view s) {
  auto dot_at = [&](std::size_t i, std::size_t& next) {
    if (i < s.size() && s[i] == '.') {
      next = i + 1;
      return true;
    }
    if (i + 3 <= s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
      next = i + 3;
      return true;
    }
    return false;
  };
  if (s.size() < 2 || s.size() > 6) return false;
  std::size_t i = 0;
  return dot_at(0, i) && dot_at(i, i) && i == s.size();
}

std::size_t count_segments(std::string_view path) {
  std::size_t n = 0;
  for (const char c : path) n += c == '/';
  return n;
}

// Copies host, credentials and port of `base` into `url`.
void copy_authority(Record& url, const Url& base) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.host.kind = base.host_kind();
  url.host.text.assign(base.host());
  url.port = base.port();
}

void copy_path(Record& url, const Url& base) {
  url.path.assign(base.pathname());
  url.opaque_path = base.has_opaque_path();
  url.path_segments = url.opaque_path ? 0 : count_segments(url.path);
}

void copy_query(Record& url, const Url& base) {
  const auto q = base.query();
  url.has_query = q.has_value();
  url.query.assign(q.value_or(std::string_view{}));
}

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int eof = -1;

// basic URL parser (without url and state override). `input` is valid UTF-8;
// `may_have_tabs` is false when it holds no ASCII tab or newline.
bool basic_url_parse(std::string_view input, const Url* base, Record& url, bool may_have_tabs) {
  // 1. Remove any leading and trailing C0 control or space.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // 2. Remove all ASCII tab or newline.
  thread_local std::string without_tabs;
  if (may_have_tabs) {
    without_tabs.clear();
    for (const char c : input)
      if (c != '\t' && c != '\n' && c != '\r') without_tabs += c;
    input = without_tabs;
  }
  const std::string_view base_scheme = base ? base->scheme() : std::string_view{};

  // 3-8. state, buffer (as the index where it starts in input), flags, pointer.
  State state = State::scheme_start;
  std::ptrdiff_t buffer_start = 0;  // -1: the buffer starts at the next code point read
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::ptrdiff_t host_stop = -1;  // authority state: first ':', '[' or ']' of the buffer
  bool segment_open = false;      // path state: a '/' for the current segment is written
  std::size_t segment_start = 0;  // index in url.path after that '/'
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
  };
  auto buffer = [&](std::ptrdiff_t p) {
    return std::string_view(input.data() + buffer_start, static_cast<std::size_t>(p - buffer_start));
  };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) { return at(p + 1) == ch; };

  for (std::ptrdiff_t p = 0;; ++p) {
    int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : eof;  // p >= 0 here
    if (buffer_start < 0) buffer_start = p;
    switch (state) {
      case State::scheme_start:
        // scheme start state
        if (is_ascii_alpha(c)) {
          state = State::scheme;
          buffer_start = p;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        // scheme state
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          // The buffer is lowercased when it becomes the scheme; the run is taken at once.
          while (p + 1 < n &&
                 (stop_classes[static_cast<unsigned char>(input[static_cast<std::size_t>(p) + 1])] &
                  scheme_code_point))
            ++p;
        } else if (c == ':') {
          url.set_scheme_lowercased(buffer(p));
          buffer_start = -1;
          if (url.kind == SchemeKind::file) {
            state = State::file;
          } else if (url.special && base != nullptr && base_scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.path.clear();
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Start over from the first code point, without a scheme.
          url.scheme.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        // no scheme state
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path() && c == '#') {
          url.set_scheme(base_scheme);
          copy_path(url, *base);
          copy_query(url, *base);
          url.has_fragment = true;
          state = State::fragment;
        } else if (base_scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // special relative or authority state
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        // path or authority state
        if (c == '/') {
          state = State::authority;
          buffer_start = -1;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // relative state
        // 1-2. The scheme of base.
        url.set_scheme(base_scheme);
        if (c == '/') {
          state = State::relative_slash;
        } else if (url.special && c == '\\') {
          state = State::relative_slash;
        } else {
          copy_authority(url, *base);
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != eof) {
            url.query.clear();
            url.has_query = false;
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // relative slash state
        if (url.special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
          buffer_start = -1;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        // special authority slashes state
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        // special authority ignore slashes state
        if (c != '/' && c != '\\') {
          state = State::authority;
          buffer_start = -1;
          --p;
        }
        break;

      case State::authority:
        // authority state
        if (c == '@') {
          // 1-4. Everything before the last '@' is user info; an earlier '@'
          //      is kept as "%40".
          std::string& first_target = password_token_seen ? url.password : url.username;
          if (at_sign_seen) first_target += "%40";
          at_sign_seen = true;
          for (const char ch : buffer(p)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? url.password : url.username,
                                static_cast<unsigned char>(ch), userinfo_set);
          }
          buffer_start = -1;
          host_stop = -1;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 1. User info without a host.
          if (at_sign_seen && p == buffer_start) return false;
          // 2. Go back to the start of the buffer and read it as the host.
          //    Fast path: when the host state would stop at the end of the
          //    buffer or at a ':' outside brackets, its steps are taken here
          //    without reading the buffer again.
          if (host_stop < 0) {
            // The host state at c: 1. A special URL needs a host.
            if (url.special && p == buffer_start) return false;
            if (!host_parse(buffer(p), !url.special, url.host)) return false;
            buffer_start = -1;
            state = State::path_start;
            --p;
          } else if (input[static_cast<std::size_t>(host_stop)] == ':') {
            // The host state at the ':': 1. If buffer is the empty string, return failure.
            if (host_stop == buffer_start) return false;
            if (!host_parse(buffer(host_stop), !url.special, url.host)) return false;
            buffer_start = -1;
            state = State::port;
            p = host_stop;
          } else {
            p = buffer_start - 1;
            buffer_start = -1;
            state = State::host;
          }
        } else {
          // Part of the buffer, up to the next code point that matters; the
          // first ':', '[' or ']' is where the host state would stop.
          if (host_stop < 0 && (stop_classes[static_cast<unsigned char>(c)] & host_end)) host_stop = p;
          const std::size_t next = static_cast<std::size_t>(p) + 1;
          p = static_cast<std::ptrdiff_t>(url.special ? find_in<special_authority_run_end>(input, next)
                                                      : find_in<authority_run_end>(input, next)) -
              1;
        }
        break;

      case State::host:
        // host state
        if (c == ':' && !inside_brackets) {
          // 1. If buffer is the empty string, return failure.
          if (p == buffer_start) return false;
          // 3-5. Host parsing buffer.
          if (!host_parse(buffer(p), !url.special, url.host)) return false;
          buffer_start = -1;
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 1. A special URL needs a host.
          if (url.special && p == buffer_start) return false;
          if (!host_parse(buffer(p), !url.special, url.host)) return false;
          buffer_start = -1;
          state = State::path_start;
          --p;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::uint8_t stop = url.special ? (host_end | backslash) : host_end;
          p = static_cast<std::ptrdiff_t>(
                  find_class(input, static_cast<std::size_t>(p) + 1, stop_classes, stop)) -
              1;
        }
        break;

      case State::port:
        // port state
        if (is_ascii_digit(c)) {
          // Part of the buffer, with the digits after it.
          while (p + 1 < n &&
                 is_ascii_digit(static_cast<unsigned char>(input[static_cast<std::size_t>(p) + 1])))
            ++p;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 1. A port from the digits.
          if (p != buffer_start) {
            std::uint32_t port = 0;
            for (const char d : buffer(p)) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return false;
            }
            if (default_port_of(url.kind) == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
          }
          buffer_start = -1;
          state = State::path_start;
          --p;
        } else {
          return false;
        }
        break;

      case State::file:
        // file state
        // 1-2. Scheme "file" and the empty host.
        url.set_scheme("file");
        url.host.set_empty();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base_scheme == "file") {
          url.host.kind = base->host_kind();
          url.host.text.assign(base->host());
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != eof) {
            url.query.clear();
            url.has_query = false;
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
              url.path_segments = 0;
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        // file slash state
        if (c == '/' || c == '\\') {
          state = State::file_host;
          buffer_start = -1;
        } else {
          if (base != nullptr && base_scheme == "file") {
            url.host.kind = base->host_kind();
            url.host.text.assign(base->host());
            const std::string_view base_path = base->pathname();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))) &&
                !base->has_opaque_path() && base_path.size() >= 3 &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              url.path.assign(base_path.substr(0, 3));
              url.path_segments = 1;
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        // file host state
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          const std::string_view buf = buffer(p + 1);
          if (is_windows_drive_letter(buf)) {
            // The buffer is not reset: it starts the first path segment.
            url.path += '/';
            segment_start = url.path.size();
            url.path.append(buf);
            segment_open = true;
            state = State::path;
          } else if (buf.empty()) {
            url.host.set_empty();
            state = State::path_start;
          } else {
            if (!host_parse(buf, !url.special, url.host)) return false;
            if (url.host.text == "localhost") url.host.set_empty();
            buffer_start = -1;
            state = State::path_start;
          }
        }
        break;

      case State::path_start:
        // path start state
        if (url.special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        // path state
        const EncodeSet end = url.special ? special_path_end : path_end;
        if (c != eof && !in_set(static_cast<unsigned char>(c), end)) {
          // 2. UTF-8 percent-encode c using the path percent-encode set; the
          //    run up to the next delimiter is encoded at once, from `copy`
          //    (bytes copied as they are) and `q` (bytes looked at).
          std::size_t q = static_cast<std::size_t>(p), copy = q;
          if (!segment_open) {
            // The segment's '/'. Fast path: when the input has a '/' just
            // before, it is copied with the run.
            if (q > 0 && input[q - 1] == '/')
              --copy;
            else
              append_byte(url.path, '/');
            segment_start = url.path.size() + (q - copy);
            segment_open = true;
          }
          while (true) {
            const std::size_t r =
                url.special ? find_in<special_path_run_end>(input, q) : find_in<path_run_end>(input, q);
            url.path.append(input.data() + copy, r - copy);
            q = copy = r;
            if (r == input.size() || in_set(static_cast<unsigned char>(input[r]), end)) break;
            percent_encode_byte(url.path, static_cast<unsigned char>(input[r]), path_set);
            q = copy = r + 1;
          }
          // Fast path: the run stops at the end or at a delimiter, which
          // step 1 takes right away instead of on the next turn.
          p = static_cast<std::ptrdiff_t>(q);
          c = p < n ? static_cast<unsigned char>(input[q]) : eof;
        }
        // 1. c is the EOF code point, '/', '\\' of a special URL, '?' or '#'.
        {
          const bool slash = c == '/' || (url.special && c == '\\');
          const std::string_view segment = segment_open ? std::string_view(url.path.data() + segment_start,
                                                                           url.path.size() - segment_start)
                                                        : std::string_view{};
          // Only a segment that starts with '.' or '%' can be a dot segment.
          const bool maybe_dot = !segment.empty() && (segment[0] == '.' || segment[0] == '%');
          if (maybe_dot && is_double_dot_segment(segment)) {
            // 2. Shorten the path; a final ".." still leaves an empty segment.
            url.path.resize(segment_start - 1);
            shorten_path(url);
            if (!slash) {
              url.path += '/';
              ++url.path_segments;
            }
          } else if (maybe_dot && is_single_dot_segment(segment)) {
            // 3. A "." is dropped; a final one leaves an empty segment.
            url.path.resize(segment_start - 1);
            if (!slash) {
              url.path += '/';
              ++url.path_segments;
            }
          } else {
            // 4. Append buffer to url's path, with a drive letter normalized.
            if (!segment_open)
              url.path += '/';
            else if (url.kind == SchemeKind::file && url.path_segments == 0 &&
                     is_windows_drive_letter(segment))
              url.path[segment_start + 1] = ':';
            ++url.path_segments;
          }
          segment_open = false;
          if (c == '?') {
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          }
        }
        break;
      }

      case State::opaque_path:
        // opaque path state
        if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          if (next == '?' || next == '#')
            url.path += "%20";
          else
            url.path += ' ';
        } else if (c != eof) {
          percent_encode_byte(url.path, static_cast<unsigned char>(c), c0_control_set);
        }
        break;

      case State::query:
        // query state: up to '#' or the end, encoded with the (special-)query set
        if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != eof) {
          const EncodeSet set = url.special ? special_query_set : query_set;
          p = static_cast<std::ptrdiff_t>(
                  percent_encode_query_run(url.query, input, set, static_cast<std::size_t>(p))) -
              1;
        }
        break;

      case State::fragment:
        // fragment state
        if (c != eof) {
          percent_encode_run(url.fragment, input, fragment_set, static_cast<std::size_t>(p));
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  return true;
}

// One pass over the input, sixteen bytes at a time: is every byte ASCII, is
// there an ASCII tab or newline.
void scan_input(std::string_view s, bool& ascii, bool& tabs) {
  const char* d = s.data();
  const std::size_t n = s.size();
  if (n < 16) {
    unsigned high = 0;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(d[i]);
      high |= c;
      found = found || c == '\t' || c == '\n' || c == '\r';
    }
    ascii = high < 0x80;
    tabs = found;
    return;
  }
  __m128i high = _mm_setzero_si128(), found = _mm_setzero_si128();
  auto block = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    high = _mm_or_si128(high, v);
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) block(d + i);
  // The last sixteen bytes, overlapping ones already seen.
  if (i < n) block(d + n - 16);
  ascii = _mm_movemask_epi8(high) == 0;
  tabs = _mm_movemask_epi8(found) != 0;
}

}  // namespace

// The parser's access to Url's fields.
struct UrlBuilder {
  // URL serializer: writes href and records the component offsets. The size
  // is known up front, so href is allocated once and filled in place.
  static Url serialize(std::string_view scheme, std::string_view username, std::string_view password,
                       HostKind host_kind, std::string_view host, std::optional<std::uint16_t> port,
                       std::string_view path, bool opaque_path, std::optional<std::string_view> query,
                       std::optional<std::string_view> fragment) {
    Url u;
    const bool has_host = host_kind != HostKind::none;
    const bool credentials = has_host && (!username.empty() || !password.empty());
    const bool dot_prefix = !has_host && !opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/';
    char port_text[8];
    std::size_t port_length = 0;
    if (has_host && port) {
      // Digits of the port, written backwards and then turned around.
      unsigned v = *port;
      do {
        port_text[port_length++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (std::size_t i = 0; i < port_length / 2; ++i)
        std::swap(port_text[i], port_text[port_length - 1 - i]);
    }
    const std::size_t total =
        scheme.size() + 1 + (has_host ? 2 + host.size() : 0) +
        (credentials ? username.size() + 1 + (password.empty() ? 0 : password.size() + 1) : 0) +
        (port_length ? port_length + 1 : 0) + (dot_prefix ? 2 : 0) + path.size() +
        (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0);
    // Every byte of href is written below, so it is not zero-filled first.
    auto fill = [&](char* const begin, std::size_t) {
      char* out = begin;
      auto put = [&](std::string_view v) {
        copy_bytes(out, v);
        out += v.size();
      };
      auto here = [&] { return static_cast<std::uint32_t>(out - begin); };
      // 1. Scheme and ':'.
      put(scheme);
      u.scheme_end_ = here();
      *out++ = ':';
      // 2. The authority when there is a host.
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
      if (has_host) {
        put("//");
        u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
        if (credentials) {
          put(username);
          u.username_end_ = u.password_begin_ = u.password_end_ = here();
          if (!password.empty()) {
            *out++ = ':';
            u.password_begin_ = here();
            put(password);
            u.password_end_ = here();
          }
          *out++ = '@';
        }
      }
      u.host_begin_ = here();
      put(host_kind == HostKind::none ? std::string_view{} : host);
      u.host_end_ = here();
      if (port_length) {
        *out++ = ':';
        put(std::string_view(port_text, port_length));
      }
      // 3. "/." keeps a path that starts with an empty segment from reading as a host.
      if (dot_prefix) put("/.");
      // 4. The path.
      u.path_begin_ = here();
      put(path);
      // 5-6. Query and fragment.
      u.query_begin_ = npos32;
      if (query) {
        u.query_begin_ = here();
        *out++ = '?';
        put(*query);
      }
      u.fragment_begin_ = npos32;
      if (fragment) {
        u.fragment_begin_ = here();
        *out++ = '#';
        put(*fragment);
      }
      return total;
    };
#if defined(__cpp_lib_string_resize_and_overwrite)
    u.href_.resize_and_overwrite(total, fill);
#else
    u.href_.resize(total);
    fill(u.href_.data(), total);
#endif
    u.port_ = has_host ? port : std::nullopt;
    u.host_kind_ = host_kind;
    u.opaque_path_ = opaque_path;
    return u;
  }

  static Url serialize(const Record& r) {
    return serialize(r.scheme, r.username, r.password, r.host.kind, r.host.text, r.port, r.path,
                     r.opaque_path, r.has_query ? std::optional<std::string_view>(r.query) : std::nullopt,
                     r.has_fragment ? std::optional<std::string_view>(r.fragment) : std::nullopt);
  }
};

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Inputs beyond what the 32-bit offsets can address are refused.
  if (input.size() > std::numeric_limits<std::uint32_t>::max() / 4) return std::nullopt;
  // Decode the bytes as UTF-8 first when they are not valid UTF-8.
  std::string decoded;
  bool all_ascii = true, tabs = false;
  scan_input(input, all_ascii, tabs);
  if (!all_ascii && !encoding::is_valid_utf8(input)) {
    decoded = encoding::decode(input, encoding::Encoding::utf_8);
    input = decoded;
  }
  thread_local Record record;
  record.clear();
  if (!basic_url_parse(input, base, record, tabs)) return std::nullopt;
  Url u = UrlBuilder::serialize(record);
  if (u.href().size() > std::numeric_limits<std::uint32_t>::max() - 1) return std::nullopt;
  return u;
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}
std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}
std::string_view Url::host() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}
std::string_view Url::pathname() const {
  const std::uint32_t end = query_begin_ != npos32      ? query_begin_
                            : fragment_begin_ != npos32 ? fragment_begin_
                                                        : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_begin_, end - path_begin_);
}
std::optional<std::string_view> Url::query() const {
  if (query_begin_ == npos32) return std::nullopt;
  const std::uint32_t end =
      fragment_begin_ != npos32 ? fragment_begin_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_begin_ + 1, end - query_begin_ - 1);
}
std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == npos32) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_ + 1);
}
bool Url::is_special() const { return scheme_kind(scheme()) != SchemeKind::other; }

Url Url::without_credentials_and_fragment() const {
  return UrlBuilder::serialize(scheme(), {}, {}, host_kind_, host(), port_, pathname(), opaque_path_, query(),
                               std::nullopt);
}

Url Url::with_query(std::optional<std::string_view> new_query) const {
  if (!new_query) {
    return UrlBuilder::serialize(scheme(), username(), password(), host_kind_, host(), port_, pathname(),
                                 opaque_path_, std::nullopt, fragment());
  }
  // Encoded as the query state would, so the result reads back the same.
  std::string encoded;
  encoded.reserve(new_query->size());
  percent_encode_run(encoded, *new_query, is_special() ? special_query_set : query_set);
  return UrlBuilder::serialize(scheme(), username(), password(), host_kind_, host(), port_, pathname(),
                               opaque_path_, std::string_view(encoded), fragment());
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  return default_port_of(scheme_kind(scheme));
}

std::string percent_decode(std::string_view input) { return percent_decode_bytes(input); }

}  // namespace url
