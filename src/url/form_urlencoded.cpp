#include "url/form_urlencoded.h"

#include "text/ascii.h"

namespace url {
namespace {

// Bytes left as they are: those outside the application/x-www-form-urlencoded
// percent-encode set (https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set):
// ASCII alphanumerics, '*', '-', '.', '_'.
constexpr bool is_kept(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-serializer, steps 3.2-3.3 for
// one name or value: percent-encode after encoding (UTF-8) with the
// application/x-www-form-urlencoded percent-encode set, a space as '+'.
void form_urlencode_append(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += ascii::hex_digit_upper(c >> 4);
      out += ascii::hex_digit_upper(c);
    }
  }
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer (the encoding is UTF-8)
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  // 2. Let output be the empty string.
  std::string out;
  // 3. For each tuple of tuples:
  for (const auto& [name, value] : pairs) {
    // 3.4. If output is not the empty string, then append '&' to output.
    if (!out.empty()) out += '&';
    // 3.2-3.3, 3.5. Append name, followed by '=', followed by value.
    form_urlencode_append(out, name);
    out += '=';
    form_urlencode_append(out, value);
  }
  // 4. Return output.
  return out;
}

}  // namespace url
