// Base32 decoding: the test vectors of RFC 4648 (section 10), the forms an
// otpauth secret comes in, and every kind of text that is not base32.
#include "encoding/base32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using encoding::Base32Error;
using encoding::decode_base32;
using Kind = Base32Error::Kind;

// The padded and unpadded rows must give the same bytes, and letter case must not matter. "MY"
// stands for 12 and 24, or 01100 11000: the first eight bits are 0x66, "f", and the two bits left
// over are zero.
TEST(Base32, DecodesTheVectorsOfRfc4648WithAndWithoutPadding) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"MY======", "f"},
      {"MZXQ====", "fo"},
      {"MZXW6===", "foo"},
      {"MZXW6YQ=", "foob"},
      {"MZXW6YTB", "fooba"},
      {"MZXW6YTBOI======", "foobar"},
      {"MY", "f"},
      {"MZXW6YQ", "foob"},
      {"MZXW6YTBOI", "foobar"},
      {"mzxw6ytboi", "foobar"},
      {"MzXw6YtBoI", "foobar"},
  };
  for (const auto& c : cases) {
    Base32Error error;
    auto bytes = decode_base32(c.text, error);
    // ASSERT leaves the test at the first failure, so the dereference below never meets an empty
    // result.
    ASSERT_TRUE(bytes) << c.text << ": " << error.description();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

// Lemmy's secret is 40 hex characters; the otpauth URL carries base32 of
// those characters' bytes, which decodes to them (64 digits, no padding).
TEST(Base32, DecodesAnOtpauthSecretOfLemmyToItsHexText) {
  Base32Error error;
  // 64 digits of 5 bits make 320 bits, exactly 40 bytes, so no bits are left over and no padding
  // is due.
  auto bytes = decode_base32("GEZDGNBVGY3TQOJQMFRGGZDFMYYTEMZUGU3DOOBZGBQWEY3EMVTDCMRTGQ2TMNZY", error);
  ASSERT_TRUE(bytes) << error.description();
  EXPECT_EQ(*bytes, "1234567890abcdef1234567890abcdef12345678");
}

// The number in each error depends on its kind: a one-based position for a bad character or
// misplaced padding, the count of digits for a bad length. Three digits carry 15 bits, one byte
// and 7 spare, which no encoder produces. "MZ" has a possible length, but its two spare bits are
// 01 where they must be zero.
TEST(Base32, RefusesWhatIsNotBase32WithoutQuotingIt) {
  const struct {
    const char* text;
    Base32Error error;
    const char* description;
  } cases[] = {
      {"", {Kind::empty, 0}, "it is empty"},
      {"MZXW6 YTB", {Kind::character, 6}, "character 6 is not a base32 digit (A to Z, 2 to 7)"},
      {"MZXW1YTB", {Kind::character, 5}, "character 5 is not a base32 digit (A to Z, 2 to 7)"},
      {"MZXW8YTB", {Kind::character, 5}, "character 5 is not a base32 digit (A to Z, 2 to 7)"},
      {"otpauth://totp/x?secret=MZXW6YTB",
       {Kind::character, 8},
       "character 8 is not a base32 digit (A to Z, 2 to 7)"},
      {"MY==MY==", {Kind::character, 3}, "character 3 is not a base32 digit (A to Z, 2 to 7)"},
      {"MY=", {Kind::padding, 3}, "its \"=\" padding does not end it at a multiple of 8 characters"},
      {"MZXW6YTB========",
       {Kind::padding, 9},
       "its \"=\" padding does not end it at a multiple of 8 characters"},
      {"M", {Kind::length, 1}, "its 1 digits cannot stand for whole bytes (is it cut short?)"},
      {"MZX", {Kind::length, 3}, "its 3 digits cannot stand for whole bytes (is it cut short?)"},
      {"MZXW6Y==", {Kind::length, 6}, "its 6 digits cannot stand for whole bytes (is it cut short?)"},
      {"MZ",
       {Kind::trailing_bits, 2},
       "its last digit holds bits that no byte takes (is it mistyped or cut short?)"},
      {"MZXW6YR",
       {Kind::trailing_bits, 7},
       "its last digit holds bits that no byte takes (is it mistyped or cut short?)"},
  };
  for (const auto& c : cases) {
    Base32Error error;
    EXPECT_FALSE(decode_base32(c.text, error)) << c.text;
    // Kind and number are compared apart from the wording, so a changed sentence and a changed
    // decision fail on different lines.
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(error.description(), c.description) << c.text;
  }
}

}  // namespace
