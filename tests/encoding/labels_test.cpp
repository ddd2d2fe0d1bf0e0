// The label table and the charset parameter of Content-Type values.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "encoding/decode.h"
#include "test_util.h"

namespace {

using encoding::Encoding;
using namespace encoding_test;

TEST(LabelTable, EveryLabelOfTheEncodingsFileMapsToItsEncoding) {
  std::ifstream in(kIndexDir / "encodings.json");
  // Fatal, because parsing a stream that did not open would throw and hide the real cause.
  ASSERT_TRUE(in) << "encodings.json absent from " << kIndexDir;
  const auto groups = nlohmann::json::parse(in);
  int labels = 0;
  for (const auto& group : groups) {
    for (const auto& enc : group.at("encodings")) {
      const std::string name = enc.at("name").get<std::string>();
      for (const auto& label_json : enc.at("labels")) {
        const std::string label = label_json.get<std::string>();
        ++labels;
        const auto e = encoding::get_encoding(label);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(e.has_value()) << label;
        EXPECT_EQ(encoding::name(*e), name) << label;
        // Upper case and surrounding ASCII white space find the same encoding.
        std::string upper = label;
        // Shifts only a to z, by the ASCII distance of 0x20, so the result does not depend on the
        // locale and digits and punctuation stay as they are.
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        // All five ASCII white space characters stand on both sides, in opposite order, so
        // trimming has to repeat until none is left.
        EXPECT_EQ(encoding::get_encoding(" \t\n\f\r" + upper + "\r\n\f\t "), e) << label;
      }
    }
  }
  // Guards against a pass on too little data: with an empty or shortened file the loops above
  // would check few labels or none and still succeed.
  EXPECT_EQ(labels, 228);
}

TEST(LabelTable, NonLabels) {
  // Near misses of real labels. A vertical tab and a no-break space (C2 A0 in UTF-8) are not ASCII
  // white space and must not be trimmed, and a space inside a label is not dropped. The last entry
  // tries a length beyond that of any label.
  for (const char* label :
       {"", " ", "utf-7", "utf-32", "iso-8859-1x", "utf 8", "\vutf-8", "utf-8\v", "\xC2\xA0utf-8", "latin-1",
        "x-unknown", "iso-8859-12", "utf-8;", "this-label-is-far-too-long-for-the-table"}) {
    EXPECT_EQ(encoding::get_encoding(label), std::nullopt) << label;
  }
}

TEST(LabelTable, NamesFollowTheEnumeration) {
  EXPECT_EQ(encoding::name(Encoding::utf_8), "UTF-8");
  EXPECT_EQ(encoding::name(Encoding::iso_8859_8_i), "ISO-8859-8-I");
  EXPECT_EQ(encoding::name(Encoding::shift_jis), "Shift_JIS");
  EXPECT_EQ(encoding::name(Encoding::x_user_defined), "x-user-defined");
  // Every name is also a label of its own encoding.
  for (int i = 0; i <= static_cast<int>(Encoding::x_user_defined); ++i) {
    // The cast needs the enumerators to be contiguous from 0 with x_user_defined last. An encoding
    // added after it would not be visited.
    const auto e = static_cast<Encoding>(i);
    EXPECT_EQ(encoding::get_encoding(encoding::name(e)), e) << encoding::name(e);
  }
}

// A missing header (nullopt) and an empty one ("") are separate inputs. The value is a string_view
// so that a case can hold a NUL byte, and what is shown only when the case fails.
struct CharsetCase {
  const char* what;
  std::optional<std::string_view> content_type;
  const char* label;
};

TEST(CharsetLabel, MediaTypeParameters) {
  // Three outcomes are told apart: a charset value is returned as written, case included; a
  // missing charset or a value that does not parse gives "utf-8"; and an empty quoted value gives
  // an empty label, not the default. In a quoted value a backslash is dropped and the next
  // character kept, so \t yields the letter t. The NUL case passes its length, 25, because a plain
  // literal would end at the NUL, and the 0xFF literal is split so that the b of big5 is not read
  // as another hex digit.
  const CharsetCase cases[] = {
      {"no header", std::nullopt, "utf-8"},
      {"empty value", "", "utf-8"},
      {"no charset", "application/json", "utf-8"},
      {"plain", "text/html; charset=ISO-8859-1", "ISO-8859-1"},
      {"no space", "text/html;charset=big5", "big5"},
      {"name case", "text/html; CharSet=big5", "big5"},
      {"value case kept", "text/html; charset=Big5", "Big5"},
      {"quoted", "text/html; charset=\"shift_jis\"", "shift_jis"},
      {"quoted with escapes", "text/html; charset=\"sh\\\"if\\t\"", "sh\"ift"},
      {"quoted may hold non-token bytes", "text/html; charset=\"iso_8859-5:1988\"", "iso_8859-5:1988"},
      {"empty quoted value", "text/plain; charset=\"\"", ""},
      {"first charset wins", "text/plain; charset=big5; charset=gbk", "big5"},
      {"other parameters first", "text/plain; format=flowed; charset=koi8-r", "koi8-r"},
      {"empty parameters", "text/plain;; charset=koi8-r;", "koi8-r"},
      {"white space around ;", "text/plain ;charset=big5 ; x=y", "big5"},
      {"surrounding white space", " \t text/plain; charset=big5 \t", "big5"},
      {"tab is header text", "text/plain;\tcharset=big5", "big5"},
      // Values that do not parse as a media type.
      {"non-token byte in a value", "text/plain; charset=iso_8859-5:1988", "utf-8"},
      {"non-token value before the charset", "text/plain; a=b:c; charset=big5", "utf-8"},
      {"space inside a value", "text/plain; charset=big 5", "utf-8"},
      {"quoted then junk", "text/html; charset=\"big5\"junk", "utf-8"},
      {"unterminated quote", "text/html; charset=\"big5", "utf-8"},
      {"quoted ends in a backslash", "text/html; charset=\"big5\\", "utf-8"},
      {"empty unquoted value", "text/plain; charset=; x=y", "utf-8"},
      {"name without =", "text/plain; charset; charset=koi8-r", "utf-8"},
      {"name at end", "text/plain; charset", "utf-8"},
      {"space before =", "text/plain; charset =big5", "utf-8"},
      {"space after =", "text/plain; charset= big5", "utf-8"},
      {"bad parameter name", "text/plain; ch@rset=big5", "utf-8"},
      {"no subtype", "text; charset=big5", "utf-8"},
      {"empty subtype", "text/; charset=big5", "utf-8"},
      {"empty type", "/plain; charset=big5", "utf-8"},
      {"space in type", "te xt/plain; charset=big5", "utf-8"},
      {"bad subtype byte", "text/pl@in; charset=big5", "utf-8"},
      {"junk after subtype", "text/plain x; charset=big5", "utf-8"},
      // Not header text.
      {"byte 0x80", "text/plain; charset=big5\x80", "utf-8"},
      {"byte 0xFF",
       "text/plain; charset=\"\xFF"
       "big5\"",
       "utf-8"},
      {"line feed", "text/plain;\ncharset=big5", "utf-8"},
      {"NUL", std::string_view("text/plain; charset=big5\0", 25), "utf-8"},
      {"DEL", "text/plain; charset=big5\x7F", "utf-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::charset_label(c.content_type), c.label) << c.what;
  }
}

}  // namespace
