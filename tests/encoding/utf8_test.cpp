// read_utf8 against write_utf8, and its bounds on bytes that end early.
#include "encoding/utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

TEST(Utf8, ReadUndoesWriteForEveryScalarValue) {
  int failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[5];
    const auto length = static_cast<std::size_t>(encoding::write_utf8(bytes, c) - bytes);
    bytes[length] = 'x';  // the next sequence is not read
    const auto [code_point, read] = encoding::read_utf8(std::string_view(bytes, length + 1));
    if ((code_point != c || read != length) && ++failures <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " read as U+"
                    << static_cast<unsigned>(code_point) << " of " << read << " bytes";
  }
  EXPECT_EQ(failures, 0);
}

// A sequence cut short by the end of the bytes is read as far as they go and
// no further (each case sits in a buffer of its exact size).
TEST(Utf8, ReadStopsAtTheEndOfTheBytes) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"\xC3", 0xC3, 1},
      {"\xE2\x82", (0xE2 & 0x1F) << 6 | 0x02, 2},
      {"\xF0\x9F\x98", (0xF0 & 0x0F) << 12 | 0x1F << 6 | 0x18, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
  };
  for (const Case& tc : cases) {
    const auto buffer = std::make_unique<char[]>(tc.bytes.size());
    tc.bytes.copy(buffer.get(), tc.bytes.size());
    const auto [code_point, length] = encoding::read_utf8(std::string_view(buffer.get(), tc.bytes.size()));
    EXPECT_EQ(code_point, tc.code_point) << tc.bytes.size();
    EXPECT_EQ(length, tc.length) << tc.bytes.size();
  }
}

}  // namespace
