// What a polite feed fetch needs of the client: compressed bodies asked for
// and decoded under the body limit, conditional requests answered by 304,
// and a User-Agent of the caller's instead of none.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include "client_fixture.h"
#include "http/internal/transfer.h"

namespace http_test {
namespace {

using http::Request;

// `size` bytes of `data` repeated, compressed in the zlib format (`window_bits`
// 15) or in gzip's (15 + 16), fed to zlib a megabyte at a time.
std::string compressed(std::string_view data, std::size_t size, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += data;
  std::string out;
  char buffer[1 << 16];
  for (std::size_t fed = 0; fed < size;) {
    std::size_t n = std::min(chunk.size(), size - fed);
    fed += n;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(n);
    int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// The value of header `name` in a request head, or "absent".
std::string header_in(const Received& r, std::string_view name) {
  std::string needle = "\r\n" + std::string(name) + ": ";
  std::size_t at = r.head.find(needle);
  if (at == std::string::npos) return "absent";
  at += needle.size();
  return r.head.substr(at, r.head.find("\r\n", at) - at);
}

TEST(Compression, AcceptEncodingListsWhatLibcurlDecodes) {
  // Debian's libcurl always has zlib; brotli and zstd follow its build.
  const std::string& encodings = http::accepted_encodings();
  EXPECT_TRUE(encodings == "gzip, deflate" || encodings == "gzip, deflate, br" ||
              encodings == "gzip, deflate, zstd" || encodings == "gzip, deflate, br, zstd")
      << encodings;

  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return respond(200, "OK", "plain"); });
  EXPECT_EQ(text_of(client->send(std::move(Request::get(server.url("/f")).accept_compressed()))), "plain");
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/f")))), "plain");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(header_in(requests[0], "Accept-Encoding"), encodings);
  // Without the option the request is as it always was: no coding asked for, no User-Agent.
  EXPECT_EQ(requests[1].head, "GET /f HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nAccept: */*\r\n\r\n");
}

struct CodingCase {
  std::string name;
  std::string content_encoding;
  int window_bits;
};

void PrintTo(const CodingCase& c, std::ostream* out) { *out << c.name; }

class Coding : public testing::TestWithParam<CodingCase> {};

TEST_P(Coding, IsDecodedWhenAskedFor) {
  const std::string feed = R"({"version":"https://jsonfeed.org/version/1.1","items":[]})";
  const std::string wire = compressed(feed, feed.size(), GetParam().window_bits);
  auto client = make_client();
  ScriptedServer server([&](const Received&, int) {
    return respond(
        200, "OK", wire,
        {"Content-Type: application/feed+json", "Content-Encoding: " + GetParam().content_encoding});
  });
  EXPECT_EQ(text_of(client->send(std::move(Request::get(server.url("/feed.json")).accept_compressed()))),
            feed);
  // A request that did not ask gets the bytes as they came.
  auto raw = client->send(Request::get(server.url("/feed.json")));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes(), wire);
  EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Codings, Coding,
                         testing::ValuesIn(std::vector<CodingCase>{
                             {"Gzip", "gzip", 15 + 16},
                             {"Deflate", "deflate", 15},
                         }),
                         case_name<CodingCase>);

// Peak resident memory of the process so far, in bytes.
std::size_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// 100 MB of zeros in about 100 KB of gzip: the limit is on the decoded bytes,
// found while they are read, so the failure costs no more memory than the limit.
TEST(Compression, BombIsABodyFailure) {
  const std::string bomb = compressed(std::string(1, '\0'), 100u << 20, 15 + 16);
  ASSERT_LT(bomb.size(), 200'000U);
  http::ClientOptions options;
  options.max_body_bytes = 1u << 20;
  auto client = make_client(options);
  ScriptedServer server(
      [&](const Received&, int) { return respond(200, "OK", bomb, {"Content-Encoding: gzip"}); });
  const std::size_t before = peak_rss();
  auto response = client->send(std::move(Request::get(server.url("/bomb")).accept_compressed()));
  ASSERT_TRUE(response) << response.error().message();
  auto body = response->bytes();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, http::FailureKind::body);
  EXPECT_EQ(body.error().message(), "error reading response body for url (" + server.url("/bomb") +
                                        "): response body is larger than 1048576 bytes");
  EXPECT_LT(peak_rss() - before, 32u << 20);
}

TEST(Compression, CorruptBodyIsABodyFailure) {
  auto client = make_client();
  ScriptedServer server(
      [](const Received&, int) { return respond(200, "OK", "not gzip at all", {"Content-Encoding: gzip"}); });
  auto text = text_of(client->send(std::move(Request::get(server.url("/")).accept_compressed())));
  EXPECT_TRUE(text.starts_with("failure: error reading response body for url (" + server.url("/") + "): "))
      << text;
}

// A conditional request answered by 304: a response with its validators and
// an empty body, there at once, whose connection serves the next request.
TEST(Conditional, NotModifiedIsAnEmptyResponse) {
  http::ClientOptions options;
  options.body_timeout = 5s;  // a body waited for would fail the read, not hang it
  auto client = make_client(options);
  ScriptedServer server([](const Received& r, int) {
    if (header_in(r, "If-None-Match") == "\"v1\"")
      return Reply{
          "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 "
          "GMT\r\n\r\n"};
    return respond(200, "OK", "fresh", {"ETag: \"v1\""});
  });
  for (int round = 0; round < 2; ++round) {
    auto response =
        client->send(std::move(Request::get(server.url("/feed.json"))
                                   .header("If-None-Match", "\"v1\"")
                                   .header("If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 304);
    EXPECT_EQ(response->header("etag"), "\"v1\"");
    EXPECT_EQ(response->header("Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
    if (round == 0) {
      EXPECT_EQ(response->bytes(), "");
    } else {
      response->discard();
    }
  }
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/feed.json")))), "fresh");
  EXPECT_EQ(server.connections(), 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(header_in(requests[0], "If-Modified-Since"), "Mon, 01 Jan 2024 00:00:00 GMT");
}

TEST(UserAgent, IsTheCallersAlone) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return respond(200, "OK", "ok"); });
  EXPECT_EQ(
      text_of(client->send(std::move(Request::get(server.url("/")).header("user-agent", "feedposter/1")))),
      "ok");
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), "ok");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].head, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nAccept: */*\r\nuser-agent: feedposter/1\r\n\r\n");
  EXPECT_EQ(header_in(requests[1], "User-Agent"), "absent");
}

}  // namespace
}  // namespace http_test
