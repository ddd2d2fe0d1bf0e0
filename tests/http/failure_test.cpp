#include <gtest/gtest.h>

#include "http/client.h"

namespace http {
namespace {

struct RedactCase {
  std::string input;
  std::string expected;
};

void PrintTo(const RedactCase& c, std::ostream* out) { *out << c.input; }

class RedactUrl : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrl, MasksSecrets) { EXPECT_EQ(redact_url(GetParam().input, {"auth"}), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Urls, RedactUrl,
    testing::ValuesIn(std::vector<RedactCase>{
        {"https://h.test/api/v3/community/list?auth=eyJ.tok.en&limit=50",
         "https://h.test/api/v3/community/list?auth=REDACTED&limit=50"},
        {"https://h.test/x?limit=50&auth=abc", "https://h.test/x?limit=50&auth=REDACTED"},
        {"https://h.test/x?a%75th=abc#f", "https://h.test/x?a%75th=REDACTED#f"},
        {"https://h.test/x?author=me&auth=", "https://h.test/x?author=me&auth="},
        {"https://user:hunter2@h.test/", "https://user:REDACTED@h.test/"},
        {"https://user@h.test/", "https://user@h.test/"},
        {"https://u:p@h.test/x?auth=t", "https://u:REDACTED@h.test/x?auth=REDACTED"},
        {"https://h.test/p@q?x=1", "https://h.test/p@q?x=1"},
        {"no base/path?auth=secret", "no base/path?auth=REDACTED"},
        {"https://h.test/", "https://h.test/"},
        {"mailto:someone@example.test?auth=x", "mailto:someone@example.test?auth=REDACTED"},
    }));

// The names are the caller's: none masks only the password.
TEST(RedactUrl, MasksTheCallersNames) {
  const std::string url = "https://u:p@h.test/x?auth=a&token=t&Token=T";
  EXPECT_EQ(redact_url(url, {}), "https://u:REDACTED@h.test/x?auth=a&token=t&Token=T");
  EXPECT_EQ(redact_url(url, {"token"}), "https://u:REDACTED@h.test/x?auth=a&token=REDACTED&Token=T");
  EXPECT_EQ(redact_url(url, {"auth", "Token"}),
            "https://u:REDACTED@h.test/x?auth=REDACTED&token=t&Token=REDACTED");
}

TEST(FailureMessage, NamesKindUrlAndCause) {
  struct Case {
    Failure failure;
    std::string message;
  };
  const Case cases[] = {
      {{FailureKind::request, "https://h.test/", "connection refused"},
       "error sending request for url (https://h.test/): connection refused"},
      {{FailureKind::redirect, "http://h.test/9", "too many redirects"},
       "error following redirect for url (http://h.test/9): too many redirects"},
      {{FailureKind::body, "http://h.test/", "connection reset"},
       "error reading response body for url (http://h.test/): connection reset"},
      {{FailureKind::decode, "http://h.test/", "operation timed out"},
       "error decoding response body for url (http://h.test/): operation timed out"},
      {{FailureKind::build, "", "cannot start the worker thread"},
       "error building client: cannot start the worker thread"},
      {{FailureKind::request, "http://h.test/", "line one\nline two"},
       "error sending request for url (http://h.test/): line one line two"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.message(), c.message);
}

}  // namespace
}  // namespace http
