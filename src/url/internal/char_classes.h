#pragma once
// Byte classes of the URL parser: the percent-encode sets, the code points
// that end a run in a state, the forbidden host and domain code points, and
// the scans that find the next byte of a class (sixteen bytes at a time with
// SSE2). Every table is checked at compile time against its definition.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace url::internal {

// ASCII code point classes (https://infra.spec.whatwg.org/#ascii-code-point).
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

constexpr bool has_class(std::uint8_t bits, std::uint8_t cls) { return (bits & cls) != 0; }

// ---- Percent-encode sets ----------------------------------------------------
// https://url.spec.whatwg.org/#percent-encoded-bytes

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
inline constexpr auto encode_sets = make_encode_sets();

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
// Both query sets hold '#', so an encoded query run stops at the fragment.
static_assert(in_set('#', query_set) && in_set('#', special_query_set));

// ---- Code points that end a run ---------------------------------------------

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
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') bits |= scheme_code_point;
    if (c == '@' || c == '/' || c == '?' || c == '#') bits |= authority_end;
    if (c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']') bits |= host_end;
    if (c == '\\') bits |= backslash;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}
inline constexpr auto stop_classes = make_stop_classes();
static_assert(has_class(stop_classes['+'], scheme_code_point) &&
              !has_class(stop_classes[':'], scheme_code_point) &&
              !has_class(stop_classes['@'], scheme_code_point));
static_assert(has_class(stop_classes['@'], authority_end) && !has_class(stop_classes['@'], host_end));
static_assert(has_class(stop_classes['['], host_end) && has_class(stop_classes['\\'], backslash));

// ---- Hosts ------------------------------------------------------------------

// https://url.spec.whatwg.org/#forbidden-host-code-point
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

// https://url.spec.whatwg.org/#forbidden-domain-code-point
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
inline constexpr auto domain_classes = make_domain_classes();
static_assert(has_class(domain_classes['%'], forbidden_domain) &&
              has_class(domain_classes[0x7F], forbidden_domain));
static_assert(!has_class(domain_classes['_'], forbidden_domain) &&
              has_class(domain_classes[0x80], non_ascii) &&
              !has_class(domain_classes[0x80], forbidden_domain));

// ---- Scans --------------------------------------------------------------------

// The first index from i whose byte has a class in `mask` (per `table`), or
// s.size().
// OPTIMIZATION: four bytes a step; runs of ordinary bytes are the common case.
inline std::size_t find_class(std::string_view s, std::size_t i, const std::array<std::uint8_t, 256>& table,
                              std::uint8_t mask) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (; i + 4 <= n; i += 4)
    if ((table[d[i]] | table[d[i + 1]] | table[d[i + 2]] | table[d[i + 3]]) & mask) break;
  while (i < n && !(table[d[i]] & mask)) ++i;
  return i;
}

// OPTIMIZATION: a byte class of one of the tables above, tested on sixteen
// bytes with SSE2 compares. A class here is a list of ASCII bytes from 0x20
// up, optionally with all C0 controls and with all bytes from 0x80 up.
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

inline constexpr SimdClass fragment_class = make_simd_class(encode_sets, fragment_set);
inline constexpr SimdClass query_class = make_simd_class(encode_sets, query_set);
inline constexpr SimdClass special_query_class = make_simd_class(encode_sets, special_query_set);
inline constexpr SimdClass path_run_end = make_simd_class(encode_sets, path_end | path_set);
inline constexpr SimdClass special_path_run_end = make_simd_class(encode_sets, special_path_end | path_set);
inline constexpr SimdClass authority_run_end = make_simd_class(stop_classes, authority_end | host_end);
inline constexpr SimdClass special_authority_run_end =
    make_simd_class(stop_classes, authority_end | backslash | host_end);
inline constexpr SimdClass forbidden_domain_class = make_simd_class(domain_classes, forbidden_domain);
static_assert(simd_class_is_exact(fragment_class) && simd_class_is_exact(query_class) &&
              simd_class_is_exact(special_query_class) && simd_class_is_exact(path_run_end) &&
              simd_class_is_exact(special_path_run_end) && simd_class_is_exact(authority_run_end) &&
              simd_class_is_exact(special_authority_run_end) && simd_class_is_exact(forbidden_domain_class));

#if defined(__SSE2__)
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
#endif

// The first index from i whose byte is in K, or s.size().
template <const SimdClass& K>
[[gnu::always_inline]] inline std::size_t find_in(std::string_view s, std::size_t i) {
  const char* d = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  // OPTIMIZATION: sixteen bytes at a time.
  for (; i + 16 <= n; i += 16) {
    const unsigned bits = simd_class_bits<K>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)));
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (i == n) return n;
  if (n >= 16) {
    // The last sixteen bytes, without those already seen.
    const unsigned bits =
        simd_class_bits<K>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - 16))) >> (i - (n - 16));
    return bits != 0 ? i + static_cast<std::size_t>(std::countr_zero(bits)) : n;
  }
#else
  // OPTIMIZATION: four bytes a step.
  const auto* u = reinterpret_cast<const unsigned char*>(d);
  for (; i + 4 <= n; i += 4)
    if (K.member[u[i]] | K.member[u[i + 1]] | K.member[u[i + 2]] | K.member[u[i + 3]]) break;
#endif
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

}  // namespace url::internal
