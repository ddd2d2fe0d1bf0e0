#pragma once
// Unicode IDNA Compatibility Processing (UTS #46) ToASCII, behind our own types.
#include <optional>
#include <string>
#include <string_view>

namespace url::idna {

// The URL Standard's domain parser ToASCII with beStrict false
// (https://url.spec.whatwg.org/#concept-domain-to-ascii): UTS #46 ToASCII of
// `domain_name` (UTF-8) with CheckHyphens false, CheckBidi true, CheckJoiners
// true, UseSTD3ASCIIRules false, Transitional_Processing false,
// VerifyDnsLength false and IgnoreInvalidPunycode false. nullopt when an error
// was recorded that these parameters do not switch off.
[[nodiscard]] std::optional<std::string> to_ascii(std::string_view domain_name);

}  // namespace url::idna
