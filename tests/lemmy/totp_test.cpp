// The codes of two-factor login against the test vectors of RFC 4226
// (Appendix D) and RFC 6238 (Appendix B, the SHA-1 rows), whose key is the
// ASCII text "12345678901234567890".
#include "lemmy/totp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::string_view rfc_key = "12345678901234567890";

TEST(Hotp, GivesTheValuesOfRfc4226) {
  const char* const values[] = {"755224", "287082", "359152", "969429", "338314",
                                "254676", "287922", "162583", "399871", "520489"};
  for (std::uint64_t counter = 0; counter < 10; ++counter)
    EXPECT_EQ(lemmy::hotp(rfc_key, counter, 6), values[counter]) << counter;
}

TEST(Totp, GivesTheSha1ValuesOfRfc6238) {
  const struct {
    std::int64_t time;
    const char* eight_digits;  // the RFC's value; Lemmy's codes are its last six
  } rows[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& row : rows) {
    const std::uint64_t step = static_cast<std::uint64_t>(row.time / 30);
    EXPECT_EQ(lemmy::hotp(rfc_key, step, 8), row.eight_digits) << row.time;
    EXPECT_EQ(lemmy::totp(rfc_key, row.time), std::string(row.eight_digits).substr(2)) << row.time;
  }
}

// One code per 30 s step, changing at its first second.
TEST(Totp, StepsEveryThirtySeconds) {
  EXPECT_EQ(lemmy::totp(rfc_key, 1111111109), lemmy::totp(rfc_key, 1111111080));
  EXPECT_NE(lemmy::totp(rfc_key, 1111111109), lemmy::totp(rfc_key, 1111111110));
}

// Lemmy's key is the ASCII text of its 40-digit hex secret, never its
// decoded bytes: the two give different codes.
TEST(Totp, KeysAreTakenAsTheyCome) {
  const std::string hex = "3132333435363738393031323334353637383930";
  EXPECT_NE(lemmy::totp(hex, 59), lemmy::totp(rfc_key, 59));
  EXPECT_EQ(lemmy::totp(hex, 59).size(), 6u);
  EXPECT_EQ(lemmy::totp("", 59).size(), 6u);
}

}  // namespace
