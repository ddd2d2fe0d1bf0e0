#include "feed/feed.h"

std::expected<FeedData, json::Error> read_feed(std::string_view text) { return json::read<FeedData>(text); }
