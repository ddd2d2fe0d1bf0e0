#pragma once
// The program's HTTP client: requests built per call, sent one at a time,
// each blocking until the response head (after redirects), a failure or the
// request time limit; the body is read afterwards as bytes or as text. The
// client runs on libcurl, which stays inside src/http/*.cpp.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"

namespace http {

// The failure kinds: name, how a failure's message opens.
#define HTTP_FAILURE_KINDS(X)                                                                        \
  X(build, "error building client")         /* the worker or the TLS set-up */                       \
  X(request, "error sending request")       /* URL, connect, TLS, proxy, head too large, time-out */ \
  X(redirect, "error following redirect")   /* too many redirects, a non-https target refused */     \
  X(body, "error reading response body")    /* the connection failed mid-body, body too large */     \
  X(decode, "error decoding response body") /* the body time limit */

// What went wrong; the message names it.
enum class FailureKind : std::uint8_t {
#define X(name, text) name,
  HTTP_FAILURE_KINDS(X)
#undef X
};

// A failure of the client. `url` has secrets masked (the password, the values
// of the query parameters named in ClientOptions::secret_query_names).
struct Failure {
  FailureKind kind;
  std::string url;    // empty when there is none
  std::string cause;  // the underlying cause, e.g. "connection refused"
  // One line for a fatal report, e.g.
  // "error sending request for url (https://h/p): connection refused".
  [[nodiscard]] std::string message() const;
};

enum class Method : std::uint8_t { get, post };

// `url_text` with its secrets masked (a password in the user-info, the value
// of every query parameter named in `secret_query_names`), for messages that
// reach logs.
[[nodiscard]] std::string redact_url(std::string_view url_text,
                                     const std::vector<std::string>& secret_query_names);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A request: built per call and consumed by send().
class Request {
 public:
  Request(Method method, std::string_view url_text);
  // A request to a URL parsed already: it is sent as it is, not parsed again.
  Request(Method method, url::Url url);
  static Request get(std::string_view url_text) { return Request(Method::get, url_text); }
  static Request post(std::string_view url_text) { return Request(Method::post, url_text); }
  static Request get(url::Url url) { return Request(Method::get, std::move(url)); }
  static Request post(url::Url url) { return Request(Method::post, std::move(url)); }

  // Appends form-urlencoded pairs to the URL's query.
  Request& query(const QueryPairs& pairs);

  // Sets the body to `json_text` and Content-Type to "application/json" unless set.
  Request& json_body(std::string json_text);

  // Sets a header (replacing one of the same name, case-insensitive).
  Request& header(std::string_view name, std::string_view value);

  // The request carries secrets (a password, a token): it is never sent over
  // plain http after a redirect (a redirect to a URL that is not https fails
  // the send), and its body never goes to another origin on a 307 or 308.
  Request& carries_secrets();

  // Goes out on a new connection, never on one of the pool. libcurl sends a
  // request again by itself when a pooled connection turns out closed before
  // any answer came; for a POST that the server may have handled (stored a
  // post, then closed) that would make it twice.
  Request& fresh_connection();

  // The wait for the answer's head and for its body runs to its end or its
  // time limit whatever ClientOptions::interrupted says: an answer that says
  // what became of a post is read before a stop is acted on.
  Request& uninterruptible();

  // Asks for the body in a content coding this libcurl decodes (gzip,
  // deflate, br, zstd: an Accept-Encoding header) and decodes it; the body
  // limit bounds the decoded bytes too. Without it no coding is asked for.
  Request& accept_compressed();

  struct State;  // defined by the implementation
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

 private:
  friend class Client;
  std::unique_ptr<State> state_;
};

// A response whose head has arrived; its body is read at most once.
class Response {
 public:
  [[nodiscard]] int status() const;
  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The final URL (after redirects), secrets not masked.
  [[nodiscard]] const std::string& url() const;

  // The whole body as bytes, under the body time limit.
  [[nodiscard]] std::expected<std::string, Failure> bytes();
  // The whole body as UTF-8 text, decoded by its charset.
  [[nodiscard]] std::expected<std::string, Failure> text();
  // Drops the response without reading its body.
  void discard();

  struct State;
  explicit Response(std::unique_ptr<State> state);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

 private:
  [[nodiscard]] Failure decode_failure(std::string cause) const;
  std::unique_ptr<State> state_;
};

class Client {
 public:
  // Sends and blocks until the final response's head (after redirects), a
  // failure, or the 30 s request time limit.
  [[nodiscard]] std::expected<Response, Failure> send(Request request);

  struct State;
  explicit Client(std::unique_ptr<State> state);
  ~Client();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace http
