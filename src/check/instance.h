#pragma once
// What the checker says of the build's instance calls.
#include <string_view>

namespace check {

// The build's community lookup: "list" or "name".
[[nodiscard]] std::string_view community_lookup_name();

}  // namespace check
