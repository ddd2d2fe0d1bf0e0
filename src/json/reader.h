#pragma once
// CONTRACT STUB: the json layer replaces this file; keep these names.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace json {

// A reading failure: the description and where reading stopped.
struct Error {
  std::string description;
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes of that line up to where reading stopped
  // Error("<description escaped>", line: L, column: C)
  std::string report() const;
};

// Reads exactly one JSON document (white space around it allowed) into a T
// that has a field table.
template <class T>
[[nodiscard]] std::expected<T, Error> read(std::string_view text);

}  // namespace json
