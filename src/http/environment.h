#pragma once
// The environment as the client sees it: a getter, so that the rules that read
// it can be tested with fake environments.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The value of a variable, or nullopt when it is unset.
using EnvGetter = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment.
[[nodiscard]] EnvGetter process_environment();

}  // namespace http
