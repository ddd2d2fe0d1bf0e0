// The first input byte picks the encoding, the rest is decoded. Whatever the
// bytes, the output must be valid UTF-8; valid UTF-8 decoded as UTF-8 must
// come back unchanged; and decode_body must agree with decode for a body
// without a byte order mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/decode.h"

namespace {

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr int kEncodings = static_cast<int>(encoding::Encoding::x_user_defined) + 1;
  const auto e = static_cast<encoding::Encoding>(data[0] % kEncodings);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = encoding::decode(bytes, e);
  if (!valid_utf8(text)) std::abort();
  if (e == encoding::Encoding::utf_8 && valid_utf8(bytes) && text != bytes) std::abort();
  const bool bom =
      bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE");
  if (!bom) {
    const std::string label(encoding::name(e));
    if (encoding::decode_body(bytes, "text/plain; charset=\"" + label + "\"") != text) std::abort();
  }
  return 0;
}
