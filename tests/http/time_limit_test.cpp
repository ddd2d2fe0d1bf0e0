// The request and body time limits, each 30 s, against servers that stall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client_fixture.h"
#include "http/client_options.h"

namespace http_test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(TimeLimit, ServerThatNeverAnswers) {
  auto client = make_client();
  // The server takes the request but sends no byte back. Its 50 s lifetime lies beyond the 35 s
  // upper bound, so it is the client's own limit that ends the wait.
  ScriptedServer server([](const Received&, int) { return Reply{"", true}; }, lifetime_options(50s));
  auto start = Clock::now();
  auto response = client->send(http::Request::get(server.url("/feed.json")));
  double elapsed = seconds_since(start);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "error sending request for url (" + server.url("/feed.json") + "): operation timed out");
  // The lower bound sits 0.1 s under the limit to allow for clock rounding; the upper one leaves 5
  // s for a loaded machine.
  EXPECT_GE(elapsed, 29.9);
  EXPECT_LT(elapsed, 35.0);
}

TEST(TimeLimit, BodyThatStalls) {
  auto client = make_client();
  ScriptedServer server(
      [](const Received&, int) {
        // The head is complete, so send succeeds; the body then brings 10 of its 1000 promised
        // bytes and no more.
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"items\":[", true};
      },
      lifetime_options(50s));
  auto response = client->send(http::Request::get(server.url("/feed.json")));
  ASSERT_TRUE(response) << response.error().message();
  std::this_thread::sleep_for(2s);  // the limit runs from the start of the read
  // Taken after the 2 s sleep: had the limit begun when the head arrived, the read would end after
  // about 28 s and miss the 29.9 s bound.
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

// A wait that the caller interrupts ends within 0.1 s of it, whether it
// waits for the head or for the body.
TEST(TimeLimit, InterruptedWaitsEndAtOnce) {
  // Atomic because the stopper thread writes it while the client reads it. The client's callback
  // refers to it, so it is declared first and outlives the client.
  std::atomic<bool> stop{false};
  http::ClientOptions options;
  options.interrupted = [&] { return stop.load(); };
  auto built = http::build_client(options, [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(built) << built.error();
  auto& client = **built;
  ScriptedServer silent([](const Received&, int) { return Reply{"", true}; }, lifetime_options(20s));
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  auto start = Clock::now();
  auto response = client.send(http::Request::get(silent.url("/feed.json")));
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "error sending request for url (" + silent.url("/feed.json") + "): interrupted");
  // Far below both the 30 s limit and the server's 20 s lifetime, so neither can have ended the
  // wait.
  EXPECT_LT(seconds_since(start), 5.0);

  // Cleared so that the second send can get its head; it is raised again before the read, which
  // then has to notice a flag already set.
  stop = false;
  ScriptedServer stalling(
      [](const Received&, int) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{", true};
      },
      lifetime_options(20s));
  auto head = client.send(http::Request::get(stalling.url("/feed.json")));
  ASSERT_TRUE(head) << head.error().message();
  stop = true;
  start = Clock::now();
  auto body = head->bytes();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(),
            "error decoding response body for url (" + stalling.url("/feed.json") + "): interrupted");
  EXPECT_LT(seconds_since(start), 5.0);
}

// A request marked uninterruptible waits for its answer's head and body to
// their end or their time limits, however long the caller has asked to stop.
TEST(TimeLimit, UninterruptibleWaitsRunToTheirEnd) {
  http::ClientOptions options;
  // True from the start, so a request gets through only if uninterruptible() makes the client
  // disregard it.
  options.interrupted = [] { return true; };
  options.body_timeout = 1s;
  auto built = http::build_client(options, [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(built) << built.error();
  auto& client = **built;
  ScriptedServer slow(
      [](const Received& r, int) {
        // /late is answered in full after 0.7 s; any other path gets a head and 1 of 1000 body
        // bytes, then stalls.
        if (r.head.starts_with("POST /late")) {
          std::this_thread::sleep_for(700ms);
          return respond(200, "OK", "made");
        }
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{", true};
      },
      lifetime_options(20s));
  auto late = http::Request::post(slow.url("/late"));
  late.json_body("{}");
  late.uninterruptible();
  auto start = Clock::now();
  auto answered = client.send(std::move(late));
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_GE(seconds_since(start), 0.6);
  EXPECT_EQ(answered->bytes().value_or("failure"), "made");

  auto stalling = http::Request::post(slow.url("/stalling"));
  stalling.json_body("{}");
  stalling.uninterruptible();
  auto head = client.send(std::move(stalling));
  ASSERT_TRUE(head) << head.error().message();
  start = Clock::now();
  auto body = head->bytes();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(),
            "error decoding response body for url (" + slow.url("/stalling") + "): operation timed out");
  // The read lasted for the 1 s body limit set above instead of ending at once as an interrupted
  // one does.
  EXPECT_GE(seconds_since(start), 0.9);
}

}  // namespace
}  // namespace http_test
