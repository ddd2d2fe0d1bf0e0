/*
 * Builds the one-line text of a failure and masks passwords and named query values in URLs. Both
 * public masking functions end in the same text scan: redact_url scans the serialized form if the
 * text parses and the raw text otherwise, while redact_href scans what it is given.
 * Failure::message joins kind, URL and cause as stored and masks nothing itself.
 */
#include <algorithm>
#include <string>

#include "http/client.h"
#include "http/internal/redact.h"
#include "url/url.h"

namespace http {

namespace {

constexpr std::string_view placeholder = "REDACTED";

// How a message opens, per failure kind.
std::string_view opening(FailureKind kind) {
  switch (kind) {
#define X(name, text)     \
  case FailureKind::name: \
    return text;
    HTTP_FAILURE_KINDS(X)
#undef X
  }
  return "error";
}

// Masks the password of the user-info and the value of every query parameter
// named in `names` of a URL-like text. Works on the text alone, so it also
// covers unparsable input.
std::string redact_text(std::string_view text, const std::vector<std::string>& names) {
  std::string out(text);
  std::size_t authority = out.find("://");
  std::size_t authority_end = 0;
  if (authority != std::string::npos) {
    authority += 3;
    authority_end = out.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = out.size();
  }
  // The last '@' before the path ends the user-info, so a password holding a raw '@' is masked
  // whole.
  std::size_t at = authority_end == 0 ? std::string::npos : out.rfind('@', authority_end - 1);
  if (at != std::string::npos && at >= authority) {
    std::size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at && colon + 1 < at) {
      out.replace(colon + 1, at - colon - 1, placeholder);
      authority_end = authority_end - (at - colon - 1) + placeholder.size();
    }
  }
  std::size_t query = out.find('?', authority_end);
  if (query == std::string::npos || names.empty()) return out;
  std::size_t end = out.find('#', query);
  if (end == std::string::npos) end = out.size();
  std::size_t pos = query + 1;
  while (pos <= end) {
    std::size_t amp = out.find('&', pos);
    if (amp == std::string::npos || amp > end) amp = end;
    std::string_view pair(out.data() + pos, amp - pos);
    std::size_t eq = pair.find('=');
    // An empty value stays as it is. The name is decoded first, so "to%6Ben=x" is masked when
    // "token" is listed.
    if (eq != std::string_view::npos && eq + 1 < pair.size() &&
        std::ranges::find(names, url::percent_decode(pair.substr(0, eq))) != names.end()) {
      std::size_t value = pos + eq + 1, length = amp - value;
      out.replace(value, length, placeholder);
      // The text has changed length, so both the end of the query and the next separator are moved
      // before the scan goes on.
      end = end - length + placeholder.size();
      amp = value + placeholder.size();
    }
    pos = amp + 1;
  }
  return out;
}

}  // namespace

std::string redact_href(std::string_view href, const std::vector<std::string>& secret_query_names) {
  return redact_text(href, secret_query_names);
}

std::string redact_url(std::string_view url_text, const std::vector<std::string>& secret_query_names) {
  if (auto parsed = url::parse(url_text)) return redact_text(parsed->href(), secret_query_names);
  return redact_text(url_text, secret_query_names);
}

std::string Failure::message() const {
  std::string what(opening(kind));
  if (!url.empty()) what += " for url (" + url + ")";
  if (!cause.empty()) what += ": " + cause;
  // A line break inside the URL or cause would split the message over several lines.
  for (char& c : what)
    if (c == '\n' || c == '\r') c = ' ';
  return what;
}

}  // namespace http
