#pragma once
// RSS and Atom documents over pugixml; for document.cpp and the layer's tests.
#include <optional>
#include <string>
#include <string_view>

#include "feed/document.h"

namespace feed {

// Reads `text` (UTF-8, a document that starts with markup) as an RSS or Atom
// feed: ReadFeed's format, feed and (EntryTexts::on_request) pending are
// set, its charset is the caller's. On failure returns nullopt and sets
// `problem`.
[[nodiscard]] std::optional<ReadFeed> read_xml_feed(std::string_view text, std::string_view base_url,
                                                    FeedProblem& problem, EntryTexts texts = EntryTexts::all);

}  // namespace feed
