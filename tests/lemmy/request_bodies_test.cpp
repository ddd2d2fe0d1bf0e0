// The request-encoding cases: the Login and CreatePost bodies byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lemmy/messages.h"
#include "url/url.h"

namespace {

using test_support::data_dir;

// One line of a case file. `expected` is the exact body, or a text starting with "INPUT-ERROR"
// when the input cannot be made into a record.
struct EncodeCase {
  std::string set;
  std::string n;
  nlohmann::json input;
  std::string expected;
};

std::vector<EncodeCase> load_encodes(const std::string& set) {
  std::vector<EncodeCase> cases;
  // The file has one JSON object on each line, with the number `n`, the `input` and the `expected`
  // text; empty lines are skipped.
  std::istringstream in(test_support::slurp(data_dir() / set / "cases.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    cases.push_back({set, std::to_string(j["n"].get<int>()), j["input"], j["expected"].get<std::string>()});
  }
  if (cases.empty()) cases.push_back({set, "none", nullptr, ""});
  return cases;
}

// Absent and null both give `std::nullopt`. The name is looked up first because indexing a const
// JSON object with a missing key is undefined. `T` cannot be deduced and has to be named in the
// call.
template <class T>
std::optional<T> optional_member(const nlohmann::json& input, const char* name) {
  if (!input.contains(name) || input[name].is_null()) return std::nullopt;
  return input[name].get<T>();
}

class Encodes : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encodes, WriteTheExactBody) {
  const EncodeCase& c = GetParam();
  if (c.input.is_null()) FAIL() << "test data absent from " << data_dir();
  const nlohmann::json& in = c.input;
  std::string body;
  if (c.set == "encode-login") {
    body = json::write_compact(lemmy::Login{in["username_or_email"].get<std::string>(),
                                            in["password"].get<std::string>(), std::nullopt});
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
        ASSERT_FALSE(read) << in.dump();
        EXPECT_EQ(read.error().description,
                  "invalid value: string \"" + *text + "\", expected an absolute URL");
        // No body exists to compare, so the check at the end is passed by.
        return;
      }
      ASSERT_TRUE(parsed) << *text;
      post.url = std::move(*parsed);
    }
    post.body = optional_member<std::string>(in, "body");
    post.honeypot = optional_member<std::string>(in, "honeypot");
    post.nsfw = optional_member<bool>(in, "nsfw");
    post.language_id = optional_member<std::int32_t>(in, "language_id");
    post.auth = in["auth"].get<std::string>();
    body = json::write_compact(post);
  }
  EXPECT_EQ(body, c.expected) << in.dump();
}

// Test names may hold only letters, digits and underscores, so the part up to the hyphen goes:
// "encode-login" with number 3 gives "login_3". The numbers must differ within a set, as test
// names may not repeat.
std::string encode_name(const testing::TestParamInfo<EncodeCase>& info) {
  std::string set = info.param.set.substr(info.param.set.find('-') + 1);
  return set + "_" + info.param.n;
}

INSTANTIATE_TEST_SUITE_P(Login, Encodes, testing::ValuesIn(load_encodes("encode-login")), encode_name);
INSTANTIATE_TEST_SUITE_P(CreatePost, Encodes, testing::ValuesIn(load_encodes("encode-createpost")),
                         encode_name);

}  // namespace
