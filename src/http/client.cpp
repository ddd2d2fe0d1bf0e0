// The client's requests and responses over the engine: a request becomes
// one hop per redirect, each an easy handle set up here and handed to the
// worker; the caller sleeps on the transfer until the head, the end or its
// own deadline. Redirects and proxy choice are done here; libcurl is told the
// result.
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "encoding/decode.h"
#include "http/client_options.h"
#include "http/internal/cert_locations.h"
#include "http/internal/engine.h"
#include "http/internal/hop.h"
#include "http/internal/proxy.h"
#include "http/internal/redact.h"
#include "http/internal/tls.h"
#include "http/internal/transfer.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace http {

namespace {

using Clock = Engine::Clock;

// The head start, in milliseconds, that libcurl gives IPv6 before it also tries IPv4.
constexpr long happy_eyeballs_ms = 300;
constexpr long read_buffer_size = 512L * 1024;

}  // namespace

// ---- Request ---------------------------------------------------------------

struct Request::State {
  Method method;
  std::string url_text;
  std::optional<url::Url> url;  // when given parsed; url_text is then unused
  // Form-urlencoded pairs for the query, put on the parsed URL at the send;
  // `query_set` once query() was called.
  std::string added_query;
  // Kept apart from `added_query` because query() with no pairs still counts as a call and makes
  // parse_url() rebuild the query.
  bool query_set = false;
  Headers headers;
  std::optional<std::string> body;
  bool carries_secrets = false;
  bool accept_compressed = false;
  bool fresh_connection = false;
  bool interruptible = true;

  // The URL, parsed once and given the added pairs, or the failure.
  [[nodiscard]] std::expected<url::Url, Failure> parse_url(
      const std::vector<std::string>& secret_names) const;
};

std::expected<url::Url, Failure> Request::State::parse_url(
    const std::vector<std::string>& secret_names) const {
  std::optional<url::Url> parsed = url ? url : url::parse(url_text);
  if (!parsed) {
    // A missing character gives npos, the largest value. "mailto:x" has ':' at 6 and no '/', so it
    // counts as having a scheme; "host/a:b" has '/' at 4 before ':' at 6, so it is reported as
    // relative.
    bool has_scheme = url_text.find(':') < url_text.find('/');
    return std::unexpected(Failure{FailureKind::request, redact_url(url_text, secret_names),
                                   has_scheme ? "invalid URL" : "invalid URL: relative URL without a base"});
  }
  // The message names the URL as given, without the added pairs.
  if (parsed->host().empty())
    return std::unexpected(Failure{FailureKind::request, redact_href(parsed->href(), secret_names),
                                   "invalid URL: URL has no host"});
  // Without a query() call the URL goes back exactly as parsed.
  if (!query_set) return std::move(*parsed);
  // The pairs follow the query the URL has, after a '&' when both are
  // non-empty; a query left empty loses its '?'.
  std::string query(parsed->query().value_or(""));
  // "a=1" with added "b=2" gives "a=1&b=2"; if either side is empty no stray '&' appears.
  if (!query.empty() && !added_query.empty()) query += '&';
  query += added_query;
  return parsed->with_query(query.empty() ? std::nullopt : std::optional<std::string_view>(query));
}

// The text is only stored here. A malformed URL shows up as a request failure from send(), so
// building a request never reports one.
Request::Request(Method method, std::string_view url_text) : state_(std::make_unique<State>()) {
  state_->method = method;
  state_->url_text = url_text;
}

Request::Request(Method method, url::Url url) : state_(std::make_unique<State>()) {
  state_->method = method;
  state_->url = std::move(url);
}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request& Request::query(const QueryPairs& pairs) {
  std::string added = url::form_urlencode(pairs);
  // The separator goes only between two non-empty parts: query({}) followed by a pair a, 1 leaves
  // "a=1", not "&a=1".
  if (!state_->added_query.empty() && !added.empty()) state_->added_query += '&';
  state_->added_query += added;
  state_->query_set = true;
  return *this;
}

Request& Request::json_body(std::string json_text) {
  state_->body = std::move(json_text);
  // A Content-Type set earlier is kept, and a second json_body() call replaces the body without
  // adding a second header.
  if (find_header(state_->headers, "Content-Type") == nullptr)
    state_->headers.emplace_back("Content-Type", "application/json");
  return *this;
}

Request& Request::header(std::string_view name, std::string_view value) {
  set_header(state_->headers, name, value);
  return *this;
}

Request& Request::carries_secrets() {
  state_->carries_secrets = true;
  return *this;
}

Request& Request::fresh_connection() {
  state_->fresh_connection = true;
  return *this;
}

Request& Request::uninterruptible() {
  state_->interruptible = false;
  return *this;
}

Request& Request::accept_compressed() {
  state_->accept_compressed = true;
  return *this;
}

// ---- Response --------------------------------------------------------------

struct Response::State {
  // Shared with the client, so a response can still release its transfer after the Client is gone.
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const ClientOptions> options;
  std::shared_ptr<Transfer> transfer;  // null once the body was taken or dropped
  std::string url;
  int status = 0;
  Headers headers;
  std::chrono::milliseconds body_timeout{};
  bool interruptible = true;

  // Hands the transfer back to the engine and leaves the pointer null, so a second call does
  // nothing. The status, URL and headers stay readable.
  void drop() {
    if (transfer) engine->release(std::move(transfer));
    transfer.reset();
  }
};

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The source is left with a null state_: it may only be destroyed or assigned to, since the
// accessors dereference state_ unchecked.
Response::Response(Response&&) noexcept = default;
// Written out because the transfer held so far must go back to the engine before its state is
// destroyed; a defaulted move would skip that. The self-assignment test keeps a response from
// dropping its own body.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (state_) state_->drop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Response::~Response() {
  if (state_) state_->drop();
}

int Response::status() const { return state_->status; }

std::optional<std::string> Response::header(std::string_view name) const {
  if (const std::string* value = find_header(state_->headers, name)) return *value;
  return std::nullopt;
}

const std::string& Response::url() const { return state_->url; }

// Used by bytes() when the wait for the body times out or is interrupted, so those carry the
// decode kind and not the body kind.
Failure Response::decode_failure(std::string cause) const {
  return Failure{FailureKind::decode, redact_href(state_->url, state_->options->secret_query_names),
                 std::move(cause)};
}

namespace {

enum class Waited : std::uint8_t { done, timed_out, interrupted };

// Waits on `t` until `done` holds or `deadline` passes, and asks the
// options' `interrupted` every 0.1 s meanwhile when `interruptible`.
template <class Done>
Waited wait_for(Transfer& t, std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Done done,
                const ClientOptions& options, bool interruptible) {
  // With nothing to poll, one wait is enough. The predicate is tested once more at the deadline,
  // so a transfer that completes just then still counts as done.
  if (!options.interrupted || !interruptible)
    return t.changed.wait_until(lock, deadline, done) ? Waited::done : Waited::timed_out;
  for (;;) {
    // Asked before the first wait, so a stop already requested wins even over a finished transfer.
    // The callback runs with the transfer's mutex held and should return quickly.
    if (options.interrupted()) return Waited::interrupted;
    // The slice never passes the deadline: with 250 ms left the waits are about 100, 100 and 50
    // ms.
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
    if (t.changed.wait_until(lock, slice, done)) return Waited::done;
    if (Clock::now() >= deadline) return Waited::timed_out;
  }
}

}  // namespace

// Blocks until the transfer has finished, then moves the body out. Success, failure, time-out and
// interruption each drop the transfer, so the body can be asked for only once; a second call gets
// the "already read" failure. The time limit starts at this call, not when the head arrived.
std::expected<std::string, Failure> Response::bytes() {
  auto& s = *state_;
  if (!s.transfer)
    return std::unexpected(Failure{FailureKind::body, redact_href(s.url, s.options->secret_query_names),
                                   "the body was already read"});
  Transfer& t = *s.transfer;
  auto deadline = Clock::now() + s.body_timeout;
  std::unique_lock lock(t.mutex);
  if (const Waited waited = wait_for(
          t, lock, deadline, [&] { return t.finished; }, *s.options, s.interruptible);
      waited != Waited::done) {
    // The lock is released first because drop() may destroy the Transfer together with the mutex
    // that `lock` refers to.
    lock.unlock();
    s.drop();
    return std::unexpected(
        decode_failure(waited == Waited::interrupted ? "interrupted" : "operation timed out"));
  }
  // What is needed is taken out under the lock, since `t` may dangle after drop().
  CURLcode result = t.result;
  std::string error = t.error;
  std::string body = std::move(t.received);
  lock.unlock();
  s.drop();
  // On a failure the part of the body received so far is thrown away. The argument is true here,
  // after the head; send() passes false when no head came.
  if (result != CURLE_OK)
    return std::unexpected(Failure{kind_of(true), redact_href(s.url, s.options->secret_query_names), error});
  return body;
}

std::expected<std::string, Failure> Response::text() {
  auto body = bytes();
  if (!body) return body;
  // A local copy, because the view passed to decode_body() points into it. The headers live in the
  // response state, so they are still there after bytes() dropped the transfer.
  auto content_type = header("Content-Type");
  // A valid UTF-8 body moves through without a copy.
  return encoding::decode_body(std::move(*body),
                               content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

// A later bytes() or text() then fails as if the body had been read.
void Response::discard() { state_->drop(); }

// ---- Client ----------------------------------------------------------------

struct Client::State {
  // Shared with each Response, which needs the options for its waits and for masking after send()
  // has returned.
  std::shared_ptr<const ClientOptions> options;
  std::shared_ptr<const TrustLocations> trust;
  ProxyTable proxies;
  std::shared_ptr<Engine> engine;

  // An easy handle set up for one hop.
  std::expected<std::shared_ptr<Transfer>, std::string> prepare(const Hop& hop, bool accept_compressed,
                                                                bool fresh_connection) const;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

// Builds a Transfer that is ready to submit, or returns the cause as text. Nothing is sent here.
// send() calls it once per hop, so no handle is reused between hops; connection reuse is left to
// the engine.
std::expected<std::shared_ptr<Transfer>, std::string> Client::State::prepare(const Hop& hop,
                                                                             bool accept_compressed,
                                                                             bool fresh_connection) const {
  const ClientOptions& settings = *options;
  // The Transfer owns what libcurl reads through bare pointers: the error buffer, the header and
  // resolve lists and the POST body. They must stay in place and unchanged until the transfer is
  // over. CURLOPT_PRIVATE holds only a raw pointer and does not keep the object alive.
  auto t = std::make_shared<Transfer>();
  t->max_body = settings.max_body_bytes;
  t->trust = trust;
  t->easy.reset(curl_easy_init());
  if (!t->easy) return std::unexpected("cannot create a transfer");
  CURL* h = t->easy.get();
  bool https = hop.url.scheme() == "https";
  // The credentials travel in the Authorization header, never in the URL.
  t->curl_url = hop.url.without_credentials_and_fragment().href();

  CURLcode failed = CURLE_OK;
  // The first error sticks and later calls are skipped, so one check at the end is enough.
  // curl_easy_setopt is variadic and converts nothing: each value must already have the type the
  // option expects, hence the 1L literals and the casts to long and curl_off_t.
  auto set = [&](CURLoption option, auto value) {
    if (failed == CURLE_OK) failed = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, t->curl_url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);  // the URL is already normalised
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_ERRORBUFFER, t->error_buffer);
  set(CURLOPT_BUFFERSIZE, read_buffer_size);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, happy_eyeballs_ms);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::seconds>(settings.idle_timeout).count())));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // On a new connection libcurl never sends the request a second time.
  if (fresh_connection) set(CURLOPT_FRESH_CONNECT, 1L);
  // libcurl decodes the codings it announces; without the option it sends
  // no Accept-Encoding and hands the body over as it came.
  if (accept_compressed) set(CURLOPT_ACCEPT_ENCODING, accepted_encodings().c_str());
  // These return their own CURLcode and join the same chain, so an earlier error skips them too.
  if (failed == CURLE_OK) failed = t->set_callbacks();
  if (failed == CURLE_OK) failed = engine->watch_sockets(h);
  if (failed == CURLE_OK) failed = set_tls_options(h, *t->trust);

  // The proxy is chosen here; libcurl's own reading of the environment is off.
  std::optional<Proxy> proxy = proxies.select(hop.url);
  t->proxy_url = proxy ? proxy->url : "";
  set(CURLOPT_PROXY, t->proxy_url.c_str());
  set(CURLOPT_NOPROXY, "");
  // An https request goes through a CONNECT tunnel, which keeps TLS end to end with the server; a
  // plain http request is handed to the proxy itself.
  if (proxy) {
    set(CURLOPT_HTTPPROXYTUNNEL, https ? 1L : 0L);
    // Either part alone is enough to send Basic credentials; with both empty none are set.
    if (!proxy->username.empty() || !proxy->password.empty()) {
      t->proxy_username = proxy->username;
      t->proxy_password = proxy->password;
      set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_PROXYUSERNAME, t->proxy_username.c_str());
      set(CURLOPT_PROXYPASSWORD, t->proxy_password.c_str());
    }
  }

  bool ok = true;
  // Once an append fails, `ok` short-circuits the rest and the failure is returned below. `name +
  // ": "` makes a temporary that `+=` then extends, so the hop's own header is not changed.
  for (const auto& [name, value] : hop.headers) ok = ok && append(t->header_list, name + ": " += value);
  // An empty value removes a header libcurl would add by itself.
  ok = ok && append(t->header_list, "Expect:") && append(t->header_list, "Proxy-Connection:");
  // For a POST libcurl would add a form Content-Type by itself; a body without a declared type
  // goes out without one.
  if (hop.method == Method::post && find_header(hop.headers, "Content-Type") == nullptr)
    ok = ok && append(t->header_list, "Content-Type:");
  // With CURLHEADER_SEPARATE, the headers of a CONNECT come from this list alone, so the server's
  // Authorization is not shown to the proxy when tunnelling.
  ok = ok && append(t->proxy_header_list, "Proxy-Connection:");
  for (const auto& entry : settings.resolve) ok = ok && append(t->resolve_list, entry);
  if (!ok) return std::unexpected("out of memory");
  set(CURLOPT_HTTPHEADER, t->header_list.get());
  set(CURLOPT_PROXYHEADER, t->proxy_header_list.get());
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (t->resolve_list) set(CURLOPT_RESOLVE, t->resolve_list.get());

  // A POST without a body sends an empty one of size 0. libcurl does not copy POSTFIELDS, so it
  // points at the transfer's own copy and not at the hop, which send() replaces on a redirect. The
  // explicit size lets the body contain zero bytes.
  if (hop.method == Method::post) {
    t->body = hop.body.value_or("");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, t->body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (failed != CURLE_OK)
    return std::unexpected(std::string("cannot set up the transfer: ") + curl_easy_strerror(failed));
  return t;
}

// Runs one hop per round: prepare, submit, wait for the head, then return the response or move on
// to the redirect's target. Each way out of a round either releases the transfer to the engine or
// passes it to the Response.
std::expected<Response, Failure> Client::send(Request request) {
  const ClientOptions& options = *state_->options;
  const std::vector<std::string>& secret_names = options.secret_query_names;
  // Set once, so all hops share it: with the 30 s default, a first hop that takes 20 s leaves 10 s
  // for the next.
  auto deadline = Clock::now() + options.request_timeout;
  Request::State& r = *request.state_;
  auto parsed = r.parse_url(secret_names);
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  const bool carries_secrets = r.carries_secrets;
  // The headers and body are moved out of the request here; after this only its flags may be read
  // from `r`.
  Hop hop{r.method, std::move(*parsed), std::move(r.headers), std::move(r.body)};
  if (find_header(hop.headers, "Accept") == nullptr)
    hop.headers.emplace(hop.headers.begin(), "Accept", "*/*");
  // An Authorization header set by the caller wins over credentials in the URL.
  if (hop.url.has_credentials() && find_header(hop.headers, "Authorization") == nullptr)
    hop.headers.emplace_back("Authorization", basic_credentials(hop.url.username(), hop.url.password()));
  std::size_t visited = 0;

  while (true) {
    // Captures `hop` by reference, so a failure names the URL of the current hop; a refused
    // redirect target appears in the cause instead.
    auto fail = [&](FailureKind kind, std::string cause) {
      return std::unexpected(Failure{kind, redact_href(hop.url.href(), secret_names), std::move(cause)});
    };
    // Tested in every round, so it covers redirect targets as well as the first URL.
    if (hop.url.scheme() != "http" && hop.url.scheme() != "https")
      return fail(FailureKind::request, "URL scheme is not allowed");
    auto prepared = state_->prepare(hop, r.accept_compressed, r.fresh_connection);
    if (!prepared) return fail(FailureKind::request, prepared.error());
    std::shared_ptr<Transfer> t = std::move(*prepared);
    // From here the worker shares the transfer, and the fields it fills are read only under
    // t->mutex.
    state_->engine->submit(t);

    std::unique_lock lock(t->mutex);
    if (const Waited waited = wait_for(
            *t, lock, deadline, [&] { return t->head_ready || t->finished; }, options, r.interruptible);
        waited != Waited::done) {
      // Unlocked before the release, which may destroy the transfer and its mutex.
      lock.unlock();
      state_->engine->release(std::move(t));
      return fail(FailureKind::request,
                  waited == Waited::interrupted ? "interrupted" : "operation timed out");
    }
    // The transfer ended before a head was complete. libcurl can report success even then, and
    // that case gets a message of its own.
    if (!t->head_ready) {
      CURLcode result = t->result;
      std::string error = result == CURLE_OK ? "the server sent no response head" : t->error;
      lock.unlock();
      state_->engine->release(std::move(t));
      return fail(kind_of(false), error);
    }
    // Copied under the lock so that they outlive the transfer, which a redirect releases;
    // `location` below points into this local copy.
    int status = t->status;
    Headers headers = t->headers;
    lock.unlock();

    const std::string* location = find_header(headers, "Location");
    std::optional<Hop> next = follow_redirect(
        hop, status, location ? std::optional<std::string_view>(*location) : std::nullopt, secret_names);
    // No next hop makes this the final answer. The status is not judged: an error status with a
    // head is a Response, not a Failure.
    if (!next) {
      auto state = std::make_unique<Response::State>();
      state->engine = state_->engine;
      state->options = state_->options;
      // The body may still be arriving; the response now holds the transfer and must drop it.
      state->transfer = std::move(t);
      state->url = hop.url.href();
      state->status = status;
      state->headers = std::move(headers);
      state->body_timeout = options.body_timeout;
      state->interruptible = r.interruptible;
      return Response(std::move(state));
    }
    // Counted before the comparison: if max_visited were 3, two redirects would be followed and
    // the third would fail.
    if (++visited >= max_visited) {
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect, "too many redirects");
    }
    // Only the target's scheme matters, so a redirect from http to http is refused too.
    if (carries_secrets && next->url.scheme() != "https") {
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect, "redirect to a non-https URL refused (" +
                                             redact_href(next->url.href(), secret_names) + ")");
    }
    // A 307 or 308 sends the body again: a body with secrets goes to no
    // other origin than the one it was meant for.
    if (carries_secrets && next->body && !same_origin(next->url, hop.url)) {
      // Comparing with the current hop is enough: while the body is carried along, each earlier
      // redirect has passed the same test.
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect, "redirect of a request body to another origin refused (" +
                                             redact_href(next->url.href(), secret_names) + ")");
    }
    // The redirect is followed on its head; its body is not waited for. The
    // worker keeps the connection when the body had already arrived with the
    // head (an empty or small body) and closes it otherwise.
    state_->engine->release(std::move(t));
    // Replaced only after the last use of `fail`, which reads hop.url.
    hop = std::move(*next);
  }
}

std::expected<std::unique_ptr<Client>, std::string> build_client(const ClientOptions& options,
                                                                 const EnvGetter& env) {
  // Runs once per process, on the first call, and the result is kept: if it failed, every later
  // call reports the same error without a retry.
  static CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK)
    return std::unexpected(std::string("cannot initialise libcurl: ") + curl_easy_strerror(global));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if ((info->features & CURL_VERSION_SSL) == 0) return std::unexpected("libcurl has no TLS support");

  if (auto broken = check_tls_setup()) return std::unexpected(std::move(*broken));

  // Shared and constant: each transfer keeps its own reference, so the locations last as long as a
  // handle set up with them.
  auto trust = std::make_shared<const TrustLocations>(locate_certificates(env));
  if (auto unusable = check_trust_locations(*trust, env)) return std::unexpected(std::move(*unusable));

  // Started after the other steps that can fail, so an earlier error leaves no worker behind.
  auto engine = Engine::start(options.idle_timeout);
  if (!engine) return std::unexpected(engine.error());
  auto state = std::make_unique<Client::State>();
  // A copy, so later changes to the caller's options have no effect. Whatever `interrupted` refers
  // to must outlive the client and its responses.
  state->options = std::make_shared<const ClientOptions>(options);
  state->trust = std::move(trust);
  // The environment is read once here; a proxy variable changed later does not reach this client.
  state->proxies = ProxyTable::from_environment(env);
  state->engine = std::move(*engine);
  return std::make_unique<Client>(std::move(state));
}

}  // namespace http
