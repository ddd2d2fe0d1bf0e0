#include "lemmy/post_lookup.h"

#include <algorithm>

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

}  // namespace lemmy
