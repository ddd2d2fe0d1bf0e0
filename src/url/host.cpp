// The host parser: domains (through domain to ASCII), IPv4 and IPv6
// addresses, opaque hosts.
#include "url/internal/host.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/utf8.h"
#include "text/ascii.h"
#include "url/idna.h"
#include "url/internal/char_classes.h"
#include "url/internal/strings.h"
#include "url/url.h"

namespace url::internal {
namespace {

// https://url.spec.whatwg.org/#concept-domain-to-ascii
// The domain parser with beStrict false. Writes the result to `result`; false
// for failure. An ASCII domain is its own result, lowercased, whatever UTS #46
// ToASCII would say of it ("xn--a" and "xn--" stay); only a domain with a
// code point above U+007F goes through ToASCII.
bool domain_to_ascii(std::string_view domain, std::string& result) {
  // 1-3. strictResult only decides validation errors when beStrict is false;
  //      they do not change the result, so strict ToASCII is not run.
  // 4-5. If domain is an ASCII string, set result to domain, ASCII lowercased.
  // OPTIMIZATION: one pass lowercases every domain into `result` and gathers
  // what the steps need to know: is it ASCII (step 5), does it hold a
  // forbidden domain code point (step 8).
  std::uint8_t seen = 0;
  overwrite(result, domain.size(), [&](char* out) {
    const std::size_t n = domain.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
      // OPTIMIZATION: sixteen bytes at a time; the last block overlaps the one before.
      unsigned forbidden = 0, high = 0;
      auto block = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(domain.data() + at));
        forbidden |= simd_class_bits<forbidden_domain_class>(v);
        high |= static_cast<unsigned>(_mm_movemask_epi8(v));
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                         _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
      };
      for (; i + 16 <= n; i += 16) block(i);
      if (i < n) block(n - 16);
      seen = static_cast<std::uint8_t>((forbidden ? forbidden_domain : 0) | (high ? non_ascii : 0));
      return;
    }
#endif
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(domain[i]);
      seen |= domain_classes[c];
      out[i] = ascii::lower_table[c];
    }
  });
  // 5, then 7-9 for an ASCII domain: the empty string and a forbidden domain
  // code point fail.
  if (!has_class(seen, non_ascii)) return !result.empty() && !has_class(seen, forbidden_domain);
  // 6. Otherwise:
  // 6.1. Set result to the result of running domain parser ToASCII with
  //      domain and false.
  // OPTIMIZATION: IDNA takes a few hundred nanoseconds per name and feeds bring the
  // same hosts again and again, so recent short names are remembered per
  // thread, failures included. Without them BM_ParseRealistic
  // (bench/url_bench.cpp) takes about a third longer.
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
    auto ascii = idna::to_ascii(domain);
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
    if (has_class(domain_classes[static_cast<unsigned char>(c)], forbidden_domain)) return false;
  // 9. Return result.
  return true;
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// The value (saturated above 2^40), nullopt for failure.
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
  // 6-8. Radix-R digits only; the value.
  std::uint64_t value = 0;
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && ascii::is_hex_digit(c))
      digit = ascii::hex_value(c);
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

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 2-3. Split on '.', dropping one trailing empty part.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  // 4. Let last be the last item in parts.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // OPTIMIZATION: every number, "0x" ones included, starts with an ASCII
  // digit, so a last part that does not (an empty one included) fails steps
  // 5 and 6.
  if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
  // 5. Not empty (checked above) and all ASCII digits.
  bool digits = true;
  for (const char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  // 6. Parsing last as an IPv4 number does not fail. 7. Otherwise false.
  return ipv4_number_parse(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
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
  // 10-14. Combine.
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void ipv4_serialize(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    if (byte >= 100) append_byte(out, static_cast<char>('0' + byte / 100));
    if (byte >= 10) append_byte(out, static_cast<char>('0' + byte / 10 % 10));
    append_byte(out, static_cast<char>('0' + byte % 10));
    if (i != 0) out += '.';
  }
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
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
    while (length < 4 && ascii::is_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(ascii::hex_value(at(p)));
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

// https://url.spec.whatwg.org/#concept-ipv6-serializer (between the brackets)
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
        out += ascii::hex_digit_lower(d);
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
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

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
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
  // 3. input is not empty: the callers fail on an empty buffer first.
  // 5. Let domain be the result of running UTF-8 decode without BOM on the
  //    percent-decoding of input (a sequence that is not UTF-8 would decode to
  //    U+FFFD, which the domain parser rejects, so it fails here).
  // OPTIMIZATION: input is valid UTF-8, so without a '%' it is domain.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
    if (!encoding::is_valid_utf8(domain)) return false;
  }
  // 6-7. Let asciiDomain be the result of running the domain parser with
  //      domain and false; failure fails.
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

}  // namespace url::internal
