#pragma once
// CONTRACT STUB: the json layer replaces this file; keep these names.
#include <string>
#include <utility>
#include <vector>

namespace json {

// The name=value pairs of a record with a field table, in declared order;
// unset optional members give no pair.
template <class T>
[[nodiscard]] std::vector<std::pair<std::string, std::string>> query_pairs(const T& value);

}  // namespace json
