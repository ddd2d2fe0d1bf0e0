#include "lemmy/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace lemmy {

std::string hotp(std::string_view key, std::uint64_t counter, int digits) {
  // Step 1: HS = HMAC-SHA-1(K, C), C as 8 bytes, most significant first.
  std::array<unsigned char, 8> message{};
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<unsigned char>(counter >> (8 * (message.size() - 1 - i)));
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_length = 0;
  // A key of 0 bytes is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const unsigned char no_key = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&no_key) : key.data();
  if (HMAC(EVP_sha1(), key_bytes, static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
           &mac_length) == nullptr ||
      mac_length != 20)
    return std::string(static_cast<std::size_t>(digits), '0');
  // Step 2: dynamic truncation, the 31 bits at the offset the last nibble names.
  const unsigned offset = mac[19] & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  // Step 3: the value modulo 10^digits, with leading zeros.
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::string totp(std::string_view key, std::int64_t unix_seconds) {
  // T = floor((Current Unix time - T0) / X); the clock is after 1970.
  const std::int64_t step = unix_seconds / totp_step_seconds;
  return hotp(key, static_cast<std::uint64_t>(step < 0 ? 0 : step), 6);
}

}  // namespace lemmy
