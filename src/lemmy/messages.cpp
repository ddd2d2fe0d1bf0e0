#include "lemmy/messages.h"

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

std::expected<ErrorResponse, json::Error> read_error_response(std::string_view text) {
  return json::read<ErrorResponse>(text);
}

}  // namespace lemmy

namespace {

// The text of the member being read; kept between calls so that a long list
// does not allocate once per date-time or URL. A local string instead costs
// about 7% more instructions per community list read (BM_CommunityList_Ours in
// bench/json_lemmy_bench.cpp, under callgrind: 73.1M against 68.4M).
std::string& scratch() {
  thread_local std::string text;
  return text;
}

}  // namespace

bool json::ValueTraits<lemmy::DateTime>::read(json::Reader& r, lemmy::DateTime& out) {
  std::string& text = scratch();
  if (!r.read_string(text, "a date-time string")) return false;
  auto parsed = lemmy::parse_date_time(text);
  if (!parsed)
    return r.fail("invalid value: string \"" + json::debug_escape(text) +
                  "\", expected a date-time without zone (" + std::string(lemmy::describe(parsed.error())) +
                  ")");
  out = *parsed;
  return true;
}

void json::ValueTraits<lemmy::DateTime>::write(json::Writer& w, const lemmy::DateTime& value) {
  w.string(lemmy::format_date_time(value));
}

bool json::ValueTraits<url::Url>::read(json::Reader& r, url::Url& out) {
  std::string& text = scratch();
  if (!r.read_string(text, "a URL string")) return false;
  auto parsed = url::parse(text);
  if (!parsed)
    return r.fail("invalid value: string \"" + json::debug_escape(text) + "\", expected an absolute URL");
  out = *std::move(parsed);
  return true;
}
