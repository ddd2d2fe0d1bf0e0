// Walks the report cases of the three response kinds through the
// reading path the probe uses, and the request-encoding cases byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "lemmy/messages.h"
#include "files.h"
#include "read_kinds.h"
#include "url/url.h"

namespace {

// Should the function return by value, binding to a const reference keeps that path alive as long
// as the reference.
const std::filesystem::path& data_dir = test_support::data_dir();

using test_support::slurp;

// ---- Reports -----------------------------------------------------------------

struct ReportCase {
  // Names both the data directory and the reader to run, so one string has to fit the two.
  std::string kind;
  // File stem shared by the .json input and its .expected answer.
  std::string n;
  // Selects how strictly the outcome is compared; the test body lists the accepted words.
  std::string check;
  std::string note;
};

// Builds the cases from a tab-separated index with the columns number, class, check and note. A
// missing index leaves the stream failed, so the loop body doesn't run and the list stays empty
// until the placeholder is added.
std::vector<ReportCase> load_reports(const std::string& kind) {
  std::vector<ReportCase> cases;
  std::ifstream index(data_dir / "json-reports" / kind / "index.tsv");
  std::string line;
  std::getline(index, line);  // header
  while (std::getline(index, line)) {
    std::istringstream fields(line);
    ReportCase c{kind, "", "", ""};
    // Read to step over the second column; its value isn't kept.
    std::string klass;
    std::getline(fields, c.n, '\t');
    std::getline(fields, klass, '\t');
    std::getline(fields, c.check, '\t');
    // Without a tab as delimiter this takes the rest of the line, so a note may contain tabs.
    std::getline(fields, c.note);
    // A blank line yields an empty number and is dropped, since it would name no file.
    if (!c.n.empty()) cases.push_back(std::move(c));
  }
  // Keeps the suite instantiated (and skipping) when the data is absent.
  if (cases.empty()) cases.push_back({kind, "none", "absent", ""});
  return cases;
}

// What the probe prints for one document: "OK" and the compact record, or the report.
struct Outcome {
  bool ok = false;
  std::string first_line;  // "OK" or Error(...)
  std::string record;      // compact JSON on success
};

// Splits the printed text into its first line and, on success, the record on the second. After a
// failed read the record stays empty.
Outcome read_kind(const std::string& kind, const std::string& bytes) {
  std::istringstream printed(run_read_kind(kind, bytes));
  Outcome o;
  std::getline(printed, o.first_line);
  o.ok = o.first_line == "OK";
  if (o.ok) std::getline(printed, o.record);
  return o;
}

// The values that matter of a decoded response, from its compact form: the
// token, or each community's id and name in order.
std::string values_of(const std::string& kind, const std::string& record) {
  const auto j = nlohmann::json::parse(record);
  // dump keeps the JSON form, so a null token gives null and can't be mistaken for the string
  // "null", which keeps its quotes.
  if (kind == "LoginResponse") return j.at("jwt").dump();
  // Kinds without a selection of their own are compared by their whole record.
  if (kind != "ListCommunitiesResponse") return record;
  std::string out;
  for (const auto& view : j.at("communities"))
    out += view.at("community").at("id").dump() + " " + view.at("community").at("name").dump() + "\n";
  return out;
}

// Undoes the escapes of control characters inside a report, whatever their form
// (\n, \u000a, \u{a}, \x0a), so that reports differing only in that form compare equal.
std::string control_escapes_undone(const std::string& report) {
  std::string out;
  for (std::size_t i = 0; i < report.size(); ++i) {
    // A backslash in the last position has nothing to escape and is copied like an ordinary
    // character.
    if (report[i] != '\\' || i + 1 == report.size()) {
      out += report[i];
      continue;
    }
    const char e = report[i + 1];
    // Reads exactly count hex digits starting at from, or gives -1. The length check comes first
    // because substr would silently shorten the text at the end of the report.
    auto hex_value = [&](std::size_t from, std::size_t count) -> long {
      if (from + count > report.size()) return -1;
      std::size_t used = 0;
      const std::string digits = report.substr(from, count);
      long v = -1;
      try {
        v = std::stol(digits, &used, 16);
      } catch (...) {
        return -1;
      }
      // stol stops at the first character that isn't a digit, so "0g" uses one of two characters
      // and is refused.
      return used == count ? v : -1;
    };
    // Stays -1 unless a known escape is recognized; length then counts the characters it spans,
    // backslash included.
    long code = -1;
    std::size_t length = 0;
    switch (e) {
      case 'n':
        code = '\n', length = 2;
        break;
      case 't':
        code = '\t', length = 2;
        break;
      case 'r':
        code = '\r', length = 2;
        break;
      case 'b':
        code = '\b', length = 2;
        break;
      case 'f':
        code = '\f', length = 2;
        break;
      case '0':
        code = 0, length = 2;
        break;
      case 'x':
        code = hex_value(i + 2, 2), length = 4;
        break;
      case 'u':
        if (i + 2 < report.size() && report[i + 2] == '{') {
          const std::size_t close = report.find('}', i + 3);
          if (close != std::string::npos) code = hex_value(i + 3, close - i - 3), length = close - i + 1;
        } else {
          code = hex_value(i + 2, 4), length = 6;
        }
        break;
      default:
        break;
    }
    if (code >= 0 && code < 0x20) {
      out += static_cast<char>(code);
      // The loop adds one more, so the next pass starts right after the escape.
      i += length - 1;
    } else {
      // Both characters are copied and passed together. In an escaped backslash followed by n, the
      // second backslash therefore isn't taken for the start of a new line escape.
      out += report[i];
      out += e;
      ++i;
    }
  }
  return out;
}

class Reports : public testing::TestWithParam<ReportCase> {};

// The expected file has the outcome on its first line and, for a successful read, the compact
// record on its second. The case's check decides which of the two is compared and how.
TEST_P(Reports, MatchTheirCheck) {
  const ReportCase& c = GetParam();
  const auto dir = data_dir / "json-reports" / c.kind;
  // The placeholder case ends here too when its file doesn't exist, so absent data shows up as a
  // failure with the searched directory.
  if (!std::filesystem::exists(dir / (c.n + ".json"))) FAIL() << "test data absent from " << data_dir;
  const std::string input = slurp(dir / (c.n + ".json"));
  std::istringstream expected_text(slurp(dir / (c.n + ".expected")));
  std::string expected_first, expected_record;
  std::getline(expected_text, expected_first);
  std::getline(expected_text, expected_record);

  const Outcome got = read_kind(c.kind, input);
  // Attaches the note from the index to the failures reported below in this scope.
  SCOPED_TRACE(c.note);
  // Compares the first line alone; for a successful read this says nothing about the record.
  if (c.check == "exact") {
    EXPECT_EQ(got.first_line, expected_first);
  } else if (c.check == "escape-free" || c.check == "inner-escape") {
    // Both sides go through the same conversion, and the raw line is printed because the converted
    // one contains bare control characters.
    EXPECT_EQ(control_escapes_undone(got.first_line), control_escapes_undone(expected_first))
        << "got " << got.first_line;
  } else if (c.check == "status-only") {
    // rfind with position 0 is a prefix test. It confirms that the case really expects an error
    // before the next line accepts whatever error was reported.
    ASSERT_EQ(expected_first.rfind("Error(", 0), 0u);
    EXPECT_FALSE(got.ok) << "read as " << got.record << " but expected " << expected_first;
  } else if (c.check == "value") {
    // Both sides must have succeeded, because values_of parses the record and an empty one would
    // throw.
    ASSERT_EQ(expected_first, "OK");
    ASSERT_TRUE(got.ok) << got.first_line;
    EXPECT_EQ(values_of(c.kind, got.record), values_of(c.kind, expected_record));
  } else {
    // A misspelled or new check word fails here instead of letting the case pass without a
    // comparison.
    FAIL() << "unknown check " << c.check;
  }
}

// Test names may hold letters, digits and underscores and must be unique within an instantiation,
// which rests on the index giving each case its own number.
std::string report_name(const testing::TestParamInfo<ReportCase>& info) {
  return info.param.kind + "_" + info.param.n;
}

INSTANTIATE_TEST_SUITE_P(LoginResponse, Reports, testing::ValuesIn(load_reports("LoginResponse")),
                         report_name);
INSTANTIATE_TEST_SUITE_P(ListCommunitiesResponse, Reports,
                         testing::ValuesIn(load_reports("ListCommunitiesResponse")), report_name);
INSTANTIATE_TEST_SUITE_P(FeedData, Reports, testing::ValuesIn(load_reports("FeedData")), report_name);

// ---- Request bodies ----------------------------------------------------------

struct EncodeCase {
  std::string set;
  std::string n;
  // A null input marks the placeholder that load_encodes adds when no case was found.
  nlohmann::json input;
  std::string expected;
};

// Reads one JSON object per line. A line that isn't valid JSON throws from parse, so a damaged
// file doesn't pass for a shorter one.
std::vector<EncodeCase> load_encodes(const std::string& set) {
  std::vector<EncodeCase> cases;
  std::ifstream in(data_dir / set / "cases.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    cases.push_back({set, std::to_string(j["n"].get<int>()), j["input"], j["expected"].get<std::string>()});
  }
  if (cases.empty()) cases.push_back({set, "none", nullptr, ""});
  return cases;
}

// An absent member and an explicit null give the same unset result. The presence test has to come
// first, because indexing a const JSON object with a missing key is not allowed.
template <class T>
std::optional<T> optional_member(const nlohmann::json& input, const char* name) {
  if (!input.contains(name) || input[name].is_null()) return std::nullopt;
  return input[name].get<T>();
}

class Encodes : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encodes, WriteTheExactBody) {
  const EncodeCase& c = GetParam();
  if (c.input.is_null()) FAIL() << "test data absent from " << data_dir;
  const nlohmann::json& in = c.input;
  std::string body;
  // The set name chooses the record; a set other than encode-login is built as a CreatePost.
  if (c.set == "encode-login") {
    body = json::write_compact(
        lemmy::Login{in["username_or_email"].get<std::string>(), in["password"].get<std::string>()});
  } else {
    lemmy::CreatePost post;
    post.name = in["name"].get<std::string>();
    post.community_id = in["community_id"].get<std::int32_t>();
    if (auto text = optional_member<std::string>(in, "url")) {
      auto parsed = url::parse(*text);
      // A case whose url is no absolute URL has no record to write; reading
      // it as a CreatePost must fail on that member.
      if (c.expected.starts_with("INPUT-ERROR")) {
        EXPECT_FALSE(parsed) << *text;
        auto read = json::read<lemmy::CreatePost>(in.dump());
        // Asserted rather than expected, since the error below exists just when the read failed.
        ASSERT_FALSE(read) << in.dump();
        EXPECT_EQ(read.error().description,
                  "invalid value: string \"" + *text + "\", expected an absolute URL");
        // Leaves before the body comparison, because the expected text of such a case is a marker
        // and not a body.
        return;
      }
      ASSERT_TRUE(parsed) << *text;
      post.url = std::move(*parsed);
    }
    // Members left unset here still appear in the body, written as null.
    post.body = optional_member<std::string>(in, "body");
    post.honeypot = optional_member<std::string>(in, "honeypot");
    post.nsfw = optional_member<bool>(in, "nsfw");
    post.language_id = optional_member<std::int32_t>(in, "language_id");
    post.auth = in["auth"].get<std::string>();
    body = json::write_compact(post);
  }
  EXPECT_EQ(body, c.expected) << in.dump();
}

// Drops the part up to the dash, which isn't allowed in a test name: encode-login with number 3
// becomes login_3. Without a dash npos + 1 wraps to 0 and the whole set name is kept.
std::string encode_name(const testing::TestParamInfo<EncodeCase>& info) {
  std::string set = info.param.set.substr(info.param.set.find('-') + 1);
  return set + "_" + info.param.n;
}

INSTANTIATE_TEST_SUITE_P(Login, Encodes, testing::ValuesIn(load_encodes("encode-login")), encode_name);
INSTANTIATE_TEST_SUITE_P(CreatePost, Encodes, testing::ValuesIn(load_encodes("encode-createpost")),
                         encode_name);

}  // namespace
