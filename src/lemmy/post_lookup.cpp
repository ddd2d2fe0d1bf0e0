#include "lemmy/post_lookup.h"

#include <algorithm>

#include "encoding/utf8.h"
#include "json/reader.h"

namespace lemmy {

std::expected<SearchResponse, json::Error> read_search_response(std::string_view text) {
  return json::read<SearchResponse>(text);
}

std::expected<PostListResponse, json::Error> read_post_list_response(std::string_view text) {
  return json::read<PostListResponse>(text);
}

std::string stored_url(const url::Url& url) {
  const std::optional<std::string_view> query = url.query();
  if (!query) return std::string(url.href());
  // As Lemmy 0.19 does it (clean_url_params): the query's
  // split_inclusive('&') parts that do not match
  // ^(utm_source|...|fbclid)=, concatenated, set as the query again.
  std::string kept;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size() - 1) + 1;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    const bool tracking = std::any_of(
        std::begin(tracking_parameters), std::end(tracking_parameters), [&](std::string_view name) {
          return part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=';
        });
    if (!tracking) kept += part;
  }
  return std::string(url.with_query(kept).href());
}

std::optional<std::string> older_stored_url(const url::Url& url) {
  const std::optional<std::string_view> query = url.query();
  if (!query) return std::nullopt;
  // Lemmy's pattern ^utm_source|utm_medium|...|fbclid$, its alternatives unanchored but the first and last.
  const auto tracking = [](std::string_view name) {
    if (name.starts_with(tracking_parameters[0]) || name.ends_with("fbclid")) return true;
    return std::any_of(std::begin(tracking_parameters) + 1, std::end(tracking_parameters) - 1,
                       [&](std::string_view t) { return name.find(t) != std::string_view::npos; });
  };
  const auto decoded = [](std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return url::percent_decode(spaced);
  };
  std::string kept;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (pair.empty()) continue;
    const std::size_t equals = std::min(pair.find('='), pair.size());
    const std::string name = decoded(pair.substr(0, equals));
    const std::string value = decoded(pair.substr(std::min(equals + 1, pair.size())));
    if (!encoding::is_valid_utf8(name) || !encoding::is_valid_utf8(value)) return std::nullopt;
    if (tracking(name)) continue;
    if (!kept.empty()) kept += '&';
    kept += name + "=" + value;
  }
  std::string before(url.with_query(kept).href());
  if (before == stored_url(url)) return std::nullopt;
  return before;
}

}  // namespace lemmy
