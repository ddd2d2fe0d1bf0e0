#pragma once
// One request on the wire (the first, or one that follows a redirect) and the
// redirect rule that derives the next one from a response.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "url/url.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header list helpers; names compare case-insensitively.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);
[[nodiscard]] const std::string* find_header(const Headers& headers, std::string_view name);
void set_header(Headers& headers, std::string_view name, std::string_view value);
void remove_header(Headers& headers, std::string_view name);

// "Basic " and base64 of "user:password", both percent-decoded from the URL.
[[nodiscard]] std::string basic_credentials(std::string_view user, std::string_view password);

struct Hop {
  Method method = Method::get;
  url::Url url;
  Headers headers;
  std::optional<std::string> body;
};

// The statuses that are followed when they carry a usable Location.
[[nodiscard]] bool is_redirect_status(int status);

// Same scheme, host and port (the default port of the scheme when none is given).
[[nodiscard]] bool same_origin(const url::Url& a, const url::Url& b);

// The request that follows `hop` answered by `status` with `location`, or
// nullopt when the response is final (no redirect status, no Location, or a
// Location that does not resolve to a URL). A URL whose query holds one of
// `secret_query_names` gives its origin alone as the Referer.
[[nodiscard]] std::optional<Hop> follow_redirect(const Hop& hop, int status,
                                                 std::optional<std::string_view> location,
                                                 const std::vector<std::string>& secret_query_names);

// Redirects followed at most for one request.
inline constexpr std::size_t max_visited = 10;

}  // namespace http
