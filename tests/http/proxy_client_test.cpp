// Proxies from the (fake) environment against a loopback forward proxy.
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace http_test {
namespace {

using http::Request;

std::string proxy_url(const ForwardProxy& proxy, std::string_view credentials = "") {
  return "http://" + std::string(credentials) + "127.0.0.1:" + std::to_string(proxy.port());
}

TEST(Proxy, FeedHostInNoProxyDirectLemmyThroughTunnel) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer feed([](const Received&, int) { return respond(200, "OK", "feed"); }, tls_options(ctx));
  ScriptedServer lemmy([](const Received&, int) { return respond(200, "OK", "lemmy"); }, tls_options(ctx));
  ForwardProxy proxy;
  std::string lemmy_host = "localhost:" + std::to_string(lemmy.port());
  // The last argument has the form HOST:PORT:ADDRESS.
  auto client = make_client(
      {{"HTTPS_PROXY", proxy_url(proxy, "bot:s%3Acret@")}, {"NO_PROXY", "example.org, 127.0.0.1"}},
      {lemmy_host + ":127.0.0.1"});

  EXPECT_EQ(text_of(client->send(Request::get(feed.url("/feed.json")))), "feed");
  // Checked before any other request, so a feed fetch sent through the proxy would show up here.
  EXPECT_EQ(proxy.requests().size(), 0U);
  EXPECT_EQ(text_of(client->send(
                std::move(Request::post("https://" + lemmy_host + "/api/v3/post").json_body("{}")))),
            "lemmy");
  EXPECT_EQ(text_of(client->send(Request::get("https://" + lemmy_host + "/again"))), "lemmy");

  auto tunnel = proxy.requests();
  ASSERT_EQ(tunnel.size(), 1U);  // one tunnel, kept alive for the second request
  // Compares the whole CONNECT, so an extra header meant for the target would fail the test too.
  EXPECT_EQ(tunnel[0].raw, "CONNECT " + lemmy_host + " HTTP/1.1\r\nHost: " + lemmy_host +
                               "\r\nProxy-Authorization: Basic Ym90OnM6Y3JldA==\r\n\r\n");
  ASSERT_EQ(lemmy.requests().size(), 2U);
  EXPECT_TRUE(
      lemmy.requests()[0].raw.starts_with("POST /api/v3/post HTTP/1.1\r\nHost: " + lemmy_host + "\r\n"));
  // The proxy credentials belong to the CONNECT alone and must not travel on through the tunnel to
  // the target.
  EXPECT_EQ(lemmy.requests()[0].head.find("Proxy-"), std::string::npos);
  EXPECT_EQ(feed.requests().size(), 1U);
}

// Without TLS there is no tunnel: the client sends the full URL in the request line and the proxy
// answers by itself.
TEST(Proxy, HttpUrlsGoInAbsoluteForm) {
  ForwardProxy proxy;
  auto client = make_client({{"HTTP_PROXY", proxy_url(proxy, "u:p@")}});
  // The proxy does not connect anywhere for this form, so nothing has to listen on the target
  // port.
  std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/feed.json?x=1";
  EXPECT_EQ(text_of(client->send(Request::get(target))), "proxied GET " + target + " HTTP/1.1");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].raw, "GET " + target +
                                 " HTTP/1.1\r\nHost: " + target.substr(7, target.find('/', 7) - 7) +
                                 "\r\nProxy-Authorization: Basic dTpw\r\nAccept: */*\r\n\r\n");
}

// The proxy's 403 must come back as a failure to send, not as a response with status 403 that a
// caller could take for the target's own answer.
TEST(Proxy, RefusedTunnelIsASendFailure) {
  auto ctx = trusted_pki().server_context("DNS:localhost,IP:127.0.0.1");
  ScriptedServer lemmy([](const Received&, int) { return respond(200, "OK", "lemmy"); }, tls_options(ctx));
  ForwardProxy proxy(/*refuse_tunnels=*/true);
  auto client = make_client({{"https_proxy", proxy_url(proxy)}});
  auto response = client->send(Request::get(lemmy.url("/api/v3/community/list")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::FailureKind::request);
  // Just the start is compared, since the words after the URL come from the layer below; they are
  // printed if the check fails.
  EXPECT_TRUE(response.error().message().starts_with("error sending request for url (" +
                                                     lemmy.url("/api/v3/community/list") + "): "))
      << response.error().message();
  EXPECT_EQ(lemmy.requests().size(), 0U);
}

// Two TLS sessions are nested here: the outer one ends at the proxy, the inner one runs through
// the tunnel to the target. Each case changes the outer one only.
TEST(Proxy, HttpsProxyIsVerifiedAndTunnels) {
  auto ctx = trusted_pki().server_context("DNS:localhost,DNS:proxy.test,IP:127.0.0.1");
  ScriptedServer lemmy([](const Received&, int) { return respond(200, "OK", "lemmy"); }, tls_options(ctx));
  struct Case {
    std::string name;
    std::shared_ptr<SSL_CTX> proxy_tls;
    bool accepted;
  };
  // A second CA, which the client is not told about. Its leaf carries the right name, proxy.test,
  // so the unknown issuer is what should make the client refuse it.
  TestPki untrusted;
  const Case cases[] = {
      {"Trusted", ctx, true},
      {"UnknownCa", untrusted.server_context("DNS:proxy.test"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy for each case, so its request count starts at zero.
    ForwardProxy proxy(false, c.proxy_tls);
    std::string proxy_host = "proxy.test:" + std::to_string(proxy.port());
    auto client = make_client({{"HTTPS_PROXY", "https://" + proxy_host}}, {proxy_host + ":127.0.0.1"});
    auto response = client->send(Request::get(lemmy.url("/api/v3/community/list")));
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->text(), "lemmy");
      ASSERT_EQ(proxy.requests().size(), 1U);
      // The tunnel is asked for by the target's address and port, as in the URL.
      EXPECT_TRUE(proxy.requests()[0].raw.starts_with("CONNECT 127.0.0.1:" + std::to_string(lemmy.port())));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, http::FailureKind::request);
      // The handshake with the proxy fails before any HTTP is read, so not even a CONNECT is
      // recorded.
      EXPECT_EQ(proxy.requests().size(), 0U);
    }
  }
}

}  // namespace
}  // namespace http_test
