#include "encoding/utf8.h"

#include <simdjson.h>

#include <cstdlib>

namespace encoding {

bool is_valid_utf8(std::string_view bytes) {
  // OPTIMIZATION: the validator for this machine, found once; the JSON reader
  // validates many short strings, where finding it on every call shows. It is
  // simdjson's best implementation, or the one SIMDJSON_FORCE_IMPLEMENTATION
  // names if this machine runs it (to measure what a machine without AVX-512
  // gets); a name of none it runs changes nothing.
  static const simdjson::implementation* const best = [] {
    const auto& implementations = simdjson::get_available_implementations();
    if (const char* name = std::getenv("SIMDJSON_FORCE_IMPLEMENTATION")) {
      const simdjson::implementation* forced = implementations[name];
      if (forced != nullptr && forced->supported_by_runtime_system()) return forced;
    }
    return implementations.detect_best_supported();
  }();
  return best->validate_utf8(bytes.data(), bytes.size());
}

}  // namespace encoding
