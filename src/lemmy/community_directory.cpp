/*
 * Flattens a decoded community list to id and name pairs, and finds ids by linear scan.
 */
#include "lemmy/community_directory.h"

namespace lemmy {

std::int32_t CommunityDirectory::lookup(std::string_view name) const {
  // From the back: with (3, "news") then (8, "news") stored, "news" gives 8.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->name == name) return it->id;
  return 0;
}

std::vector<CommunityDirectory::Entry> CommunityDirectory::entries_of(
    const ListCommunitiesResponse& response) {
  std::vector<Entry> entries;
  entries.reserve(response.communities.size());
  for (const auto& view : response.communities) entries.push_back({view.community.id, view.community.name});
  return entries;
}

}  // namespace lemmy
