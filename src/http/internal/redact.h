#pragma once
// Masking secrets of a URL that is already serialized.
#include <string>
#include <string_view>

namespace http {

// `href` (a URL's serialization) with its password and every `auth` query
// value masked; redact_url without the parse.
[[nodiscard]] std::string redact_href(std::string_view href);

}  // namespace http
