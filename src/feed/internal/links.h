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
  // An http(s) URL with its slashes takes nothing from a base: without one
  // the parser may take its shortcut for serialized URLs.
  std::size_t start = 0;
  while (start < reference.size() && static_cast<unsigned char>(reference[start]) <= 0x20) ++start;
  const std::string_view rest = reference.substr(start);
  if (rest.starts_with("https://") || rest.starts_with("http://")) base = nullptr;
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
