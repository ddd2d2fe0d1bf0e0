#pragma once
// The two roads of url::parse, apart for the tests that hold them to each other.
#include <optional>
#include <string_view>

#include "url/url.h"

namespace url::internal {

// The basic URL parser on any input.
[[nodiscard]] std::optional<Url> parse_full(std::string_view input, const Url* base);

// An http or https URL that is already serialized, without a base: the URL,
// or nullopt when the input is not of that plain form (not: when it fails).
[[nodiscard]] std::optional<Url> parse_serialized_http(std::string_view input);

// A relative reference of one path segment of plain bytes (ASCII letters,
// digits, "-._~", not "." or "..") against an http or https base: the URL,
// or nullopt when the input or the base is not of that form.
[[nodiscard]] std::optional<Url> parse_relative_segment(std::string_view input, const Url& base);

}  // namespace url::internal
