/*
 * Checks that looking up a community by name gives the id of the last entry whose name equals the
 * text exactly, or 0 when there is none. Each case builds a fresh directory from its own entries,
 * so no state passes between cases.
 */
#include "lemmy/community_directory.h"

#include <gtest/gtest.h>

namespace {

using lemmy::CommunityDirectory;

struct LookupCase {
  const char* name;
  std::vector<CommunityDirectory::Entry> entries;
  std::string text;
  std::int32_t expected;
};

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsLastExactMatchOrZero) {
  const auto& c = GetParam();
  EXPECT_EQ(CommunityDirectory(c.entries).lookup(c.text), c.expected);
}

// With ids 7, 3 and 12, where 7 and 12 share the name, the answer is 12. Case, a trailing space or
// a longer name prevents a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    testing::Values(LookupCase{"empty_directory", {}, "qivmanga", 0},
                    LookupCase{"single_match", {{3, "qivanime"}, {7, "qivmanga"}}, "qivmanga", 7},
                    LookupCase{"later_duplicate_wins",
                               {{7, "qivmanga"}, {3, "qivanime"}, {12, "qivmanga"}},
                               "qivmanga",
                               12},
                    LookupCase{"case_differs", {{7, "QivManga"}}, "qivmanga", 0},
                    LookupCase{"trailing_space", {{7, "qivmanga "}}, "qivmanga", 0},
                    LookupCase{"prefix_only", {{7, "qivmangas"}}, "qivmanga", 0},
                    LookupCase{"empty_name_matches_empty_text", {{5, ""}}, "", 5}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
