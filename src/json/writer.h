#pragma once
// CONTRACT STUB: the json layer replaces this file; keep these names.
#include <string>

namespace json {

// Compact JSON of a record with a field table: every member in declared order,
// unset optionals as null, no white space.
template <class T>
[[nodiscard]] std::string write_compact(const T& value);

}  // namespace json
