#pragma once
// The name=value pairs of a record for a query string.
//
// A member kind added through json::ValueTraits<T> gives its text with
//   static std::string query_text(const T& value);
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/record.h"

namespace json {

template <class T>
std::string query_text(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    return std::to_string(value);
  } else if constexpr (Enumeration<T>) {
    return std::string(enum_name(value));
  } else {
    return ValueTraits<T>::query_text(value);
  }
}

// The name=value pairs of a record with a field table, in declared order;
// unset optional members give no pair. Values are plain text, not yet encoded.
template <class T>
[[nodiscard]] std::vector<std::pair<std::string, std::string>> query_pairs(const T& value) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_field<T>([&](auto, const auto& f) {
    const auto& member = value.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (is_optional<M>::value) {
      if (member) pairs.emplace_back(std::string(f.name), query_text(*member));
    } else {
      pairs.emplace_back(std::string(f.name), query_text(member));
    }
    return true;
  });
  return pairs;
}

}  // namespace json
