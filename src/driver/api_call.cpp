#include "driver/api_call.h"

namespace api {

std::optional<Endpoints> Endpoints::at(std::string_view base, const lemmy::Routes& routes) {
  const auto instance = url::parse(base);
  if (!instance) return std::nullopt;
  auto login = url::parse(routes.login, &*instance);
  auto community_list = url::parse(routes.community_list, &*instance);
  auto community = url::parse(routes.community, &*instance);
  auto post = url::parse(routes.post, &*instance);
  auto site = url::parse(routes.site, &*instance);
  if (!login || !community_list || !community || !post || !site) return std::nullopt;
  return Endpoints{std::move(*login), std::move(*community_list), std::move(*community), std::move(*post),
                   std::move(*site)};
}

const std::vector<std::string>& secret_query_names() {
  static const std::vector<std::string> names{"auth"};
  return names;
}

std::string redacted(std::string_view url_text) { return http::redact_url(url_text, secret_query_names()); }

std::string client_message(const AnswerFailure& failure, const http::Response& response) {
  if (const auto* transfer = std::get_if<http::Failure>(&failure)) return transfer->message();
  // Only json::Error is left here, so std::get cannot throw.
  const auto& document = std::get<json::Error>(failure);
  return http::Failure{http::FailureKind::decode, redacted(response.url()), document.report()}.message();
}

std::optional<std::string> error_code(http::Response& response, std::string_view token) {
  auto answer = read_answer(response, Body::text, lemmy::read_error_response);
  if (!answer) return std::nullopt;
  // An empty token is found at position 0 of any string, so without the first test every code
  // would be dropped.
  if (!token.empty() && answer->error.find(token) != std::string::npos) return std::nullopt;
  return std::move(answer->error);
}

}  // namespace api
