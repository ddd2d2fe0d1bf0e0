#include "url/form_urlencoded.h"

namespace url {
namespace {

// Bytes left as they are: ASCII alphanumerics, '*', '-', '.', '_'.
constexpr bool is_kept(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// application/x-www-form-urlencoded serializing, steps 4.3-4.4 for one name or value.
void form_urlencode_append(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
}

// application/x-www-form-urlencoded serializing: name=value pairs joined by '&'.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    form_urlencode_append(out, name);
    out += '=';
    form_urlencode_append(out, value);
  }
  return out;
}

}  // namespace url
