// The client end to end against scripted loopback servers: the exact request
// bytes, responses of every status, text decoding, redirects, keep-alive.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "json/reader.h"
#include "json/record.h"

namespace http_test {
namespace {

using http::Request;

Reply ok(std::string_view body) { return respond(200, "OK", body, {"Content-Type: text/plain"}); }

struct RequestBytesCase {
  std::string name;
  std::function<Request(const std::string& base)> build;
  std::string expected;  // PORT stands for the server's port
};

void PrintTo(const RequestBytesCase& c, std::ostream* out) { *out << c.name; }

class RequestBytes : public testing::TestWithParam<RequestBytesCase> {};

TEST_P(RequestBytes, AreExact) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return ok("fine"); });
  EXPECT_EQ(text_of(client->send(GetParam().build(server.url("")))), "fine");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].raw, with_port(GetParam().expected, server.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestBytes,
    testing::ValuesIn(std::vector<RequestBytesCase>{
        {"Get", [](const std::string& b) { return Request::get(b + "/feed.json"); },
         "GET /feed.json HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"FragmentNotSent", [](const std::string& b) { return Request::get(b + "/a%20b?x=1#frag"); },
         "GET /a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"JsonPost",
         [](const std::string& b) {
           return std::move(Request::post(b + "/api/v3/post").json_body(R"({"a":1})"));
         },
         "POST /api/v3/post HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nContent-Type: "
         "application/json\r\n"
         "Content-Length: 7\r\n\r\n{\"a\":1}"},
        {"LargeJsonPostHasNoExpect",
         [](const std::string& b) {
           return std::move(Request::post(b + "/p").json_body("\"" + std::string(2'000'000, 'x') + "\""));
         },
         "POST /p HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nContent-Type: application/json\r\n"
         "Content-Length: 2000002\r\n\r\n\"" +
             std::string(2'000'000, 'x') + "\""},
        {"OwnContentTypeKept",
         [](const std::string& b) {
           return std::move(Request::post(b + "/p").header("content-type", "text/json").json_body("[]"));
         },
         "POST /p HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\ncontent-type: text/json\r\n"
         "Content-Length: 2\r\n\r\n[]"},
        {"EmptyPostHasNoFormType", [](const std::string& b) { return Request::post(b + "/p"); },
         "POST /p HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n"},
        {"QueryAppended",
         [](const std::string& b) {
           return std::move(Request::get(b + "/list?a=1").query({{"auth", "t k"}, {"n", "é&"}}));
         },
         "GET /list?a=1&auth=t+k&n=%C3%A9%26 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"QueryBeforeFragment",
         [](const std::string& b) {
           return std::move(Request::get(b + "/list#top").query({{"a", "1"}}));
         },
         "GET /list?a=1 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"QueryAfterTrailingSpace",
         [](const std::string& b) {
           return std::move(Request::get(" " + b + "/list?x=1 \n").query({{"a", "1"}}));
         },
         "GET /list?x=1&a=1 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"QueryTwice",
         [](const std::string& b) {
           return std::move(Request::get(b + "/list?").query({{"a", "1"}}).query({}).query({{"b", "2"}}));
         },
         "GET /list?a=1&b=2 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"QueryOfTabsIsEmpty",
         [](const std::string& b) { return std::move(Request::get(b + "/list?\t").query({})); },
         "GET /list HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"EmptyQueryDropsMark",
         [](const std::string& b) { return std::move(Request::get(b + "/list?").query({})); },
         "GET /list HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        // A parsed URL goes out as its text would.
        {"ParsedUrlQueryAppended",
         [](const std::string& b) {
           return std::move(Request::get(*url::parse(b + "/list?a=1#top")).query({{"auth", "t k"}}));
         },
         "GET /list?a=1&auth=t+k HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n\r\n"},
        {"ParsedUrlJsonPost",
         [](const std::string& b) { return std::move(Request::post(*url::parse(b + "/p")).json_body("[]")); },
         "POST /p HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nContent-Type: application/json\r\n"
         "Content-Length: 2\r\n\r\n[]"},
        {"CredentialsBecomeBasicAuth",
         [](const std::string& b) { return Request::get("http://us%20er:pa%3Ass@" + b.substr(7) + "/x"); },
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nAuthorization: Basic "
         "dXMgZXI6cGE6c3M=\r\n\r\n"},
    }),
    case_name<RequestBytesCase>);

TEST(Client, ErrorStatusesAreResponses) {
  auto client = make_client();
  const std::string page = "<html><body><h1>Not Found</h1></body></html>";
  ScriptedServer server([&](const Received& r, int) {
    if (r.request_line().starts_with("POST"))
      return respond(401, "Unauthorized", R"({"error":"incorrect_login"})");
    return respond(404, "Not Found", page, {"Content-Type: text/html; charset=utf-8"});
  });
  auto missing = client->send(Request::get(server.url("/feed.json")));
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status(), 404);
  EXPECT_EQ(missing->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(missing->text(), page);

  auto refused = client->send(std::move(Request::post(server.url("/api/v3/user/login")).json_body("{}")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 401);
}

struct CharsetCase {
  std::string name;
  std::string content_type;  // empty: no header
  std::string body;
  std::string text;
};

void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.name; }

class Charset : public testing::TestWithParam<CharsetCase> {};

TEST_P(Charset, DecidesTheText) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) {
    std::vector<std::string> headers;
    if (!GetParam().content_type.empty()) headers.push_back("Content-Type: " + GetParam().content_type);
    return respond(200, "OK", GetParam().body, headers);
  });
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Charset,
    testing::ValuesIn(std::vector<CharsetCase>{
        {"Latin1IsWindows1252", "application/json; charset=ISO-8859-1", "caf\xE9 \x80", "caf\u00e9 \u20ac"},
        {"NoCharsetIsUtf8", "application/json", "caf\xC3\xA9", "caf\u00e9"},
        {"NoHeaderIsUtf8", "", "caf\xC3\xA9", "caf\u00e9"},
        {"UnknownLabelIsUtf8", "text/plain; charset=x-unknown", "caf\xC3\xA9", "caf\u00e9"},
        {"Utf8BomRemoved", "application/json", "\xEF\xBB\xBF{}", "{}"},
        {"Utf16LeBomWins", "text/plain; charset=iso-8859-1", std::string("\xFF\xFE{\0\xE9\0}\0", 8),
         "{\u00e9}"},
        {"InvalidUtf8Replaced", "application/json",
         "a\xFF"
         "b",
         "a\uFFFDb"},
    }),
    case_name<CharsetCase>);

struct Token {
  std::string jwt;
  static constexpr std::string_view record_name = "Token";
  static constexpr auto fields = std::tuple{json::field("jwt", &Token::jwt)};
};

TEST(Client, BodyBytesReadAsARecord) {
  auto client = make_client();
  ScriptedServer server([](const Received& r, int) {
    // The bytes come as they are: a BOM is not removed.
    return r.head.starts_with("GET /bom") ? ok("\xEF\xBB\xBF{\"jwt\":\"x\"}") : ok(R"({"jwt":"abc"} )");
  });
  auto body = client->send(Request::get(server.url("/")))->bytes();
  ASSERT_TRUE(body) << body.error().message();
  auto token = json::read<Token>(*body);
  ASSERT_TRUE(token) << token.error().report();
  EXPECT_EQ(token->jwt, "abc");
  auto bom = client->send(Request::get(server.url("/bom")))->bytes();
  ASSERT_TRUE(bom) << bom.error().message();
  EXPECT_EQ(*bom, "\xEF\xBB\xBF{\"jwt\":\"x\"}");
  EXPECT_FALSE(json::read<Token>(*bom));
}

// /r/N answers with a redirect to /r/N-1 until /r/0.
Reply countdown(const Received& r, int) {
  std::string line = r.request_line();
  int n = std::stoi(line.substr(line.find("/r/") + 3));
  if (n == 0) return ok("arrived");
  return respond(302, "Found", "moved", {"Location: /r/" + std::to_string(n - 1)});
}

TEST(Client, NineRedirectsAreFollowedTenFail) {
  auto client = make_client();
  ScriptedServer server(countdown);
  auto nine = client->send(Request::get(server.url("/r/9")));
  ASSERT_TRUE(nine) << nine.error().message();
  EXPECT_EQ(nine->url(), server.url("/r/0"));
  EXPECT_EQ(nine->text(), "arrived");
  EXPECT_EQ(server.requests().size(), 10U);
  EXPECT_EQ(server.connections(), 1);  // redirect bodies are read, the connection is reused

  auto ten = client->send(Request::get(server.url("/r/10")));
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().kind, http::FailureKind::redirect);
  EXPECT_EQ(ten.error().message(),
            "error following redirect for url (" + server.url("/r/1") + "): too many redirects");
  EXPECT_EQ(server.requests().size(), 20U);
}

// A redirect is followed on its head, whatever its body does; the connection
// is kept only when the body came along with the head.
struct RedirectBodyCase {
  std::string name;
  Reply redirect;  // to /done
  int connections;
};

void PrintTo(const RedirectBodyCase& c, std::ostream* out) { *out << c.name; }

class RedirectBody : public testing::TestWithParam<RedirectBodyCase> {};

TEST_P(RedirectBody, IsNotWaitedFor) {
  http::ClientOptions options;
  options.request_timeout = 5s;  // the old drain of a stalling body ran into it
  auto client = make_client(options);
  ScriptedServer server([](const Received& r, int) {
    return r.request_line().starts_with("GET /done") ? ok("done") : GetParam().redirect;
  });
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/start")))), "done");
  EXPECT_EQ(server.connections(), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RedirectBody,
    testing::ValuesIn(std::vector<RedirectBodyCase>{
        {"Empty", respond(302, "Found", "", {"Location: /done"}), 1},
        {"Small", respond(302, "Found", "moved to /done", {"Location: /done"}), 1},
        {"Chunked",
         Reply{"HTTP/1.1 302 Found\r\nLocation: /done\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\nmoved\r\n0\r\n\r\n"},
         1},
        {"Stalling", Reply{"HTTP/1.1 302 Found\r\nLocation: /done\r\nContent-Length: 1000\r\n\r\nmov", true},
         2},
        {"Endless",
         Reply{"HTTP/1.1 302 Found\r\nLocation: /done\r\nTransfer-Encoding: chunked\r\n\r\n", false, false,
               "400\r\n" + std::string(1024, 'e') + "\r\n"},
         2},
    }),
    case_name<RedirectBodyCase>);

struct PostRedirectCase {
  int status;
  std::string second_request;  // PORT stands for the server's port
};

void PrintTo(const PostRedirectCase& c, std::ostream* out) { *out << c.status; }

class PostRedirect : public testing::TestWithParam<PostRedirectCase> {};

TEST_P(PostRedirect, MethodAndBody) {
  auto client = make_client();
  ScriptedServer server([](const Received& r, int) {
    if (r.request_line().find("/start") != std::string::npos)
      return respond(GetParam().status, "Redirect", "", {"Location: /done"});
    return ok("done");
  });
  EXPECT_EQ(text_of(client->send(std::move(Request::post(server.url("/start")).json_body(R"({"a":1})")))),
            "done");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].raw, with_port(GetParam().second_request, server.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PostRedirect,
    testing::Values(PostRedirectCase{303,
                                     "GET /done HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nReferer: "
                                     "http://127.0.0.1:PORT/start\r\n\r\n"},
                    PostRedirectCase{
                        307,
                        "POST /done HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\nContent-Type: "
                        "application/json\r\nReferer: http://127.0.0.1:PORT/start\r\nContent-Length: "
                        "7\r\n\r\n{\"a\":1}"}),
    [](const auto& test) { return std::to_string(test.param.status); });

TEST(Client, CredentialsDroppedWhenTheRedirectChangesPort) {
  auto client = make_client();
  ScriptedServer other([](const Received&, int) { return ok("other"); });
  ScriptedServer first([&](const Received& r, int) {
    if (r.request_line().find("/same") != std::string::npos)
      return respond(301, "Moved", "", {"Location: /here"});
    if (r.request_line().find("/away") != std::string::npos)
      return respond(301, "Moved", "", {"Location: " + other.url("/there")});
    return ok("here");
  });
  std::string credentials = "http://user:pw@127.0.0.1:" + std::to_string(first.port());
  EXPECT_EQ(text_of(client->send(Request::get(credentials + "/same"))), "here");
  EXPECT_EQ(text_of(client->send(Request::get(credentials + "/away"))), "other");
  auto requests = first.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_NE(requests[1].head.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n"), std::string::npos)
      << requests[1].head;
  ASSERT_EQ(other.requests().size(), 1U);
  EXPECT_EQ(other.requests()[0].raw,
            "GET /there HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(other.port()) +
                "\r\nAccept: */*\r\nReferer: " + first.url("/") + "\r\n\r\n");
}

struct OversizedHeadCase {
  std::string name;
  std::string head;
  std::string cause_start;
};

void PrintTo(const OversizedHeadCase& c, std::ostream* out) { *out << c.name; }

class OversizedHead : public testing::TestWithParam<OversizedHeadCase> {};

TEST_P(OversizedHead, IsNamed) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return Reply{GetParam().head, false, true}; });
  auto response = client->send(Request::get(server.url("/")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::FailureKind::request);
  EXPECT_TRUE(response.error().message().starts_with("error sending request for url (" + server.url("/") +
                                                     "): " + GetParam().cause_start))
      << response.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Heads, OversizedHead,
    testing::ValuesIn(std::vector<OversizedHeadCase>{
        {"LongLine",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200'000, 'l') + "\r\nContent-Length: 0\r\n\r\n",
         "response head is too large: a header line is longer than 102400 bytes"},
        // Many short lines that add up to more: libcurl names that itself.
        {"ManyLines",
         [] {
           std::string head = "HTTP/1.1 200 OK\r\n";
           for (int i = 0; i < 3000; ++i)
             head += "X-Many-" + std::to_string(1000 + i) + ": " + std::string(89, 'm') + "\r\n";
           return head + "Content-Length: 0\r\n\r\n";
         }(),
         "Too large response headers: "},
    }),
    case_name<OversizedHeadCase>);

// The token (an Authorization header, an `auth` query value) stays with its
// origin: a Referer carries the origin alone, and another origin gets no
// Authorization.
TEST(Client, SecretsStayWithTheirOrigin) {
  auto client = make_client();
  ScriptedServer other([](const Received&, int) { return ok("other"); });
  ScriptedServer first([&](const Received& r, int) {
    if (r.request_line().find("/start") != std::string::npos)
      return respond(302, "Found", "", {"Location: /next#frag"});
    return respond(302, "Found", "", {"Location: " + other.url("/there")});
  });
  auto request = Request::get(first.url("/start#top"));
  request.query({{"auth", "tok3n"}}).header("Authorization", "Bearer tok3n");
  EXPECT_EQ(text_of(client->send(std::move(request))), "other");

  auto requests = first.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].raw,
            with_port("GET /next HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept: */*\r\n"
                      "Authorization: Bearer tok3n\r\nReferer: http://127.0.0.1:PORT/\r\n\r\n",
                      first.port()));
  ASSERT_EQ(other.requests().size(), 1U);
  EXPECT_EQ(other.requests()[0].raw,
            with_port("GET /there HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(other.port()) +
                          "\r\nAccept: */*\r\nReferer: http://127.0.0.1:PORT/\r\n\r\n",
                      first.port()));
}

TEST(Client, UnusableLocationReturnsTheRedirect) {
  auto client = make_client();
  ScriptedServer server(
      [](const Received&, int) { return respond(302, "Found", "here", {"Location: http://[::1"}); });
  auto response = client->send(Request::get(server.url("/")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->text(), "here");
}

struct SendFailureCase {
  std::string name;
  std::string url;            // PORT stands for a port that refuses connections
  std::string message_start;  // likewise
  bool add_query = false;     // query() on it too; a URL that fails is named without it
};

void PrintTo(const SendFailureCase& c, std::ostream* out) { *out << c.name; }

class SendFailure : public testing::TestWithParam<SendFailureCase> {};

TEST_P(SendFailure, IsARequestFailure) {
  const auto& c = GetParam();
  auto client = make_client();
  std::uint16_t port = closed_port();
  auto request = Request::get(with_port(c.url, port));  // building never fails
  if (c.add_query) request.query({{"limit", "50"}});
  auto response = client->send(std::move(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::FailureKind::request);
  std::string message = response.error().message();
  EXPECT_TRUE(message.starts_with(with_port(c.message_start, port))) << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos);
  EXPECT_EQ(message.find("tok3n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SendFailure,
    testing::ValuesIn(std::vector<SendFailureCase>{
        {"RelativePath", "feeds/novel.json",
         "error sending request for url (feeds/novel.json): invalid URL: relative URL without a base", true},
        {"NoHostAfterScheme", "http://", "error sending request for url (http://): invalid URL", true},
        {"NoHost", "mailto:someone@example.test",
         "error sending request for url (mailto:someone@example.test): invalid URL: URL has no host", true},
        {"NoHostWithToken", "mailto:someone@example.test?auth=tok3n",
         "error sending request for url (mailto:someone@example.test?auth=REDACTED): invalid URL: URL has no "
         "host",
         true},
        {"OtherScheme", "ftp://127.0.0.1:1/x",
         "error sending request for url (ftp://127.0.0.1:1/x): URL scheme is not allowed"},
        {"Refused", "http://127.0.0.1:PORT/x", "error sending request for url (http://127.0.0.1:PORT/x): "},
        // Secrets never reach a message.
        {"RefusedWithSecrets", "http://me:hunter2@127.0.0.1:PORT/list?auth=tok3n",
         "error sending request for url (http://me:REDACTED@127.0.0.1:PORT/list?auth=REDACTED&limit=50): ",
         true},
    }),
    case_name<SendFailureCase>);

// A parsed URL is held to the same rules as text: no host, no request.
TEST(Client, ParsedUrlWithoutHostIsARequestFailure) {
  auto client = make_client();
  auto response = client->send(Request::get(*url::parse("mailto:someone@example.test?auth=tok3n")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::FailureKind::request);
  EXPECT_EQ(
      response.error().message(),
      "error sending request for url (mailto:someone@example.test?auth=REDACTED): invalid URL: URL has no "
      "host");
}

TEST(Client, KeepAliveAndDiscard) {
  auto client = make_client();
  const std::string big(4 << 20, 'b');
  ScriptedServer server([&](const Received& r, int) {
    if (r.head.starts_with("GET /big")) return ok(big);
    if (r.head.starts_with("GET /unfinished"))
      return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'u'), true};
    return ok("small");
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(text_of(client->send(Request::get(server.url("/feed")))), "small");
  EXPECT_EQ(server.connections(), 1);

  // A response dropped before its body was read takes its connection along.
  auto dropped = client->send(Request::get(server.url("/unfinished")));
  ASSERT_TRUE(dropped);
  dropped->discard();
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/feed")))), "small");
  EXPECT_EQ(server.connections(), 2);

  auto whole = client->send(Request::get(server.url("/big")));
  ASSERT_TRUE(whole);
  auto bytes = whole->bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, big);
  EXPECT_EQ(server.connections(), 2);
  auto again = whole->bytes();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, http::FailureKind::body);
}

// A server that reads a POST on a pooled connection and closes it without an
// answer (it may have handled it): libcurl sends the POST again by itself on
// a new connection, so the server gets it twice. With fresh_connection() it
// goes out once, on a connection of its own, and the send fails.
TEST(Client, PostOnAFreshConnectionIsNeverSentTwice) {
  for (const bool fresh : {false, true}) {
    auto client = make_client();
    int posts = 0;
    ScriptedServer server([&](const Received& r, int) {
      if (!r.head.starts_with("POST ")) return ok("small");
      return ++posts == 1 ? Reply{"", false, true} : ok("made");
    });
    EXPECT_EQ(text_of(client->send(Request::get(server.url("/site")))), "small");
    auto post = Request::post(server.url("/post"));
    post.json_body("{}");
    if (fresh) post.fresh_connection();
    auto response = client->send(std::move(post));
    std::vector<int> post_connections;
    for (const auto& r : server.requests())
      if (r.head.starts_with("POST ")) post_connections.push_back(r.connection);
    if (!fresh) {
      // The fault the option prevents.
      EXPECT_EQ(text_of(std::move(response)), "made");
      EXPECT_EQ(post_connections, (std::vector<int>{1, 2}));
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, http::FailureKind::request);
    EXPECT_EQ(post_connections, std::vector<int>{2});
  }
}

// Waits until `server` has seen `count` connections end, for at most 10 s.
bool ended_within(const ScriptedServer& server, int count) {
  for (int i = 0; i < 200 && server.ended_connections() < count; ++i) std::this_thread::sleep_for(50ms);
  return server.ended_connections() >= count;
}

TEST(Client, IdleConnectionIsClosed) {
  http::ClientOptions options;
  options.idle_timeout = 1s;
  auto client = make_client(options);
  ScriptedServer server([](const Received&, int) { return ok("x"); });
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), "x");
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), "x");
  EXPECT_EQ(server.ended_connections(), 0);
  EXPECT_TRUE(ended_within(server, 1));  // no request needed
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), "x");
  EXPECT_EQ(server.connections(), 2);
}

// Each pooled connection expires by its own idle time, not by the pool's
// last use.
TEST(Client, EachIdleConnectionExpiresOnItsOwn) {
  http::ClientOptions options;
  options.idle_timeout = 2s;
  auto client = make_client(options);
  ScriptedServer early([](const Received&, int) { return ok("early"); });
  ScriptedServer late([](const Received&, int) { return ok("late"); });
  EXPECT_EQ(text_of(client->send(Request::get(early.url("/")))), "early");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(text_of(client->send(Request::get(late.url("/")))), "late");
  ASSERT_TRUE(ended_within(early, 1));
  std::this_thread::sleep_for(300ms);      // time for the late server to notice a close
  EXPECT_EQ(late.ended_connections(), 0);  // idle for about 0.8 s of its 2 s
  EXPECT_TRUE(ended_within(late, 1));
  EXPECT_EQ(text_of(client->send(Request::get(early.url("/")))), "early");
  EXPECT_EQ(early.connections(), 2);
}

TEST(Client, Ipv6Loopback) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return ok("six"); }, ipv6_options());
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/", "[::1]")))), "six");
  EXPECT_EQ(server.requests().at(0).raw,
            "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\nAccept: */*\r\n\r\n");
}

struct CutBodyCase {
  std::string name;
  std::string reply;  // then the server hangs up
};

void PrintTo(const CutBodyCase& c, std::ostream* out) { *out << c.name; }

class CutBody : public testing::TestWithParam<CutBodyCase> {};

TEST_P(CutBody, IsABodyFailure) {
  auto client = make_client();
  ScriptedServer server([](const Received&, int) { return Reply{GetParam().reply, false, true}; });
  auto response = client->send(Request::get(server.url("/")));
  ASSERT_TRUE(response) << response.error().message();
  auto text = response->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, http::FailureKind::body);
  EXPECT_TRUE(
      text.error().message().starts_with("error reading response body for url (" + server.url("/") + "): "))
      << text.error().message();
}

INSTANTIATE_TEST_SUITE_P(Bodies, CutBody,
                         testing::ValuesIn(std::vector<CutBodyCase>{
                             {"ShortOfItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"},
                             // A length no memory could hold must not be trusted for the buffer.
                             {"LengthNoMemoryHolds",
                              "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nonly this"},
                             {"ChunkCut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nonly "},
                         }),
                         case_name<CutBodyCase>);

// Bodies against a limit of 1000 bytes; the body time limit bounds a read
// that would wait for bytes past the limit.
struct BodyLimitCase {
  std::string name;
  Reply reply;
  std::string text;  // the body as text, or "failure: " and the message; PORT stands for the port
};

void PrintTo(const BodyLimitCase& c, std::ostream* out) { *out << c.name; }

class BodyLimit : public testing::TestWithParam<BodyLimitCase> {};

std::string chunked(std::size_t size) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t sent = 0; sent < size; sent += 100) out += "64\r\n" + std::string(100, 'c') + "\r\n";
  return out + "0\r\n\r\n";
}

const std::string too_large =
    "failure: error reading response body for url (http://127.0.0.1:PORT/): response body is larger than "
    "1000 "
    "bytes";

TEST_P(BodyLimit, LargerBodiesFail) {
  http::ClientOptions options;
  options.max_body_bytes = 1000;
  options.body_timeout = 5s;
  auto client = make_client(options);
  ScriptedServer server([](const Received&, int) { return GetParam().reply; });
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/")))), with_port(GetParam().text, server.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLimit,
    testing::ValuesIn(std::vector<BodyLimitCase>{
        {"LengthAtTheLimit", respond(200, "OK", std::string(1000, 'a')), std::string(1000, 'a')},
        {"ChunkedAtTheLimit", Reply{chunked(1000)}, std::string(1000, 'c')},
        {"LengthOverTheLimit", respond(200, "OK", std::string(1001, 'a')), too_large},
        {"ChunkedOverTheLimit", Reply{chunked(1100)}, too_large},
        // The head alone decides: the body that follows is never waited for.
        {"HugeLength", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\nabc", true}, too_large},
        {"LengthNoIntegerHolds",
         Reply{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999999\r\n\r\nabc", true}, too_large},
        {"EndlessChunked",
         Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, false,
               "400\r\n" + std::string(1024, 'e') + "\r\n"},
         too_large},
        {"EndlessUntilClose", Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, false, "endless "},
         too_large},
    }),
    case_name<BodyLimitCase>);

}  // namespace
}  // namespace http_test
