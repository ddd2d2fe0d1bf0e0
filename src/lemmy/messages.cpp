/*
 * Decodes answer bodies into message records and converts date-times and URLs between JSON strings
 * and their types. Each read function only picks the record type; json::read follows that type's
 * field table, and members such as `published` or `actor_id` go through the traits at the end.
 */
#include "lemmy/messages.h"

#include "json/reader.h"

namespace lemmy {

std::expected<LoginResponse, json::Error> read_login_response(std::string_view body) {
  return json::read<LoginResponse>(body);
}

std::expected<ListCommunitiesResponse, json::Error> read_list_communities_response(std::string_view text) {
  return json::read<ListCommunitiesResponse>(text);
}

std::expected<GetCommunityResponse, json::Error> read_get_community_response(std::string_view text) {
  return json::read<GetCommunityResponse>(text);
}

std::expected<GetSiteResponse, json::Error> read_get_site_response(std::string_view text) {
  return json::read<GetSiteResponse>(text);
}

std::expected<ErrorResponse, json::Error> read_error_response(std::string_view text) {
  return json::read<ErrorResponse>(text);
}

namespace v4 {

// Inside v4 the unqualified type is v4's own page, with `items` and `next_page` instead of
// `communities`.
std::expected<ListCommunitiesResponse, json::Error> read_list_communities_response(std::string_view text) {
  return json::read<ListCommunitiesResponse>(text);
}

}  // namespace v4

}  // namespace lemmy

bool json::ValueTraits<lemmy::DateTime>::read(json::Reader& r, lemmy::DateTime& out) {
  std::string_view text;
  if (!r.read_string_view(text, "a date-time string")) return false;
  auto parsed = lemmy::parse_date_time(text);
  // "2023-05-01T10:00:00Z" stops here: the "Z" left after the seconds is a trailing error.
  if (!parsed)
    return r.fail("invalid value: string \"" + json::debug_escape(text) +
                  "\", expected a date-time without zone (" + std::string(lemmy::describe(parsed.error())) +
                  ")");
  out = *parsed;
  return true;
}

// The text may change on a round trip: a fraction read as ".5" is written as ".500".
void json::ValueTraits<lemmy::DateTime>::write(json::Writer& w, const lemmy::DateTime& value) {
  w.string(lemmy::format_date_time(value));
}

bool json::ValueTraits<url::Url>::read(json::Reader& r, url::Url& out) {
  std::string_view text;
  if (!r.read_string_view(text, "a URL string")) return false;
  auto parsed = url::parse(text);
  if (!parsed)
    return r.fail("invalid value: string \"" + json::debug_escape(text) + "\", expected an absolute URL");
  // Assigned only after a successful parse, so a refused string leaves `out` as it was.
  out = *std::move(parsed);
  return true;
}
