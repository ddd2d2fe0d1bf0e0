#pragma once
// The codes of two-factor login as Lemmy checks them: TOTP (RFC 6238) with
// HMAC-SHA-1, 6 digits and a step of 30 s, over HOTP (RFC 4226).
#include <cstdint>
#include <string>
#include <string_view>

namespace lemmy {

// The length of one TOTP time step, in seconds.
inline constexpr std::int64_t totp_step_seconds = 30;

// The HOTP value of `counter` under `key`, as `digits` decimal digits (1 to
// 9), with leading zeros (RFC 4226, section 5.3).
[[nodiscard]] std::string hotp(std::string_view key, std::uint64_t counter, int digits);

// The 6-digit TOTP code of the step that holds `unix_seconds` (RFC 6238,
// section 4: T0 = 0, X = 30 s). Lemmy takes it within one step either way.
[[nodiscard]] std::string totp(std::string_view key, std::int64_t unix_seconds);

}  // namespace lemmy
