#include "encoding/utf8.h"

#include <simdjson.h>

namespace encoding {

bool is_valid_utf8(std::string_view bytes) {
  // OPTIMIZATION: the validator for this machine, found once; the JSON reader
  // validates many short strings, where finding it on every call shows.
  static const simdjson::implementation* const best =
      simdjson::get_available_implementations().detect_best_supported();
  return best->validate_utf8(bytes.data(), bytes.size());
}

}  // namespace encoding
