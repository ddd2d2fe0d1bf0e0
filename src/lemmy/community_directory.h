#pragma once
// The community directory: the instance's communities as (id, name) pairs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lemmy/messages.h"

namespace lemmy {

class CommunityDirectory {
 public:
  struct Entry {
    std::int32_t id;
    std::string name;
  };

  CommunityDirectory() = default;
  explicit CommunityDirectory(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Replaces the whole content; entries are never merged.
  void replace(std::vector<Entry> entries) { entries_ = std::move(entries); }

  // The id of the last entry whose name equals `name` byte for byte, or 0.
  [[nodiscard]] std::int32_t lookup(std::string_view name) const;

  // The entries of a decoded list response, in its order.
  [[nodiscard]] static std::vector<Entry> entries_of(const ListCommunitiesResponse& response);

 private:
  std::vector<Entry> entries_;
};

}  // namespace lemmy
