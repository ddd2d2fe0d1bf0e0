#pragma once
// Masking secrets of a URL that is already serialized.
#include <string>
#include <string_view>
#include <vector>

namespace http {

// `href` (a URL's serialization) with its password and the value of every
// query parameter named in `secret_query_names` masked; redact_url without
// the parse.
[[nodiscard]] std::string redact_href(std::string_view href,
                                      const std::vector<std::string>& secret_query_names);

}  // namespace http
