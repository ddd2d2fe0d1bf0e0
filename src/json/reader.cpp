/*
 * Reads JSON in place from a byte buffer: p_ is the text, n_ its length and i_ the one cursor that
 * the methods advance. A method returns false on failure, and the first failure recorded is the
 * one that error() later turns into a line and column. Typed reads skip whitespace, look at the
 * next byte, and hand over to helpers that expect the cursor just past the opening quote, sign or
 * letter. Numbers run from parse_integer through the fraction and exponent steps to
 * float_from_parts. Skipping walks the same grammar but builds no values.
 */
#include "json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "encoding/utf8.h"
#include "json/string_scan.h"
#include "text/ascii.h"

namespace json {

using internal::four_hex_digits;
using internal::hex_digit;
using internal::scan_plain;
using internal::short_escape;
using internal::string_stop;
using internal::string_stops16;
using internal::string_stops64;

namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// 1e0 ... 1e308, each correctly rounded.
const std::array<double, 309>& powers_of_ten() {
  // Built once, on first use. Each entry is parsed from its own text, because multiplying up from
  // 10 would pile up rounding errors in the larger powers.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (std::size_t e = 0; e < t.size(); ++e) {
      std::string text = "1e" + std::to_string(e);
      std::from_chars(text.data(), text.data() + text.size(), t[e]);
    }
    return t;
  }();
  return table;
}

// The significant digits of f > 0 in scientific form and the power of ten of
// the first: the shortest that read back as f, or with `precision` digits
// after the first (enough of them give f exactly).
std::string scientific_digits(double f, int precision, int& exp) {
  // The longest request, 780 digits after the first, needs 787 characters: one digit, the point,
  // the 780 digits and an exponent such as "e-324".
  char buf[800];
  auto res = precision < 0
                 ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific, precision);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // std::from_chars does not accept a leading plus, so it is stepped over, while a minus is kept.
  // "1.5e+03" gives the digits "15" and exp 3.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  return digits;
}

// The shortest digits of f > 0; of two equally near f, the upper one.
std::string shortest_digits(double f, int& exp) {
  std::string digits = scientific_digits(f, -1, exp);
  // A tie: f is exactly the lower candidate followed by a 5 (767 significant
  // digits hold any double exactly).
  int exact_exp = 0;
  // The full expansion shows whether the shortest digits were cut exactly halfway. For 5e-324 the
  // shortest digits are "5" but the exact ones begin "494", so the prefix differs and "5" is
  // returned as it is.
  const std::string exact = scientific_digits(f, 780, exact_exp);
  const std::size_t n = digits.size();
  if (exact_exp != exp || exact.compare(0, n, digits) != 0 || exact[n] != '5' ||
      exact.find_first_not_of('0', n + 1) != std::string::npos)
    return digits;
  // Adds one to the last digit, carrying through nines: "1299" becomes "1300", and then "13" once
  // the trailing zeros are cut.
  std::string upper = digits;
  int upper_exp = exp;
  std::size_t k = n;
  while (k > 0 && upper[k - 1] == '9') upper[--k] = '0';
  // The digits were nines throughout, so the carry needs a new leading digit and a higher
  // exponent: "99" turns into "100", then "1".
  if (k == 0) {
    upper.insert(upper.begin(), '1');
    ++upper_exp;
  } else {
    ++upper[k - 1];
  }
  upper.erase(upper.find_last_not_of('0') + 1);
  // The digits are written as a whole number with a matching exponent, so "13" with upper_exp 3
  // becomes "13e2". The upper candidate is used only if this text reads back as exactly f.
  const std::string text = upper + "e" + std::to_string(upper_exp - static_cast<int>(upper.size()) + 1);
  double back = 0;
  std::from_chars(text.data(), text.data() + text.size(), back);
  if (back != f) return digits;
  exp = upper_exp;
  return upper;
}

// A double as plain decimal digits, never in exponent form: the shortest
// digits that read back as the same value ("1000", "-0.0025", "1.5").
std::string plain_decimal(double f) {
  // Zero is handled first because scientific_digits needs a value above zero. The sign is tested
  // with signbit, since -0.0 compares equal to 0.
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  std::string out = f < 0 ? "-" : "";
  int exp = 0;
  const std::string digits = shortest_digits(std::fabs(f), exp);
  // Three layouts follow. For 0.0025 the digits are "25" and exp is -3, so point is -2 and two
  // zeros go after "0.". For 1.5 point is 1 and falls inside "15". For 1000 the digits are "1" and
  // point is 4, so three zeros are appended.
  int point = exp + 1;  // digits before the decimal point
  auto len = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= len) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Characters that are shown escaped in the report besides the ASCII ones:
// C1 controls, format characters and the invisible spaces.
bool invisible(std::uint32_t cp) {
  return (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x61C || cp == 0x180E || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
         (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

// The case labels are generated from JSON_SYNTAX_ERRORS, so an entry added to that list gets its
// text here without another edit. The final return serves values outside the list.
std::string_view describe(Syntax code) {
  switch (code) {
#define X(name, text) \
  case Syntax::name:  \
    return text;
    JSON_SYNTAX_ERRORS(X)
#undef X
  }
  return "unknown error";
}

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Walks code points rather than bytes, so a multi-byte character is either copied whole or
  // escaped whole. The loop moves on by len, which therefore has to be at least 1.
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = encoding::read_utf8(text.substr(i));
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || invisible(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out;
}

std::string Error::report() const {
  return "Error(\"" + debug_escape(description) + "\", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

// ---- Failures ----------------------------------------------------------------

bool Reader::fail(std::string description) {
  // Only the first failure is kept, so callers can pass false upwards or fail again without hiding
  // the original cause. With placed_ false, error() uses wherever the cursor is when it is called.
  if (!failed_) {
    failed_ = true;
    placed_ = false;
    description_ = std::move(description);
  }
  return false;
}

// For failures noticed after the offending byte was consumed: the cursor already stands behind it,
// so the offset counts it.
bool Reader::fail_syntax_here(Syntax code) {
  if (!failed_) {
    failed_ = true;
    placed_ = true;
    error_offset_ = i_;
    description_ = describe(code);
  }
  return false;
}

bool Reader::fail_syntax_peek(Syntax code) {
  if (!failed_) {
    failed_ = true;
    placed_ = true;
    // For failures noticed by peeking: the offending byte is still unread, so one is added to
    // count it, giving the same column as fail_syntax_here would after consuming it. In "[1 2]"
    // the cursor stops at offset 3 and the column is 4. At the end of the text there is no byte to
    // add.
    error_offset_ = i_ < n_ ? i_ + 1 : n_;
    description_ = describe(code);
  }
  return false;
}

Error Reader::error() const {
  Error e;
  e.description = description_;
  std::size_t at = placed_ ? error_offset_ : i_;
  std::string_view before(p_, at);
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < before.size(); ++k) {
    if (before[k] == '\n') {
      ++e.line;
      line_start = k + 1;
    }
  }
  e.column = at - line_start;
  return e;
}

std::string Reader::describe_number(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::signed_int:
      return "integer `" + std::to_string(n.s) + "`";
    case Number::floating:
      // A whole-valued double prints without a fraction, so 1.0 is shown as floating point `1`;
      // the words before it tell it apart from an integer.
      return "floating point `" + plain_decimal(n.f) + "`";
  }
  return {};
}

// The cursor must be on the first byte of the value, with whitespace already skipped. A scalar is
// read in full so the message can quote it; if it is malformed, its own syntax error is reported
// instead of the type mismatch. For an array or object the cursor stays on the bracket.
bool Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (!parse_string_body(s)) return false;
      found = "string \"" + debug_escape(s) + "\"";
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_syntax_peek(Syntax::expected_value);
      bool positive = c != '-';
      if (!positive) eat();
      Number n{};
      if (!parse_integer(positive, n)) return false;
      found = describe_number(n);
      break;
    }
  }
  // fail() clears placed_, so place_error() has to come after it.
  fail("invalid type: " + found + ", expected " + std::string(expected));
  place_error();
  return false;
}

// ---- Literals and structure ---------------------------------------------------

bool Reader::parse_ident(std::string_view rest) {
  // The caller has already eaten the first letter. A wrong byte is consumed before failing, so the
  // reported column includes it. What follows the word is not examined: in "nullx" the x is left
  // for the next read.
  for (char expected : rest) {
    if (i_ >= n_) return fail_syntax_here(Syntax::eof_value);
    char c = p_[i_++];
    if (c != expected) return fail_syntax_here(Syntax::expected_ident);
  }
  return true;
}

// Returns the next significant byte without consuming it, or -1 at the end of the text. The cast
// to unsigned char keeps bytes from 0x80 up from turning negative and looking like the end.
int Reader::skip_ws_slow() {
  while (i_ < n_) {
    char c = p_[i_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++i_;
    else
      return static_cast<unsigned char>(c);
    // Indentation: runs of spaces eight at a time.
    constexpr std::uint64_t spaces = 0x2020202020202020ull;
    while (n_ - i_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_ + i_, 8);
      // Bytes that are spaces become zero, so the trailing zero bits divided by 8 count the
      // leading spaces: three spaces before a quote give 3. This relies on the first byte of text
      // being the lowest byte of w, as on little-endian machines. A tab or newline found here goes
      // back to the outer loop.
      const std::uint64_t other = w ^ spaces;
      if (other != 0) {
        i_ += static_cast<std::size_t>(std::countr_zero(other) / 8);
        break;
      }
      i_ += 8;
    }
  }
  return -1;
}

bool Reader::parse_colon_slow() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_syntax_peek(c < 0 ? Syntax::eof_object : Syntax::expected_colon);
}

bool Reader::end_array() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // The comma is eaten so the byte behind it can choose the message: ",]" is a trailing comma,
  // while a further element counts as trailing characters.
  if (c == ',') {
    eat();
    return fail_syntax_peek(skip_ws() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
  }
  return fail_syntax_peek(c < 0 ? Syntax::eof_list : Syntax::trailing_characters);
}

bool Reader::end_object() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike in end_array the comma stays unread, so the error points at the comma itself.
  if (c == ',') return fail_syntax_peek(Syntax::trailing_comma);
  return fail_syntax_peek(c < 0 ? Syntax::eof_object : Syntax::trailing_characters);
}

bool Reader::end() {
  // Whitespace may follow the value; one further byte of anything else is an error.
  if (skip_ws() >= 0) return fail_syntax_peek(Syntax::trailing_characters);
  return true;
}

// ---- Scalars ------------------------------------------------------------------

bool Reader::read_string(std::string& out, std::string_view expected) {
  int c = skip_ws();
  if (c == '"') {
    eat();
    return parse_string_body(out);
  }
  if (c < 0) return fail_syntax_peek(Syntax::eof_value);
  return fail_invalid_type(expected);
}

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
  int c = skip_ws();
  if (c != '"') return c < 0 ? fail_syntax_peek(Syntax::eof_value) : fail_invalid_type(expected);
  eat();
  // The view points into the text or, when the string has escapes, into view_buffer_, where a
  // later escaped string read this way overwrites it. Keys use a separate buffer, so a key view
  // outlives the reading of its string value.
  return parse_string_view(out, view_buffer_);
}

bool Reader::read_bool_slow(bool& out) {
  int c = skip_ws();
  if (c == 't' || c == 'f') {
    eat();
    // out is set before the rest of the word is checked, so it may have changed even when the read
    // fails.
    out = c == 't';
    return parse_ident(out ? "rue" : "alse");
  }
  if (c < 0) return fail_syntax_peek(Syntax::eof_value);
  return fail_invalid_type("a boolean");
}

bool Reader::read_null_slow(bool& is_null) {
  // When the answer is no, only whitespace has been consumed and the value is still there for the
  // caller to read. The end of the text also counts as not null and is left for that next read to
  // report.
  is_null = skip_ws() == 'n';
  if (!is_null) return true;
  eat();
  return parse_ident("ull");
}

bool Reader::read_integer_slow(std::int64_t& out, std::int64_t min, std::int64_t max,
                               std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return fail_syntax_peek(Syntax::eof_value);
  if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type(expected);
  bool positive = c != '-';
  // Remembered so that "-0" can be told from "-0.0" below: parse_integer returns a floating zero
  // for both, and only the number of bytes consumed differs.
  const std::size_t start = i_;
  if (!positive) eat();
  Number n{};
  if (!parse_integer(positive, n)) return false;
  if (n.kind == Number::floating && i_ - start == 2 && !positive && p_[start + 1] == '0') {
    // "-0": no fraction, no exponent, so the integer 0.
    n.kind = Number::unsigned_int;
    n.u = 0;
  }
  // Integers too large for 64 bits also arrive as floating, so they are reported as a wrong type,
  // not as out of range.
  if (n.kind == Number::floating) {
    fail("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
  } else if (n.kind == Number::unsigned_int ? n.u > static_cast<std::uint64_t>(max) : n.s < min) {
    fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  } else {
    out = n.kind == Number::unsigned_int ? static_cast<std::int64_t>(n.u) : n.s;
    return true;
  }
  place_error();
  return false;
}

// ---- Numbers: integers stay exact while they fit 64 bits, everything else
// becomes a double built from the leading digits and a power of ten. ------------

bool Reader::parse_integer(bool positive, Number& out) {
  // Any minus sign has been eaten by the caller and is passed as positive == false.
  if (i_ >= n_) return fail_syntax_here(Syntax::eof_value);
  char c = p_[i_++];
  if (c == '0') {
    // A zero may not be followed by another digit, so "012" is refused, while "0", "0.5" and "0e1"
    // go on to the tail.
    int next = peek();
    if (next >= '0' && next <= '9') return fail_syntax_peek(Syntax::invalid_number);
    return parse_number_tail(positive, 0, out);
  }
  if (c < '1' || c > '9') return fail_syntax_here(Syntax::invalid_number);
  auto significand = static_cast<std::uint64_t>(c - '0');
  for (;;) {
    int d = peek();
    if (d < '0' || d > '9') return parse_number_tail(positive, significand, out);
    auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests for overflow before multiplying. With significand 1844674407370955161 a next digit of
    // 5 still fits, giving UINT64_MAX, and a 6 does not. The digit that does not fit is left
    // unread so that parse_long_integer counts it.
    if (significand > (UINT64_MAX - digit) / 10) {
      out.kind = Number::floating;
      return parse_long_integer(positive, significand, out.f);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

bool Reader::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
  int c = peek();
  if (c == '.') {
    out.kind = Number::floating;
    return parse_decimal(positive, significand, 0, out.f);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::floating;
    return parse_exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::unsigned_int;
    out.u = significand;
    return true;
  }
  // Negative: an integer while it fits; -0 and anything below INT64_MIN are doubles.
  auto neg = static_cast<std::int64_t>(0 - significand);
  // The negation wraps in 64 bits, so the sign shows whether the value fits. 9223372036854775808
  // becomes INT64_MIN and stays an integer; one more wraps to a positive number and takes the
  // double path, as does 0, which keeps its minus sign there.
  if (neg >= 0) {
    out.kind = Number::floating;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::signed_int;
    out.s = neg;
  }
  return true;
}

bool Reader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
  // Further digits no longer enter the significand; each one only raises the power of ten.
  // 18446744073709551616 becomes 1844674407370955161 with exponent 1.
  std::int32_t exponent = 0;
  for (;;) {
    int c = peek();
    if (c >= '0' && c <= '9') {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent, out);
    } else {
      return float_from_parts(positive, significand, exponent, out);
    }
  }
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  eat();  // '.'
  bool any_digit = false;
  bool overflowed = false;
  for (;;) {
    int c = peek();
    if (c < '0' || c > '9') break;
    any_digit = true;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The flag stays set once a digit has been dropped; otherwise a smaller digit later on could
    // still fit and would land in the wrong decimal place. Dropped digits are still consumed and
    // checked.
    if (!overflowed && significand > (UINT64_MAX - digit) / 10) overflowed = true;
    eat();
    if (!overflowed) {
      significand = significand * 10 + digit;
      // Each fraction digit taken in moves the point one place, so 12.34 becomes 1234 with
      // exponent -2.
      --exponent;
    }
  }
  if (!any_digit) return fail_syntax_peek(i_ < n_ ? Syntax::invalid_number : Syntax::eof_value);
  int c = peek();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return float_from_parts(positive, significand, exponent, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  eat();  // 'e' or 'E'
  bool positive_exp = true;
  int c = peek();
  if (c == '+' || c == '-') {
    positive_exp = c == '+';
    eat();
  }
  // At least one digit is required after the optional sign.
  if (i_ >= n_) return fail_syntax_here(Syntax::eof_value);
  char first = p_[i_++];
  if (first < '0' || first > '9') return fail_syntax_here(Syntax::invalid_number);
  std::int32_t exp = first - '0';
  for (;;) {
    c = peek();
    if (c < '0' || c > '9') break;
    eat();
    std::int32_t digit = c - '0';
    // Checked before the multiplication so exp cannot overflow. 1e99999999999 fails as out of
    // range, whereas 0e99999999999 and 1e-99999999999 give zero after their remaining digits are
    // consumed.
    if (exp > (INT32_MAX - digit) / 10) {
      // Too many exponent digits: zero or an error, never infinity.
      if (significand != 0 && positive_exp) return fail_syntax_here(Syntax::number_out_of_range);
      while ((c = peek()) >= '0' && c <= '9') eat();
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // Joins the written exponent with the places already counted: 12.34e5 has -2 + 5 = 3, so 1234 is
  // scaled by 1000. The sum is formed in 64 bits and then clamped, because two 32-bit values can
  // exceed that range together.
  std::int64_t final_exp = positive_exp ? std::int64_t{exponent} + exp : std::int64_t{exponent} - exp;
  if (final_exp > INT32_MAX) final_exp = INT32_MAX;
  if (final_exp < INT32_MIN) final_exp = INT32_MIN;
  return float_from_parts(positive, significand, static_cast<std::int32_t>(final_exp), out);
}

bool Reader::float_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  const auto& pow10 = powers_of_ten();
  auto f = static_cast<double>(significand);
  for (;;) {
    // The magnitude is taken in unsigned arithmetic because INT32_MIN has no positive counterpart
    // in 32 bits.
    std::uint32_t magnitude =
        exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent) : static_cast<std::uint32_t>(exponent);
    if (magnitude < pow10.size()) {
      if (exponent >= 0) {
        f *= pow10[magnitude];
        if (std::isinf(f)) return fail_syntax_here(Syntax::number_out_of_range);
      } else {
        // Negative exponents divide by a positive power, since powers such as 10^2 are exact in a
        // double and 0.01 is not.
        f /= pow10[magnitude];
      }
      break;
    }
    // Zero stays zero at whatever exponent is left, and this also ends the loop once repeated
    // division has underflowed.
    if (f == 0) break;
    if (exponent >= 0) return fail_syntax_here(Syntax::number_out_of_range);
    // Exponents below the table are applied in stages. For 1000000000000000000 with exponent -330,
    // f first drops to about 1e-290, and the remaining -22 brings it to about 1e-312, which a
    // double can still hold.
    f /= 1e308;
    exponent += 308;
  }
  out = positive ? f : -f;
  return true;
}

// ---- Strings ----------------------------------------------------------------

bool Reader::parse_string_body(std::string& out) {
  // The opening quote has been consumed; start marks the beginning of the run not yet copied. The
  // UTF-8 check runs only if scan_plain has set high during some run.
  std::size_t start = i_;
  bool high = false;
  i_ = scan_plain(p_, i_, n_, high);
  if (i_ < n_ && p_[i_] == '"') {
    // No escapes: one copy straight from the text.
    out.assign(p_ + start, i_ - start);
    ++i_;
    if (high && !encoding::is_valid_utf8(out)) return fail_syntax_here(Syntax::invalid_unicode);
    return true;
  }
  // Escapes: decode into the scratch buffer, then copy once.
  scratch_.clear();
  for (;;) {
    if (i_ >= n_) return fail_syntax_here(Syntax::eof_string);
    char c = p_[i_];
    if (c == '"') {
      scratch_.append(p_ + start, i_ - start);
      ++i_;
      if (high && !encoding::is_valid_utf8(scratch_)) return fail_syntax_here(Syntax::invalid_unicode);
      out.assign(scratch_);
      return true;
    }
    if (c == '\\') {
      // Copies the plain run before the escape, then lets parse_escape append the decoded
      // character. For a\nb that adds "a", a newline and finally "b", with start moved past the
      // escape in between.
      scratch_.append(p_ + start, i_ - start);
      ++i_;
      if (!parse_escape(scratch_)) return false;
      start = i_;
    } else {
      // Steps over the raw control character first so that the reported column includes it.
      ++i_;
      return fail_syntax_here(Syntax::control_character);
    }
    i_ = scan_plain(p_, i_, n_, high);
  }
}

bool Reader::parse_key(std::string_view& key) { return parse_string_view(key, key_buffer_); }

bool Reader::parse_string_view(std::string_view& out, std::string& buffer) {
  std::size_t start = i_;
  bool high = false;
  i_ = scan_plain(p_, i_, n_, high);
  if (i_ < n_ && p_[i_] == '"') {
    // Without escapes the result refers directly to the text, so it is valid only as long as that
    // text is.
    out = std::string_view(p_ + start, i_ - start);
    ++i_;
    if (high && !encoding::is_valid_utf8(out)) return fail_syntax_here(Syntax::invalid_unicode);
    return true;
  }
  // Goes back to just after the quote, where parse_string_body expects to start; the plain
  // beginning is scanned a second time.
  i_ = start;
  if (!parse_string_body(buffer)) return false;
  out = buffer;
  return true;
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
  if (n_ - i_ < 4) {
    // Too few bytes are left for four digits, so the error is placed at the end of the text.
    i_ = n_;
    return fail_syntax_here(Syntax::eof_string);
  }
  const auto* h = reinterpret_cast<const unsigned char*>(p_ + i_);
  const int v = hex_digit[h[0]] << 12 | hex_digit[h[1]] << 8 | hex_digit[h[2]] << 4 | hex_digit[h[3]];
  if (v >= 0) {
    // All four are hex digits (any -1 makes the whole negative).
    i_ += 4;
    out = static_cast<std::uint16_t>(v);
    return true;
  }
  // Goes through the digits again one by one so that the error lands right after the first bad
  // one.
  for (int k = 0; k < 4; ++k)
    if (hex_digit[static_cast<unsigned char>(p_[i_++])] < 0) return fail_syntax_here(Syntax::invalid_escape);
  return true;
}

bool Reader::parse_escape(std::string& out) {
  if (i_ >= n_) return fail_syntax_here(Syntax::eof_string);
  switch (p_[i_++]) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_syntax_here(Syntax::invalid_escape);
  }
  std::uint16_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  // A trailing surrogate cannot come first. Refusing it here, and an unpaired leading one below,
  // keeps surrogates from being encoded into the output.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_syntax_here(Syntax::lone_surrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    encoding::append_utf8(out, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (i_ >= n_) return fail_syntax_here(Syntax::eof_string);
    if (p_[i_++] != expected) return fail_syntax_here(Syntax::unexpected_end_of_hex_escape);
  }
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_syntax_here(Syntax::lone_surrogate);
  encoding::append_utf8(
      out, ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (static_cast<std::uint32_t>(n2) - 0xDC00)) +
               0x10000);
  return true;
}

// ---- Skipping: well-formedness only, with an explicit stack of open brackets. --

bool Reader::ignore_escape() {
  if (i_ >= n_) return fail_syntax_here(Syntax::eof_string);
  switch (p_[i_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      std::uint16_t unused = 0;
      // Only the four hex digits are checked: surrogate pairing is not, so a skipped string may
      // hold a lone surrogate that parse_escape would refuse.
      return decode_hex_escape(unused);
    }
    default:
      return fail_syntax_here(Syntax::invalid_escape);
  }
}

// Skipped strings are scanned, not checked for UTF-8. Short strings (member
// names most of all) end within sixteen bytes.
inline bool Reader::ignore_string() {
  if (n_ - i_ >= 16) {
    const unsigned stops = string_stops16(p_ + i_);
    // This shortcut applies only if the first stop is the closing quote. For a backslash or
    // control character the cursor has not moved, and the long scan starts from the same place.
    if (stops != 0 && p_[i_ + static_cast<std::size_t>(std::countr_zero(stops))] == '"') {
      i_ += static_cast<std::size_t>(std::countr_zero(stops)) + 1;
      return true;
    }
  }
  return ignore_long_string();
}

// Longer strings sixty-four bytes at a time: whole blocks while they are
// well-formed, then every escape of a block handled before the next load.
bool Reader::ignore_long_string() {
  std::size_t i = i_;
  if (internal::skip_string_blocks(p_, n_, i)) {
    i_ = i;
    return true;
  }
  while (n_ - i >= 64) {
    const std::size_t base = i;
    // Bit k of stops stands for the byte at base + k, so the lowest set bit is the next byte that
    // needs attention.
    for (std::uint64_t stops = string_stops64(p_ + base); stops != 0;) {
      const std::size_t k = base + static_cast<std::size_t>(std::countr_zero(stops));
      const char c = p_[k];
      if (c == '"') {
        i_ = k + 1;
        return true;
      }
      if (c != '\\') {
        i_ = k;
        return fail_syntax_here(Syntax::control_character);
      }
      // Complete, valid escapes are stepped over here without touching i_. Others go through
      // ignore_escape, which places the error.
      if (k + 1 < n_ && short_escape[static_cast<unsigned char>(p_[k + 1])]) {
        i = k + 2;
      } else if (k + 6 <= n_ && p_[k + 1] == 'u' && four_hex_digits(p_ + k + 2)) {
        i = k + 6;
      } else {
        i_ = k + 1;
        if (!ignore_escape()) return false;
        i = i_;
      }
      // Clears the bits of the bytes already consumed, so an escaped quote is not taken for the
      // end: a \" at offset 10 leaves used at 12 and clears bits 0 to 11. At 64 or more the loop
      // must stop, since shifting a 64-bit value that far is undefined.
      const std::size_t used = i - base;
      if (used >= 64) break;
      stops &= ~std::uint64_t{0} << used;
    }
    // An escape may run past the block. One of six bytes at offset 62 leaves i at base + 68, and
    // the next load starts there.
    if (i < base + 64) i = base + 64;
  }
  // The last bytes of the text.
  i_ = i;
  for (;;) {
    if (i_ >= n_) return fail_syntax_here(Syntax::eof_string);
    char c = p_[i_];
    if (!string_stop[static_cast<unsigned char>(c)]) {
      ++i_;
      continue;
    }
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c != '\\') return fail_syntax_here(Syntax::control_character);
    ++i_;
    if (!ignore_escape()) return false;
  }
}

bool Reader::ignore_number() {
  // Any minus has been eaten by the caller. No value is computed, so a skipped 1e999 passes
  // although reading it as a double would fail. At the end of the text the '\0' leads to an
  // invalid number error.
  char c = i_ < n_ ? p_[i_++] : '\0';
  if (c == '0') {
    int next = peek();
    if (next >= '0' && next <= '9') return fail_syntax_peek(Syntax::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (peek() >= '0' && peek() <= '9') eat();
  } else {
    return fail_syntax_here(Syntax::invalid_number);
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (peek() >= '0' && peek() <= '9') {
      eat();
      any = true;
    }
    if (!any) return fail_syntax_peek(Syntax::invalid_number);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    char d = i_ < n_ ? p_[i_++] : '\0';
    if (d < '0' || d > '9') return fail_syntax_here(Syntax::invalid_number);
    while (peek() >= '0' && peek() <= '9') eat();
  }
  return true;
}

bool Reader::skip_value() {
  // The containers open inside the value, innermost last.
  frames_.clear();
  // Nesting costs one byte in frames_ per open container instead of a call level, so deep input
  // cannot exhaust the call stack. For {"a":[1,2]} the stack grows to "{[", the comma leads back
  // to a new value, and the two closing brackets empty it again.
  for (;;) {
    // One value.
    int c = skip_ws();
    switch (c) {
      case '"':
        eat();
        if (!ignore_string()) return false;
        break;
      case '[':
      case '{': {
        eat();
        const char close = c == '[' ? ']' : '}';
        const int d = skip_ws();
        // An empty container is complete at once and is not pushed, so it goes straight to the
        // closing loop below.
        if (d == close) {
          eat();
          break;
        }
        frames_.push_back(static_cast<char>(c));
        if (c == '[') {
          if (d < 0) return fail_syntax_peek(Syntax::eof_list);
        } else {
          if (d != '"') return fail_syntax_peek(d < 0 ? Syntax::eof_object : Syntax::key_must_be_string);
          // The first key and its colon are consumed here, so that the next turn of the loop
          // starts at a value for objects just as for arrays.
          eat();
          if (!ignore_string() || !parse_colon()) return false;
        }
        continue;
      }
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_number()) return false;
        break;
      default:
        if (c < 0) return fail_syntax_peek(Syntax::eof_value);
        // Unlike the minus, the digit is left unread because ignore_number judges the first digit
        // itself.
        if (!is_digit(c)) return fail_syntax_peek(Syntax::expected_value);
        if (!ignore_number()) return false;
        break;
    }
    // A value is complete: close as many containers as end here, up to the
    // comma before the next value.
    for (;;) {
      // With no container open the outermost value has ended. The cursor stays right behind it,
      // and whatever follows is for the caller to check.
      if (frames_.empty()) return true;
      const char frame = frames_.back();
      c = skip_ws();
      if (c == ',') {
        eat();
        // In an object the comma must be followed by another key, so a closing brace there is
        // refused. In an array the next turn of the outer loop expects a value and refuses the
        // closing bracket.
        if (frame == '{') {
          c = skip_ws();
          if (c != '"') return fail_syntax_peek(c < 0 ? Syntax::eof_object : Syntax::key_must_be_string);
          eat();
          if (!ignore_string() || !parse_colon()) return false;
        }
        break;
      }
      if (c == (frame == '[' ? ']' : '}')) {
        eat();
        frames_.pop_back();
        continue;
      }
      if (c < 0) return fail_syntax_peek(frame == '[' ? Syntax::eof_list : Syntax::eof_object);
      return fail_syntax_peek(frame == '[' ? Syntax::expected_list_comma_or_end
                                           : Syntax::expected_object_comma_or_end);
    }
  }
}

}  // namespace json
