#pragma once
// Links of feed entries: resolved against a base and kept only when they
// lead to a web page or picture.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace feed {

// `reference` (surrounding white space ignored) parsed against `base` (none:
// it must be absolute); the URL when it parses and is http or https.
[[nodiscard]] inline std::optional<url::Url> web_url(std::string_view reference, const url::Url* base) {
  auto parsed = url::parse(reference, base);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return parsed;
}

// The same as its serialization.
[[nodiscard]] inline std::optional<std::string> web_link(std::string_view reference, const url::Url* base) {
  auto parsed = web_url(reference, base);
  if (!parsed) return std::nullopt;
  return std::string(parsed->href());
}

}  // namespace feed
