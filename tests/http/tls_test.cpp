// TLS against loopback servers with certificates of a throwaway CA.
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace http_test {
namespace {

using http::Request;

Reply hello(const Received&, int) { return respond(200, "OK", "hello"); }

// One server certificate and one URL host, with the verdict expected of the client. A connection
// is accepted only if both the issuing CA and the name pass.
struct TlsCase {
  std::string name;
  std::string alt_names;  // of the server certificate
  std::string host;       // as the URL names the server
  bool trusted_ca;
  bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class TlsVerification : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsVerification, ChainAndHostName) {
  const auto& c = GetParam();
  // A CA of its own that the client has not been given. In the UnknownCa case its certificate
  // lists the right names, so only the chain can be at fault.
  TestPki untrusted;
  auto ctx = (c.trusted_ca ? trusted_pki() : untrusted).server_context(c.alt_names);
  ScriptedServer server(hello, tls_options(ctx));
  std::string host_port = c.host + ":" + std::to_string(server.port());
  // The entry has the form host:port:address and sends the name to the loopback server, so
  // a.feeds.test needs no DNS. It contains the server's port, which is why the server is started
  // first.
  auto client = make_client({}, {host_port + ":127.0.0.1"});
  auto response = client->send(Request::get("https://" + host_port + "/"));
  if (c.accepted) {
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->text(), "hello");
  } else {
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, http::FailureKind::request);
    // Only the start of the message is fixed here; the reason that follows it is left open.
    EXPECT_TRUE(response.error().message().starts_with("error sending request for url (https://" + host_port +
                                                       "/): "))
        << response.error().message();
  }
}

// Every refusal but UnknownCa uses the trusted CA, so the name alone decides it. An address must
// be listed as an IP entry; the same digits in a DNS entry do not count. A wildcard stands for
// exactly one whole leftmost label: *.feeds.test covers a.feeds.test, but not a.b.feeds.test or
// feeds.test, and neither f* nor an inner * matches.
INSTANTIATE_TEST_SUITE_P(Certificates, TlsVerification,
                         testing::ValuesIn(std::vector<TlsCase>{
                             {"NameMatches", "DNS:localhost,IP:127.0.0.1", "localhost", true, true},
                             {"IpMatches", "DNS:localhost,IP:127.0.0.1", "127.0.0.1", true, true},
                             {"UnknownCa", "DNS:localhost,IP:127.0.0.1", "localhost", false, false},
                             {"NameMismatch", "DNS:other.test", "localhost", true, false},
                             {"IpNamedOnlyAsDnsName", "DNS:127.0.0.1", "127.0.0.1", true, false},
                             {"IpNotNamed", "DNS:localhost", "127.0.0.1", true, false},
                             {"WildcardLeftLabel", "DNS:*.feeds.test", "a.feeds.test", true, true},
                             {"WildcardOneLabelOnly", "DNS:*.feeds.test", "a.b.feeds.test", true, false},
                             {"WildcardNotTheParent", "DNS:*.feeds.test", "feeds.test", true, false},
                             {"PartialWildcardRefused", "DNS:f*.feeds.test", "foo.feeds.test", true, false},
                             {"WildcardNotInnerLabel", "DNS:a.*.test", "a.feeds.test", true, false},
                         }),
                         [](const auto& test) { return test.param.name; });

TEST(Tls, SniForNamesOnly) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer server(hello, tls_options(ctx));
  auto client = make_client({}, {"localhost:" + std::to_string(server.port()) + ":127.0.0.1"});
  // TLS allows only DNS names in the server name extension, so the request by address sends none.
  // Both succeed because the certificate lists the name and the address.
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/", "localhost")))), "hello");
  EXPECT_EQ(text_of(client->send(Request::get(server.url("/", "127.0.0.1")))), "hello");
  EXPECT_EQ(server.server_names(), (std::vector<std::string>{"localhost", ""}));
}

TEST(Tls, TenRequestsOneConnectionOneHandshake) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer server(hello, tls_options(ctx));
  auto client = make_client();
  // The counter is static and may already hold offers made by other tests; comparing before and
  // after keeps the check independent of test order.
  int offers = TestPki::alpn_offers();
  // text_of reads each body before the next request, which leaves the connection free to be used
  // again.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(text_of(client->send(Request::get(server.url("/feed.json")))), "hello");
  EXPECT_EQ(server.requests().size(), 10U);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.handshakes(), 1);
  EXPECT_EQ(TestPki::alpn_offers(), offers);  // HTTP/1.1 only: no ALPN offered
}

TEST(Tls, NoRefererFromHttpsToHttp) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer plain([](const Received&, int) { return respond(200, "OK", "plain"); });
  ScriptedServer secure(
      [&](const Received& r, int) {
        // /start leads to /down on the same server, and /down leads to the plain one. The first
        // hop shows that the client does send a Referer, so its absence after the second is due to
        // the change of scheme.
        if (r.request_line().find("/down") != std::string::npos)
          return respond(302, "Found", "", {"Location: " + plain.url("/landing")});
        return respond(302, "Found", "", {"Location: /down"});
      },
      tls_options(ctx));
  auto client = make_client();
  EXPECT_EQ(text_of(client->send(Request::get(secure.url("/start")))), "plain");
  auto secure_requests = secure.requests();
  ASSERT_EQ(secure_requests.size(), 2U);
  EXPECT_NE(secure_requests[1].head.find("\r\nReferer: " + secure.url("/start") + "\r\n"), std::string::npos);
  ASSERT_EQ(plain.requests().size(), 1U);
  EXPECT_EQ(plain.requests()[0].head.find("Referer"), std::string::npos) << plain.requests()[0].head;
}

// A request that carries secrets follows redirects to https only; other
// requests (feeds) follow the same redirect.
TEST(Tls, CarriesSecretsRefusesARedirectToHttp) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer plain([](const Received&, int) { return respond(200, "OK", "plain"); });
  ScriptedServer secure(
      [&](const Received& r, int) {
        if (r.request_line().find("/down") != std::string::npos)
          return respond(302, "Found", "", {"Location: " + plain.url("/landing?auth=tok3n")});
        if (r.request_line().find("/across") != std::string::npos)
          return respond(307, "Moved", "", {"Location: /secure"});
        return respond(200, "OK", "secure");
      },
      tls_options(ctx));
  auto client = make_client();

  // carries_secrets() returns a reference to the temporary request, hence the move; the temporary
  // lives until the whole statement is done.
  auto refused = client->send(std::move(Request::get(secure.url("/down?auth=tok3n")).carries_secrets()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::FailureKind::redirect);
  // The value of auth is masked both in the URL that redirected and in the refused target.
  EXPECT_EQ(refused.error().message(),
            "error following redirect for url (" + secure.url("/down?auth=REDACTED") +
                "): redirect to a non-https URL refused (" + plain.url("/landing?auth=REDACTED") + ")");
  // The refusal comes before any request to the target: one would already have put the token on
  // the wire in clear.
  EXPECT_EQ(plain.requests().size(), 0U);

  // A secret alone does not stop redirects: this one stays on https and on the same origin, and is
  // followed.
  EXPECT_EQ(text_of(client->send(std::move(Request::post(secure.url("/across")).carries_secrets()))),
            "secure");
  // The same path without the mark is followed to the plain server, which accounts for its one
  // request.
  EXPECT_EQ(text_of(client->send(Request::get(secure.url("/down")))), "plain");
  EXPECT_EQ(plain.requests().size(), 1U);
}

// A 307 or 308 would send the body again; a secret body stays with its origin.
TEST(Tls, HttpsOnlyRefusesToResendABodyToAnotherOrigin) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  // This server speaks TLS too, so the https-only rule cannot be what refuses; its port differs,
  // and that makes it another origin.
  ScriptedServer other([](const Received&, int) { return respond(200, "OK", "other"); }, tls_options(ctx));
  ScriptedServer secure(
      [&](const Received& r, int) {
        const std::string status = r.request_line().find("/308") != std::string::npos ? "308" : "307";
        return respond(std::stoi(status), "Redirect", "", {"Location: " + other.url("/login")});
      },
      tls_options(ctx));
  auto client = make_client();

  for (const std::string path : {"/307", "/308"}) {
    auto request = Request::post(secure.url(path));
    request.json_body(R"({"password":"pa55"})").carries_secrets();
    auto refused = client->send(std::move(request));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), "error following redirect for url (" + secure.url(path) +
                                             "): redirect of a request body to another origin refused (" +
                                             other.url("/login") + ")");
  }
  EXPECT_EQ(other.requests().size(), 0U);
  // A feed request carries no secret: it follows.
  EXPECT_EQ(text_of(client->send(Request::get(secure.url("/307")))), "other");
}

}  // namespace
}  // namespace http_test
