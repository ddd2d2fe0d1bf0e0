#pragma once
// The application/x-www-form-urlencoded serializer of the URL Standard.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace url {

// Appends `text` (UTF-8) form-urlencoded: ASCII alphanumerics and "*-._" stay,
// a space becomes '+', every other byte becomes %XX (uppercase hex).
void form_urlencode_append(std::string& out, std::string_view text);

// "name=value&name=value" for the pairs, in order; empty for no pairs.
[[nodiscard]] std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace url
