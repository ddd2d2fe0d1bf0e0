#include "check/service.h"

#include <gtest/gtest.h>

namespace {

using check::EnvironmentAssignment;
using check::parse_environment_file;

// The settings file read as systemd reads EnvironmentFile=, so that
// --service sees the values the service gets.
TEST(EnvironmentFile, IsReadAsSystemdReadsIt) {
  struct Case {
    const char* text;
    std::vector<EnvironmentAssignment> expected;
  } const cases[] = {
      {"# comment\n; comment\n\nA=1\n", {{"A", "1", 4}}},
      {"  A = spaced value  \n", {{"A", "spaced value", 1}}},
      {"A=\nB", {{"A", "", 1}}},  // a line without "=" is skipped
      {"A=\"quoted # not a comment\"\n", {{"A", "quoted # not a comment", 1}}},
      {"A=\"x \\\" \\\\ \\$ \\n\"\n", {{"A", "x \" \\ $ \\n", 1}}},
      {"A='single \\ as written'\n", {{"A", "single \\ as written", 1}}},
      {"A=one\\\ntwo\nB=2\n", {{"A", "onetwo", 1}, {"B", "2", 3}}},
      {"A=value # kept\n", {{"A", "value # kept", 1}}},
      {"A=  \"  inner  \"  \n", {{"A", "  inner  ", 1}}},
      {"#FEEDPOSTER_FETCH=polite\nFEEDPOSTER_TOKEN_HEADER=ON", {{"FEEDPOSTER_TOKEN_HEADER", "ON", 2}}},
      {"A=1\nA=2\n", {{"A", "1", 1}, {"A", "2", 2}}},
      {"1A=x\n", {{"1A", "x", 1}}},  // given as written: the caller drops names systemd ignores
  };
  for (const Case& c : cases) EXPECT_EQ(parse_environment_file(c.text), c.expected) << c.text;
}

}  // namespace
