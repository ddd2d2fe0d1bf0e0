// The reference cases of the three files, each read by the same code as
// `feedposter-probe read KIND FILE`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "read_kinds.h"

namespace {

namespace fs = std::filesystem;

const fs::path reports_dir = test_support::data_dir() / "json-reports";

struct Case {
  std::string kind, number, cls, check, note;
};

using test_support::slurp;

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  for (const char* kind : {"Secrets", "Config", "PrevPosts"}) {
    std::ifstream index(reports_dir / kind / "index.tsv");
    std::string line;
    std::getline(index, line);  // header
    while (std::getline(index, line)) {
      std::istringstream fields(line);
      Case c;
      c.kind = kind;
      std::getline(fields, c.number, '\t');
      std::getline(fields, c.cls, '\t');
      std::getline(fields, c.check, '\t');
      std::getline(fields, c.note);
      if (!c.number.empty()) cases.push_back(c);
    }
  }
  if (cases.empty()) cases.push_back({});  // one case that fails
  return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  if (info.param.kind.empty()) return "data_absent";
  std::string name = info.param.kind + "_" + info.param.number + "_" + info.param.cls;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The escape of a control character in a report is free: \t, \u{9}, \u0009 ...
std::string without_control_escapes(const std::string& text) {
  static const std::regex escape(R"(\\+(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|[tnr0bf]))");
  return std::regex_replace(text, escape, "<ctl>");
}

class JsonReports : public testing::TestWithParam<Case> {};

TEST_P(JsonReports, MatchReference) {
  const Case& c = GetParam();
  if (c.kind.empty()) FAIL() << "test data absent from " << reports_dir;
  const fs::path base = reports_dir / c.kind / c.number;
  const std::string expected = slurp(base.string() + ".expected");
  const std::string actual = run_read_kind(c.kind, slurp(base.string() + ".json"));
  SCOPED_TRACE(c.note);
  if (expected.starts_with("READ-ERROR:")) {
    EXPECT_TRUE(actual.starts_with("READ-ERROR: ")) << actual;  // the wording is free
  } else if (c.check == "status-only") {
    EXPECT_EQ(actual.starts_with("OK\n"), expected.starts_with("OK\n")) << actual;
  } else if (c.check == "escape-free") {
    EXPECT_EQ(without_control_escapes(first_line(actual)), without_control_escapes(first_line(expected)));
  } else {
    // exact, inner-escape and value: the report, or OK with the written form.
    EXPECT_EQ(actual, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JsonReports, testing::ValuesIn(load_cases()), case_name);

}  // namespace
