// The request and body time limits, each 30 s, against servers that stall.
#include <gtest/gtest.h>

#include <chrono>

#include "client_fixture.h"

namespace http_test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(TimeLimit, ServerThatNeverAnswers) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return Reply{"", true}; }, lifetime_options(50s));
  auto start = Clock::now();
  auto response = client->send(http::Request::get(server.url("/feed.json")));
  double elapsed = seconds_since(start);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "error sending request for url (" + server.url("/feed.json") + "): operation timed out");
  EXPECT_GE(elapsed, 29.9);
  EXPECT_LT(elapsed, 35.0);
}

TEST(TimeLimit, BodyThatStalls) {
  auto client = make_client();
  ScriptedServer server(
      [](const Received&, int) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"items\":[", true};
      },
      lifetime_options(50s));
  auto response = client->send(http::Request::get(server.url("/feed.json")));
  ASSERT_TRUE(response) << response.error().message();
  std::this_thread::sleep_for(2s);  // the limit runs from the start of the read
  auto start = Clock::now();
  auto text = response->text();
  double elapsed = seconds_since(start);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, http::FailureKind::decode);
  EXPECT_EQ(text.error().message(),
            "error decoding response body for url (" + server.url("/feed.json") + "): operation timed out");
  EXPECT_GE(elapsed, 29.9);
  EXPECT_LT(elapsed, 35.0);
}

}  // namespace
}  // namespace http_test
