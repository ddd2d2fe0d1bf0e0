#pragma once
// The driver's one road through the HTTP client: a message becomes a request,
// the answer's body becomes a record. Login, community directory, feeds and
// posts all go this way; what a failure means is for the caller to say.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/client.h"
#include "json/query.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lemmy/messages.h"
#include "url/url.h"

namespace api {

// The Lemmy instance's API endpoints, made once from its base URL and the
// routes of its API version (lemmy::routes).
struct Endpoints {
  url::Url login;           // POST
  url::Url community_list;  // GET
  url::Url community;       // GET
  url::Url post;            // POST
  url::Url site;            // GET

  // The endpoints of the instance at `base` ("https://host[:port]").
  [[nodiscard]] static std::optional<Endpoints> at(std::string_view base, const lemmy::Routes& routes);
};

// Requests to the instance carry the password or the token, so a redirect
// that leaves https is refused rather than followed (carries_secrets).

// A POST of `message` as its compact JSON body.
template <class Message>
[[nodiscard]] http::Request post_json(const url::Url& endpoint, const Message& message) {
  http::Request request = http::Request::post(endpoint.href());
  request.json_body(json::write_compact(message));
  request.carries_secrets();
  return request;
}

// A GET with `query`'s set members as the form-encoded query string.
template <class Query>
[[nodiscard]] http::Request get_query(const url::Url& endpoint, const Query& query) {
  http::Request request = http::Request::get(endpoint.href());
  request.query(json::query_pairs(query));
  request.carries_secrets();
  return request;
}

// How an answer's body is handed to its reader.
enum class Body : std::uint8_t {
  bytes,  // as received (the login response: UTF-8 JSON, no byte order mark removal)
  text,   // decoded by the charset of the response
};

// Why an answer gave no record: its body could not be read (or decoded), or
// it is not the expected document.
using AnswerFailure = std::variant<http::Failure, json::Error>;

template <class Record>
using RecordReader = std::expected<Record, json::Error> (*)(std::string_view);

// Reads the whole body of `response` as `body` says, then the record by `read`.
template <class Record>
[[nodiscard]] std::expected<Record, AnswerFailure> read_answer(http::Response& response, Body body,
                                                               RecordReader<Record> read) {
  auto content = body == Body::bytes ? response.bytes() : response.text();
  if (!content) return std::unexpected(AnswerFailure(std::move(content.error())));
  auto record = read(*content);
  if (!record) return std::unexpected(AnswerFailure(std::move(record.error())));
  return std::move(*record);
}

// The query parameters of the Lemmy API that carry secrets: the token's `auth`.
[[nodiscard]] const std::vector<std::string>& secret_query_names();

// `url_text` with its secrets masked (a password in the user-info, the value
// of `auth`), for messages that reach logs.
[[nodiscard]] std::string redacted(std::string_view url_text);

// A failure's one-line client message; a document error reads like the
// client's own decoding failure for the response's URL (secrets masked).
[[nodiscard]] std::string client_message(const AnswerFailure& failure, const http::Response& response);

// The code of an error answer {"error": "CODE", ...}; nullopt for any other
// body, and for a code that holds `token` (an instance that echoes it does
// not get it into a report).
[[nodiscard]] std::optional<std::string> error_code(http::Response& response, std::string_view token);

}  // namespace api
