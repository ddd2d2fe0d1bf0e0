/*
 * Fetches the instance's community list over HTTP and finds ids in it by name. load has to run
 * before lookup, which searches only the stored entries and sends no request. load relies on fatal
 * not returning, since each result is dereferenced right after its check.
 */
#include "communities_vector.h"

#include <string>

#include "build_settings.h"
#include "fatal.h"
#include "http/client.h"

void CommunitiesVector::load(std::string_view token) {
  lemmy::ListCommunities query;
  query.auth = std::string(token);
  auto request = http::Request::get(std::string(build_settings::instance_url) + "/api/v3/community/list");
  request.query_record(query);

  auto response = http::CLIENT->send(std::move(request));
  if (!response) fatal(response.error().message());
  auto text = response->text();
  if (!text) fatal(text.error().message());
  auto list = json::read<lemmy::ListCommunitiesResponse>(*text);
  if (!list) fatal(list.error().report());
  // Replaces the earlier entries, and only once the whole response has parsed.
  entries_ = entries_of(*list);
}

// Searches from the back, so the later of two entries with one name wins; 0 means no match.
std::int32_t CommunitiesVector::lookup(std::string_view name) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->name == name) return it->id;
  return 0;
}

std::vector<CommunitiesVector::Entry> CommunitiesVector::entries_of(
    const lemmy::ListCommunitiesResponse& response) {
  std::vector<Entry> entries;
  entries.reserve(response.communities.size());
  for (const auto& view : response.communities) entries.push_back({view.community.id, view.community.name});
  return entries;
}
