// The JSON report cases of every document kind, each read by the same code as
// `feedposter-probe read KIND FILE`, with one reading of the `check` column:
//   exact         the first line byte for byte; on a success also the record
//                 written back (this program writes it as the data holds it);
//   escape-free   the first line, the form of a control character's escape in
//                 the quoted description aside;
//   inner-escape  the first line byte for byte: a found string quoted in the
//                 description is escaped once, the description again;
//   status-only   only that reading fails (the few cases whose description
//                 this program words differently, listed in the data's README);
//   value         success, and the decoded values (the token; each
//                 community's id and name, in order).
// For PrevPosts a success is also the exact text posts.json is saved as, and a
// READ-ERROR line matches any READ-ERROR line (its wording is free).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "read_kinds.h"

namespace {

namespace fs = std::filesystem;
using test_support::data_dir;
using test_support::slurp;

fs::path reports_dir() { return data_dir() / "json-reports"; }

struct Case {
  std::string kind, number, cls, check, note;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kind << '/' << c.number << " (" << c.check << ")"; }

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  for (const ReadKind& kind : read_kinds()) {
    std::istringstream index(slurp(reports_dir() / kind.name / "index.tsv"));
    std::string line;
    std::getline(index, line);  // header
    while (std::getline(index, line)) {
      std::istringstream fields(line);
      Case c;
      c.kind = kind.name;
      std::getline(fields, c.number, '\t');
      std::getline(fields, c.cls, '\t');
      std::getline(fields, c.check, '\t');
      std::getline(fields, c.note);
      if (!c.number.empty()) cases.push_back(std::move(c));
    }
  }
  if (cases.empty()) cases.push_back({});  // one case, which fails
  return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  if (info.param.kind.empty()) return "data_absent";
  std::string name = info.param.kind + "_" + info.param.number + "_" + info.param.cls;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// A probe output split into its first line and the rest (the record written
// back on a success), without the final line feed.
struct Output {
  std::string first_line, record;
};

Output split(const std::string& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return {text, ""};
  std::string rest = text.substr(end + 1);
  if (rest.ends_with('\n')) rest.pop_back();
  return {text.substr(0, end), rest};
}

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code of a control character escape at text[i] == '\\' in any form
// (\n \t \r \b \f \0 \u{h..} \uXXXX \xHH) and its length.
std::optional<std::pair<std::uint32_t, std::size_t>> control_escape(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return std::nullopt;
  auto hex = [&](std::size_t from, std::size_t count) -> std::optional<std::uint32_t> {
    if (count == 0 || from + count > text.size()) return std::nullopt;
    std::uint32_t v = 0;
    auto r = std::from_chars(text.data() + from, text.data() + from + count, v, 16);
    if (r.ec != std::errc{} || r.ptr != text.data() + from + count) return std::nullopt;
    return v;
  };
  std::optional<std::uint32_t> code;
  std::size_t length = 2;
  switch (text[i + 1]) {
    case 'n':
      code = '\n';
      break;
    case 't':
      code = '\t';
      break;
    case 'r':
      code = '\r';
      break;
    case 'b':
      code = '\b';
      break;
    case 'f':
      code = '\f';
      break;
    case '0':
      code = 0;
      break;
    case 'x':
      code = hex(i + 2, 2);
      length = 4;
      break;
    case 'u':
      if (i + 2 < text.size() && text[i + 2] == '{') {
        const std::size_t close = text.find('}', i + 3);
        if (close != std::string_view::npos) {
          code = hex(i + 3, close - i - 3);
          length = close - i + 1;
        }
      } else {
        code = hex(i + 2, 4);
        length = 6;
      }
      break;
    default:
      break;
  }
  if (!code || !is_control(*code)) return std::nullopt;
  return std::pair{*code, length};
}

// The report with every control character escape of the quoted description
// in one form; every other escape (\" and \\) stays as it is.
std::string control_escapes_unified(std::string_view report) {
  std::string out;
  for (std::size_t i = 0; i < report.size();) {
    if (report[i] != '\\') {
      out += report[i++];
      continue;
    }
    if (auto e = control_escape(report, i)) {
      char hex[8];
      out += "\\u{";
      out.append(hex, std::to_chars(hex, hex + sizeof hex, e->first, 16).ptr);
      out += '}';
      i += e->second;
    } else {
      out.append(report.substr(i, 2));  // an escape of one character: kept whole
      i += 2;
    }
  }
  return out;
}

// The values that matter of a decoded response, from its compact form.
std::string values_of(const std::string& kind, const std::string& record) {
  const auto j = nlohmann::json::parse(record);
  if (kind == "LoginResponse") return j.at("jwt").dump();
  if (kind != "ListCommunitiesResponse") return record;
  std::string out;
  for (const auto& view : j.at("communities"))
    out += view.at("community").at("id").dump() + " " + view.at("community").at("name").dump() + "\n";
  return out;
}

TEST(ReportEscapes, OnlyTheFormOfAControlCharacterIsFree) {
  EXPECT_EQ(control_escapes_unified(R"(a\n\u000a\u{a}\x0A)"), R"(a\u{a}\u{a}\u{a}\u{a})");
  EXPECT_EQ(control_escapes_unified(R"(\u{7f}\u007F)"), R"(\u{7f}\u{7f})");
  // An escaped backslash before a letter, or an escaped quote, is no control character.
  EXPECT_EQ(control_escapes_unified(R"(\\n \" \u{41})"), R"(\\n \" \u{41})");
  EXPECT_NE(control_escapes_unified(R"(\\n)"), control_escapes_unified(R"(\n)"));
}

class JsonReports : public testing::TestWithParam<Case> {};

TEST_P(JsonReports, MatchTheirCheck) {
  const Case& c = GetParam();
  if (c.kind.empty()) FAIL() << "test data absent from " << reports_dir();
  const fs::path base = reports_dir() / c.kind / c.number;
  ASSERT_TRUE(fs::exists(base.string() + ".json")) << base;
  const std::string expected_text = slurp(base.string() + ".expected");
  const std::string actual_text = run_read_kind(c.kind, slurp(base.string() + ".json"));
  const Output expected = split(expected_text), actual = split(actual_text);
  SCOPED_TRACE(c.note);
  const bool expect_ok = expected.first_line == "OK";
  const bool got_ok = actual.first_line == "OK";

  if (expected.first_line.starts_with("READ-ERROR:")) {
    EXPECT_TRUE(actual.first_line.starts_with("READ-ERROR: ")) << actual_text;
  } else if (c.check == "exact" || c.check == "inner-escape") {
    EXPECT_EQ(actual.first_line, expected.first_line);
    if (expect_ok && got_ok) {
      EXPECT_EQ(actual.record, expected.record);
    }
  } else if (c.check == "escape-free") {
    EXPECT_EQ(control_escapes_unified(actual.first_line), control_escapes_unified(expected.first_line))
        << "got " << actual.first_line;
  } else if (c.check == "status-only") {
    ASSERT_TRUE(expected.first_line.starts_with("Error(")) << expected.first_line;
    EXPECT_FALSE(got_ok) << "read as " << actual.record << " but expected " << expected.first_line;
  } else if (c.check == "value") {
    ASSERT_TRUE(expect_ok) << expected.first_line;
    ASSERT_TRUE(got_ok) << actual.first_line;
    EXPECT_EQ(values_of(c.kind, actual.record), values_of(c.kind, expected.record));
  } else {
    FAIL() << "unknown check " << c.check;
  }
  if (c.kind == "PrevPosts" && expect_ok) {
    EXPECT_EQ(actual_text, expected_text);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JsonReports, testing::ValuesIn(load_cases()), case_name);

}  // namespace
