// UTS #46 ToASCII from the generated tables of Unicode 17.0.0
// (url/internal/idna_table.h, and url/internal/nfc_table.h for NFC).
#include "url/idna.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "url/internal/idna_table.h"
#include "url/internal/nfc.h"

namespace url::idna {
namespace {

using table::Bidi;
using table::Joining;
using table::Status;

// What the table says of one code point.
struct CodePoint {
  Status status;
  Bidi bidi;
  Joining joining;
  bool mark;    // General_Category=Mark
  bool virama;  // Canonical_Combining_Class=Virama
  std::u32string_view mapping;
};

CodePoint lookup(char32_t c) {
  // The last row whose first code point is at most c.
  const auto* row = std::upper_bound(std::begin(table::rows), std::end(table::rows), c,
                                     [](char32_t v, const auto& r) { return v < (r[0] & 0x1fffff); });
  const std::uint32_t w0 = (*std::prev(row))[0];
  const std::uint32_t w1 = (*std::prev(row))[1];
  return {static_cast<Status>((w0 >> 21) & 7),
          static_cast<Bidi>((w0 >> 24) & 15),
          static_cast<Joining>((w0 >> 28) & 7),
          (w0 >> 31) != 0,
          (w1 >> 31) != 0,
          {table::pool + (w1 & 0xffffff), (w1 >> 24) & 0x7f}};
}

static_assert(std::size(table::rows) > 0 && (table::rows[0][0] & 0x1fffff) == 0,
              "the table starts at U+0000");

// UTF-8 to code points; false for bytes that are not UTF-8 (the URL parser
// hands over UTF-8 only).
bool decode_utf8(std::string_view in, std::u32string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    const std::size_t n = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc2 ? 2 : 0;
    if (n == 0 || b0 > 0xf4 || i + n > in.size()) return false;
    char32_t c = b0 & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      c = (c << 6) | (b & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
      return false;
    out.push_back(c);
    i += n;
  }
  return true;
}

// ---- Punycode (RFC 3492) --------------------------------------------------------

// https://www.rfc-editor.org/rfc/rfc3492#section-5
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 0x80;
constexpr std::uint32_t maxint = 0xffffffff;

// The longest label, in code points, that is encoded or decoded: both take
// time in the square of the length.
constexpr std::size_t max_label_length = 1000;

// https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numpoints, bool firsttime) {
  delta = firsttime ? delta / damp : delta / 2;
  delta += delta / numpoints;
  std::uint32_t k = 0;
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (base - tmin + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.2
// `input` is ASCII. nullopt for a bad digit, a truncated number, an overflow
// or a result that is not a code point.
std::optional<std::u32string> punycode_decode(std::u32string_view input) {
  std::uint32_t n = initial_n, i = 0, bias = initial_bias;
  // The basic code points are those before the last delimiter, if any.
  const std::size_t last_delimiter = input.rfind(U'-');
  const std::size_t b = last_delimiter == std::u32string_view::npos ? 0 : last_delimiter;
  std::u32string output(input.substr(0, b));
  for (std::size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    const std::uint32_t oldi = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (in >= input.size()) return std::nullopt;
      const char32_t c = input[in++];
      const std::uint32_t digit = c >= U'0' && c <= U'9'   ? c - U'0' + 26
                                  : c >= U'a' && c <= U'z' ? c - U'a'
                                  : c >= U'A' && c <= U'Z' ? c - U'A'
                                                           : base;
      if (digit >= base) return std::nullopt;
      if (digit > (maxint - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > maxint / (base - t)) return std::nullopt;
      w *= base - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - oldi, length, oldi == 0);
    if (i / length > maxint - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return std::nullopt;
    if (output.size() >= max_label_length) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.3
// Appends the Punycode of `input` to `out`; false on overflow or for a label
// past max_label_length.
bool punycode_encode(std::u32string_view input, std::string& out) {
  if (input.size() > max_label_length) return false;
  std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
  std::uint32_t h = 0;
  for (const char32_t c : input)
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++h;
    }
  const std::uint32_t b = h;
  if (b > 0) out.push_back('-');
  const auto length = static_cast<std::uint32_t>(input.size());
  while (h < length) {
    std::uint32_t m = maxint;
    for (const char32_t c : input)
      if (c >= n && c < m) m = c;
    if (m - n > (maxint - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (const char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          const std::uint32_t digit = t + (q - t) % (base - t);
          out.push_back(static_cast<char>(digit < 26 ? 'a' + digit : '0' + digit - 26));
          q = (q - t) / (base - t);
        }
        out.push_back(static_cast<char>(q < 26 ? 'a' + q : '0' + q - 26));
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

// ---- Validity criteria -----------------------------------------------------------

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// https://www.rfc-editor.org/rfc/rfc5892#appendix-A.1 and A.2: the ContextJ
// rules of U+200C ZERO WIDTH NON-JOINER and U+200D ZERO WIDTH JOINER.
bool context_j(std::u32string_view label, std::size_t at) {
  // Both: true if Canonical_Combining_Class(Before(cp)) is Virama.
  if (at > 0 && lookup(label[at - 1]).virama) return true;
  if (label[at] == U'\u200d') return false;
  // ZWNJ: (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D}).
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    const Joining j = lookup(label[i]).joining;
    if (j == Joining::T) continue;
    before = j == Joining::L || j == Joining::D;
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < label.size(); ++i) {
    const Joining j = lookup(label[i]).joining;
    if (j == Joining::T) continue;
    return j == Joining::R || j == Joining::D;
  }
  return false;
}

// https://www.rfc-editor.org/rfc/rfc5893#section-2: the six conditions of
// the Bidi rule, for one non-empty label of a Bidi domain name.
bool bidi_rule(std::u32string_view label) {
  std::vector<Bidi> classes;
  classes.reserve(label.size());
  for (const char32_t c : label) classes.push_back(lookup(c).bidi);
  auto any_of = [](Bidi b, std::initializer_list<Bidi> set) {
    return std::find(set.begin(), set.end(), b) != set.end();
  };
  // The last class that is not NSM (conditions 3 and 6).
  auto last = std::find_if(classes.rbegin(), classes.rend(), [](Bidi b) { return b != Bidi::NSM; });
  const Bidi end = last == classes.rend() ? Bidi::NSM : *last;
  // 1. The first character must be L, R or AL.
  const Bidi first = classes.front();
  if (first == Bidi::R || first == Bidi::AL) {
    // 2. An RTL label holds only R, AL, AN, EN, ES, CS, ET, ON, BN and NSM.
    bool en = false, an = false;
    for (const Bidi b : classes) {
      if (b == Bidi::L || b == Bidi::other) return false;
      en = en || b == Bidi::EN;
      an = an || b == Bidi::AN;
    }
    // 3. It ends with R, AL, EN or AN, then any NSM.
    if (!any_of(end, {Bidi::R, Bidi::AL, Bidi::EN, Bidi::AN})) return false;
    // 4. It has EN or AN, not both.
    return !(en && an);
  }
  if (first != Bidi::L) return false;
  // 5. An LTR label holds only L, EN, ES, CS, ET, ON, BN and NSM.
  for (const Bidi b : classes)
    if (!any_of(b, {Bidi::L, Bidi::EN, Bidi::ES, Bidi::CS, Bidi::ET, Bidi::ON, Bidi::BN, Bidi::NSM}))
      return false;
  // 6. It ends with L or EN, then any NSM.
  return end == Bidi::L || end == Bidi::EN;
}

// https://www.unicode.org/reports/tr46/#Validity_Criteria, nontransitional,
// with CheckHyphens false, CheckJoiners true and UseSTD3ASCIIRules false.
// The Bidi criterion is checked by the caller, which knows the whole name.
bool valid_label(std::u32string_view label, bool decoded) {
  if (label.empty()) return true;
  // 1. The label is in NFC (a label of the normalized name is; a decoded one
  //    need not be).
  if (decoded && !nfc::is_nfc(label)) return false;
  // 2-3. CheckHyphens is false.
  // 4. The label does not begin with "xn--".
  if (label.starts_with(U"xn--")) return false;
  // 5. The label holds no U+002E FULL STOP.
  if (label.find(U'.') != std::u32string_view::npos) return false;
  // 6. The label does not begin with a combining mark.
  if (lookup(label.front()).mark) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c < 0x80) continue;  // all of ASCII is valid once mapped
    // 7. Each code point is valid or deviation.
    const Status s = lookup(c).status;
    if (s != Status::valid && s != Status::deviation) return false;
    // 8. CheckJoiners: the ContextJ rules.
    if ((c == U'\u200c' || c == U'\u200d') && !context_j(label, i)) return false;
  }
  return true;
}

}  // namespace

// https://www.unicode.org/reports/tr46/#ToASCII
std::optional<std::string> to_ascii(std::string_view domain_name) {
  std::u32string input;
  if (!decode_utf8(domain_name, input)) return std::nullopt;

  // https://www.unicode.org/reports/tr46/#Processing
  // 1. Map each code point by its status (nontransitional: a deviation stays).
  //    A disallowed code point stays too; step 4 rejects it.
  std::u32string name;
  name.reserve(input.size());
  for (const char32_t c : input) {
    if (c < 0x80) {
      name.push_back(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
      continue;
    }
    const CodePoint cp = lookup(c);
    if (cp.status == Status::ignored) continue;
    if (cp.status == Status::mapped)
      name.append(cp.mapping);
    else
      name.push_back(c);
  }
  // 2. Normalize to NFC.
  nfc::to_nfc(name);
  // 3. Break into labels at U+002E FULL STOP.
  std::vector<std::u32string> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find(U'.', start);
    labels.emplace_back(name.substr(start, dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  // 4. Convert and validate each label.
  bool bidi_domain = false;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    std::u32string& label = labels[k];
    const bool xn = label.starts_with(U"xn--");
    if (xn) {
      // 4.1. A label starting with "xn--" must be ASCII.
      if (!is_ascii(label)) return std::nullopt;
      // 4.2. Decode the rest as Punycode (IgnoreInvalidPunycode is false).
      auto unicode = punycode_decode(std::u32string_view(label).substr(4));
      if (!unicode) return std::nullopt;
      // 4.3. The result must be neither empty nor ASCII.
      if (unicode->empty() || is_ascii(*unicode)) return std::nullopt;
      label = std::move(*unicode);
    }
    // 4.4 (and for the other labels): the validity criteria.
    if (!valid_label(label, xn)) return std::nullopt;
    // A Bidi domain name holds an R, AL or AN anywhere (RFC 5893 section 1.4).
    for (const char32_t c : label) {
      if (c < 0x80) continue;  // ASCII has none of them
      const Bidi b = lookup(c).bidi;
      bidi_domain = bidi_domain || b == Bidi::R || b == Bidi::AL || b == Bidi::AN;
    }
  }
  // Validity criterion 9, CheckBidi: in a Bidi domain name every label meets
  // the Bidi rule.
  if (bidi_domain)
    for (const auto& label : labels)
      if (!label.empty() && !bidi_rule(label)) return std::nullopt;

  // ToASCII 2-4: each label with a code point above U+007F becomes "xn--" and
  // its Punycode; the labels are joined with dots. VerifyDnsLength is false.
  std::string out;
  out.reserve(domain_name.size() + 8);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (k > 0) out.push_back('.');
    const std::u32string& label = labels[k];
    if (is_ascii(label)) {
      for (const char32_t c : label) out.push_back(static_cast<char>(c));
    } else {
      out += "xn--";
      if (!punycode_encode(label, out)) return std::nullopt;
    }
  }
  return out;
}

}  // namespace url::idna
