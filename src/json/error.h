#pragma once
// The failure of a JSON read, for the headers that declare reads into records
// without needing the reader itself (reader.h).
#include <cstddef>
#include <string>

namespace json {

// A reading failure: the description and where reading stopped.
struct Error {
  std::string description;
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes of that line up to where reading stopped
  // Error("<description escaped>", line: L, column: C)
  std::string report() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace json
