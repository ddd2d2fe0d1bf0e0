// The URL parser against the URL test data under tests/data: the parse and
// ToASCII tables of wpt-url/ (toascii.json, IdnaTestV2.json) and the cases of url-cases/.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.h"
#include "url/url.h"

namespace {

// Turns JSON tables of URL cases into parameterized tests and checks url::parse against them. A
// loader builds a vector of cases, GoogleTest calls it while registering the suite, and the test
// body parses one case and compares the result with the stored expectation. In the case structs an
// unset optional carries meaning: no base for the input, or an output that must be a parse
// failure. A missing data file gives an empty vector, not an error, so the last test is what
// reports absent data.
const std::filesystem::path& data_dir = test_support::data_dir();

// An unopened file gives a JSON null, which callers catch with is_array(). Malformed JSON throws
// instead.
nlohmann::json load_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

// A test name from a case number and its input: letters and digits only.
std::string case_name(std::size_t n, const std::string& input) {
  // The number keeps names unique, which GoogleTest requires within a suite, even when two inputs
  // reduce to the same text. Input "a:b" as case 7 becomes "n7_a_b".
  std::string name = "n" + std::to_string(n) + "_";
  for (const char c : input) {
    // Tested before each append, so the input can extend a name to 41 characters at most. Each
    // byte of a multi-byte character becomes its own underscore.
    if (name.size() > 40) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      name += c;
    else
      name += '_';
  }
  return name;
}

template <class Case>
std::string param_name(const testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

// The URL API's component strings, built from ours.
std::map<std::string, std::string> components(const url::Url& u) {
  std::map<std::string, std::string> m;
  m["href"] = std::string(u.href());
  m["protocol"] = std::string(u.scheme()) + ":";
  m["username"] = std::string(u.username());
  m["password"] = std::string(u.password());
  const std::string port = u.port() ? std::to_string(*u.port()) : "";
  m["hostname"] = std::string(u.host());
  // The port is joined only when the URL has one: "a.com" with 8080 gives "a.com:8080", without a
  // port just "a.com".
  m["host"] = m["hostname"] + (port.empty() ? "" : ":" + port);
  m["port"] = port;
  m["pathname"] = std::string(u.pathname());
  const auto q = u.query();
  m["search"] = q && !q->empty() ? "?" + std::string(*q) : "";
  const auto f = u.fragment();
  m["hash"] = f && !f->empty() ? "#" + std::string(*f) : "";
  return m;
}

// ---- urltestdata.json -------------------------------------------------------

struct ParseCase {
  std::string name;
  std::string input;
  std::optional<std::string> base;
  nlohmann::json expected;  // the case object
};

std::vector<ParseCase> load_parse_cases() {
  std::vector<ParseCase> cases;
  const auto data = load_json(data_dir / "wpt-url/urltestdata.json");
  if (!data.is_array()) return cases;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& c = data[i];
    // Skipped entries still advance i, so the number in a test name is the entry's index in the
    // JSON array.
    if (!c.is_object()) continue;  // comments
    ParseCase pc;
    pc.input = c.at("input").get<std::string>();
    // contains() must come first: c is const, and operator[] on a const object requires the key to
    // exist. A null base leaves pc.base unset.
    if (c.contains("base") && c["base"].is_string()) pc.base = c["base"].get<std::string>();
    pc.name = case_name(i, pc.input);
    pc.expected = c;
    cases.push_back(std::move(pc));
  }
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class UrlTestData : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlTestData, ParsesAsExpected) {
  const ParseCase& tc = GetParam();
  std::optional<url::Url> base;
  if (tc.base) {
    base = url::parse(*tc.base);
    // A base that does not parse ends the test here, even for a case that expects failure, so a
    // bad base cannot pass for a rejected input.
    ASSERT_TRUE(base) << "base " << *tc.base;
  }
  const auto parsed = url::parse(tc.input, base ? &*base : nullptr);
  if (tc.expected.value("failure", false)) {
    // The streamed text is evaluated only when the expectation fails, that is when parsed holds a
    // URL, so the dereference is valid.
    EXPECT_FALSE(parsed) << "input " << tc.input << " gave " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << "input " << tc.input;
  const auto got = components(*parsed);
  for (const auto& [key, value] : got) {
    // Only components that the case lists are compared. Keys of the case that components() does
    // not build are not looked at.
    if (!tc.expected.contains(key)) continue;
    EXPECT_EQ(value, tc.expected[key].get<std::string>()) << key << " of " << tc.input;
  }
  // The serialization reads back as itself.
  const auto again = url::parse(parsed->href());
  // Parsed without a base, so the href must be absolute and complete by itself.
  ASSERT_TRUE(again) << parsed->href();
  EXPECT_EQ(again->href(), parsed->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load_parse_cases()), param_name<ParseCase>);
// Without this, a suite whose loader returned no cases would be reported as a failing test of its
// own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlTestData);

// ---- toascii.json and IdnaTestV2.json ---------------------------------------

// Domain to ASCII cases, run as the suite runs them: as the host of
// "https://INPUT/x". A null output means the URL fails to parse.
struct ToAsciiCase {
  std::string name;
  std::string input;
  std::optional<std::string> output;
};

// The cases of a JSON array; strings are comments. The empty input cannot be
// a host and is left out.
std::vector<ToAsciiCase> toascii_cases(const nlohmann::json& data) {
  std::vector<ToAsciiCase> cases;
  if (!data.is_array()) return cases;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& c = data[i];
    if (!c.is_object() || c.at("input").get<std::string>().empty()) continue;
    ToAsciiCase tc;
    tc.input = c.at("input").get<std::string>();
    // A null or absent output leaves the optional unset, and the test then demands a parse
    // failure.
    if (c.contains("output") && c["output"].is_string()) tc.output = c["output"].get<std::string>();
    tc.name = case_name(i, tc.input);
    cases.push_back(std::move(tc));
  }
  return cases;
}

std::vector<ToAsciiCase> load_toascii_cases() {
  return toascii_cases(load_json(data_dir / "wpt-url/toascii.json"));
}

// The JSON text with each lone surrogate escape ("\\ud900" alone) replaced by
// "\\ufffd", as a browser turns a lone surrogate into U+FFFD before it parses
// the URL. IdnaTestV2.json holds such escapes, which JSON parsers refuse.
std::string without_lone_surrogates(const std::string& json) {
  // Tests for a six-character escape at i whose first hex digit is d and whose second lies in lo
  // to hi: 8 to b is a high surrogate, c to f a low one. The length check comes first, so a
  // position near or past the end is simply no match.
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return false;
    const char c2 = static_cast<char>(std::tolower(static_cast<unsigned char>(json[i + 2])));
    const char c3 = static_cast<char>(std::tolower(static_cast<unsigned char>(json[i + 3])));
    return c2 == 'd' && c3 >= lo && c3 <= hi;
  };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
    } else if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      // A high surrogate directly followed by a low one is a valid pair, so both six-character
      // escapes are copied. This branch must precede the next, which would also match the first
      // half.
      out.append(json, i, 12);
      i += 12;
    } else if (surrogate_at(i, '8', 'f')) {
      // Only this one escape is consumed. After a high surrogate without its partner, the
      // following text is examined afresh.
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(json, i, 2);  // any other escape, kept whole
      i += 2;
    }
  }
  return out;
}

std::vector<ToAsciiCase> load_idna_cases() {
  // Read as text rather than through load_json, because the lone surrogates must be replaced
  // before the JSON parser sees them.
  std::ifstream in(data_dir / "wpt-url/IdnaTestV2.json");
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return toascii_cases(nlohmann::json::parse(without_lone_surrogates(text)));
}

void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << c.name; }

class ToAscii : public testing::TestWithParam<ToAsciiCase> {};

TEST_P(ToAscii, HostOfParsedUrl) {
  const ToAsciiCase& tc = GetParam();
  const auto parsed = url::parse("https://" + tc.input + "/x");
  if (!tc.output) {
    EXPECT_FALSE(parsed) << tc.input << " gave " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << tc.input;
  EXPECT_EQ(parsed->host(), *tc.output);
  // Comparing the whole href also shows that no part of the input ended up outside the host, for
  // instance in the path or the query.
  EXPECT_EQ(parsed->href(), "https://" + *tc.output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::ValuesIn(load_toascii_cases()), param_name<ToAsciiCase>);
// A separate prefix keeps these tests apart from the Wpt ones, whose case numbers also start from
// array indexes.
INSTANTIATE_TEST_SUITE_P(WptIdna, ToAscii, testing::ValuesIn(load_idna_cases()), param_name<ToAsciiCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToAscii);

// ---- url-cases/cases.jsonl ---------------------------------------------------

struct ProgramCase {
  std::string name;
  std::string input;
  std::optional<std::string> base;
  std::optional<std::string> expected;
};

std::vector<ProgramCase> load_program_cases() {
  std::vector<ProgramCase> cases;
  std::ifstream in(data_dir / "url-cases/cases.jsonl");
  std::string line;
  // If the file did not open, the first getline fails and the result is empty. Each non-empty line
  // is a JSON document of its own.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto c = nlohmann::json::parse(line);
    ProgramCase pc;
    pc.input = c.at("input").get<std::string>();
    // Unlike the tables above, each line must have the keys base and expected, with null for none,
    // since they are read from a const object without a contains() check.
    if (c["base"].is_string()) pc.base = c["base"].get<std::string>();
    if (c["expected"].is_string()) pc.expected = c["expected"].get<std::string>();
    // The number comes from the case's own n field, not its line, so n has to be unique in the
    // file. The class goes ahead of the input, so the length limit cuts the input first.
    pc.name = case_name(c.at("n").get<std::size_t>(), c.at("class").get<std::string>() + "_" + pc.input);
    cases.push_back(std::move(pc));
  }
  return cases;
}

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramCases : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramCases, Href) {
  const ProgramCase& tc = GetParam();
  std::optional<url::Url> base;
  if (tc.base) {
    base = url::parse(*tc.base);
    ASSERT_TRUE(base) << *tc.base;
  }
  const auto parsed = url::parse(tc.input, base ? &*base : nullptr);
  if (!tc.expected) {
    EXPECT_FALSE(parsed) << tc.input << " gave " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << tc.input;
  EXPECT_EQ(parsed->href(), *tc.expected);
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramCases, testing::ValuesIn(load_program_cases()),
                         param_name<ProgramCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramCases);

// The suites above may be empty without failing, so this test is what fails when a table is
// missing or yields no cases.
TEST(UrlConformanceData, Present) {
  EXPECT_FALSE(load_parse_cases().empty());
  EXPECT_FALSE(load_toascii_cases().empty());
  EXPECT_FALSE(load_idna_cases().empty());
  EXPECT_FALSE(load_program_cases().empty());
}

}  // namespace
