#pragma once
// Unicode IDNA Compatibility Processing (UTS #46) ToASCII, behind our own types.
#include <optional>
#include <string>
#include <string_view>

namespace url::idna {

// The UTS #46 processing parameters; the defaults are the ones URL host parsing uses.
struct Uts46Options {
  bool check_hyphens = false;
  bool check_bidi = true;
  bool check_joiners = true;
  bool use_std3_ascii_rules = false;
  bool transitional_processing = false;
  bool verify_dns_length = false;
};

// UTS #46 ToASCII of `domain_name` (UTF-8). nullopt when an error was recorded
// that the options do not switch off.
[[nodiscard]] std::optional<std::string> to_ascii(std::string_view domain_name,
                                                  const Uts46Options& options = {});

}  // namespace url::idna
