// Response bodies as text: the decoding cases of tests/data, one named test each.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "encoding/decode.h"
#include "test_util.h"

namespace {

using namespace encoding_test;

struct Case {
  std::string name;
  std::string content_type;  // "" means no Content-Type header
  std::string body;
  std::string expected;
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  // A file that does not open leaves the stream failed, so the loop never runs and the list comes
  // back empty without an exception.
  std::ifstream in(test_support::data_dir() / "decoding" / "cases.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    // Parameterized test names must be unique and hold only letters, digits and underscores. The
    // number keeps cases of one class apart: n 12 with class "utf-8 bom" gives n12_utf_8_bom.
    std::string name = "n" + std::to_string(j.at("n").get<int>()) + "_";
    for (const char c : j.at("class").get<std::string>()) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      name += alnum ? c : '_';
    }
    cases.push_back({name, j.at("content_type").get<std::string>(),
                     unhex(j.at("body_hex").get<std::string>()),
                     unhex(j.at("expected_hex").get<std::string>())});
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodingCases : public testing::TestWithParam<Case> {};

TEST_P(DecodingCases, BodyAsText) {
  const Case& c = GetParam();
  std::optional<std::string_view> content_type;
  // The view points into the parameter's own string, which lives through the test.
  if (!c.content_type.empty()) content_type = c.content_type;
  EXPECT_EQ(hex(encoding::decode_body(c.body, content_type)), hex(c.expected))
      << "Content-Type: " << c.content_type << "\nbody: " << hex(c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodingCases, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return param_info.param.name;
                         });
// Without this, an empty case list would be reported here as an uninstantiated suite; the Present
// test below fails for it instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DecodingCases);

// Guards against a missing or empty data file, which would otherwise leave no decoding case to
// run.
TEST(DecodingCasesData, Present) { EXPECT_FALSE(load_cases().empty()); }

}  // namespace
