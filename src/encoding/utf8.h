#pragma once
// UTF-8 well-formedness, for the layers that take text as UTF-8 bytes.
#include <string_view>

namespace encoding {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. Validates a SIMD register at a time.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace encoding
