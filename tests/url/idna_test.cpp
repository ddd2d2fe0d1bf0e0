// UTS #46 ToASCII cases the WPT data does not reach: Punycode of long labels
// in several scripts, the Bidi rule (the WPT copy of IdnaTestV2 leaves its
// Bidi cases out), the ContextJ rules, broken Punycode and the length limit.
#include "url/idna.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> ascii;  // nullopt: ToASCII fails
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const Case cases[] = {
    // Punycode, both ways (RFC 3492 section 7.1 samples, lowercased as
    // mapping lowercases them).
    {"Chinese", "他们为什么不说中文", "xn--ihqwcrb4cv8a8dqg056pqjye"},
    {"ChineseDecoded", "xn--ihqwcrb4cv8a8dqg056pqjye.ä", "xn--ihqwcrb4cv8a8dqg056pqjye.xn--4ca"},
    {"Japanese", "なぜみんな日本語を話してくれないのか", "xn--n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"RussianMixedCase", "ПочемужеонинеговорятпоРусски", "xn--b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"VietnameseMixedCase", "TạisaohọkhôngthểchỉnóitiếngViệt",
     "xn--tisaohkhngthchnitingvit-kjcr8268qyxafd2f1b9g"},
    {"UppercaseDigitsDecode", "XN--BCHER-KVA.ä", "xn--bcher-kva.xn--4ca"},
    {"CapitalSharpSMapsToSharpS", "ẞ.com", "xn--zca.com"},
    {"EmptyLabelsStay", "ä..b.", "xn--4ca..b."},
    {"IgnoredCodePointsGo", "a\u00adb\u200bä", "xn--ab-wia"},
    {"DecomposedInputComposes", "a\u0308", "xn--4ca"},
    // Broken Punycode and what decodes to something not allowed.
    {"DigitOverflow", "xn--99999999999999999999.ä", std::nullopt},
    {"TruncatedNumber", "xn--bcher-kv.ä", std::nullopt},
    {"NotADigit", "xn--bcher-k_a.ä", std::nullopt},
    {"PastUnicode", "xn--en32g.ä", std::nullopt},
    {"Surrogate", "xn--ib9b.ä", std::nullopt},
    {"DecodesToAscii", "xn--abc-.ä", std::nullopt},
    {"DecodesToDisallowed", "xn--a.ä", std::nullopt},
    {"DecodesNotNfc", "xn--u-ccb.ä", std::nullopt},
    {"DecodesToMapped", "xn--7ba.ä", std::nullopt},
    {"DecodedStartsWithXn", "xn--xn--a--gua.ä", std::nullopt},
    {"NonAsciiAfterXn", "xn--ä", std::nullopt},
    {"NotUtf8", "b\xc3\x28.de", std::nullopt},
    {"LeadingCombiningMark", "\u0308a", std::nullopt},
    {"Disallowed", "a\u0080b", std::nullopt},
    // The Bidi rule, in a name that holds R, AL or AN.
    {"RtlLabel", "אב", "xn--4dbc"},
    {"RtlEndsWithEn", "א1", "xn--1-zhc"},
    {"RtlWithAn", "א١", "xn--4db40a"},
    {"RtlWithEnAndAn", "א1١", std::nullopt},
    {"RtlWithL", "אaב", std::nullopt},
    {"RtlEndsWithOn", "א!", std::nullopt},
    {"LtrLabelBesideRtl", "אב.com", "xn--4dbc.com"},
    {"LtrWithR", "aא", std::nullopt},
    {"LabelStartsWithEnInBidiName", "אב.1com", std::nullopt},
    {"LabelStartsWithEnNoBidi", "ä.1com", "xn--4ca.1com"},
    // ContextJ: ZWNJ after a virama or between joining letters, ZWJ after a
    // virama only.
    {"ZwnjBetweenLetters", "a\u200cb.ä", std::nullopt},
    {"ZwnjAfterVirama", "क्\u200cष", "xn--11b2ezcs70k"},
    {"ZwnjBetweenDualJoining", "ب\u200cب", "xn--ngba799q"},
    {"ZwnjAcrossTransparent", "بَ\u200cب", "xn--ngba7iz95i"},
    {"ZwnjAfterRightJoining", "ا\u200cب", std::nullopt},
    {"ZwnjBetweenMongolian", "ᠠ\u200cᠠ", "xn--26ea791d"},
    {"ZwnjAtEnd", "ᠠ\u200c", std::nullopt},
    {"ZwjAfterVirama", "क्\u200dष", "xn--11b2ezcw70k"},
    {"ZwjBetweenDualJoining", "ᠠ\u200dᠠ", std::nullopt},
    {"LabelTooLong", repeat("ä", 1001) + ".de", std::nullopt},
};

class IdnaCases : public testing::TestWithParam<Case> {};

TEST_P(IdnaCases, ToAscii) {
  const Case& tc = GetParam();
  EXPECT_EQ(url::idna::to_ascii(tc.input), tc.ascii);
}

INSTANTIATE_TEST_SUITE_P(Idna, IdnaCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// A label of 1000 code points, the most there may be, is encoded and decoded
// back to itself; one more fails.
TEST(Idna, LongestLabelRoundTrips) {
  std::string label;
  for (int i = 0; i < 1000; ++i) label += i % 2 ? "ä" : "ā";
  const auto ascii = url::idna::to_ascii(label + ".de");
  ASSERT_TRUE(ascii);
  ASSERT_TRUE(ascii->starts_with("xn--") && ascii->ends_with(".de")) << *ascii;
  EXPECT_EQ(url::idna::to_ascii(*ascii + ".ä"), *ascii + ".xn--4ca");
  EXPECT_EQ(url::idna::to_ascii(label + "ä.de"), std::nullopt);
}

}  // namespace
