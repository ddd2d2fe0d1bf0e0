/*
 * Builds the program's settings from compiled-in defaults and environment variables, and turns
 * them back into name and value pairs. read_settings starts from build_defaults, lets each
 * variable that is set replace its default, and returns at the first value it refuses with a
 * message for the user. The order of the reads matters: the API version decides the token header
 * and community lookup defaults, and the lookup decides which community names are accepted.
 * describe lists the settings in effect, and unknown_setting_warnings uses the same list as its
 * table of known names.
 */
#include "driver/settings.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include "config/config.h"
#include "driver/build_settings.h"
#include "text/ascii.h"
#include "url/url.h"

namespace {

// "NAME is "VALUE"; expected WHAT." as the configure step words it.
std::string malformed(std::string_view name, std::string_view value, std::string_view expected) {
  return std::string(name) + " is \"" + std::string(value) + "\"; expected " + std::string(expected) + ".";
}

// A value among the names of E. Every setting that takes a word takes it in
// any case ("ON", "on"; "name", "NAME"): the one spelling rule of all of them.
template <class E>
std::optional<E> named(std::string_view value) {
  // The index of the matching name is cast to E, so the names table must follow the order of the
  // enumerators, which must count up from 0. name_of relies on the same order.
  const auto& names = json::EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (ascii::iequals(names[i], value)) return static_cast<E>(i);
  return std::nullopt;
}

// ON or OFF, in any case.
std::optional<bool> switched(std::string_view value) {
  if (ascii::iequals(value, "ON")) return true;
  if (ascii::iequals(value, "OFF")) return false;
  return std::nullopt;
}

// Plain ASCII ranges, so the locale plays no part and a negative char is simply no digit;
// std::isdigit would need a cast to unsigned char first.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The instance as an https origin: the URL as url::parse reads it, with the
// https scheme, no credentials, no path, query or fragment, and no trailing
// slash in the text; the value kept is the origin as parsed (scheme and host
// in lower case, a host in IDNA's ASCII form, no default port).
std::expected<std::string, std::string> instance_origin(std::string_view text) {
  const auto parsed = url::parse(text);
  const bool origin = parsed && parsed->scheme() == "https" && !parsed->has_credentials() &&
                      parsed->pathname() == "/" && !parsed->query() && !parsed->fragment() &&
                      !text.ends_with('/') && !text.ends_with('\\');
  if (origin) {
    std::string href = "https://" + std::string(parsed->host());
    if (parsed->port()) href += ":" + std::to_string(*parsed->port());
    return href;
  }
  // A URL that is an origin but for a port too large: the port is the problem.
  const auto colon = text.rfind(':');
  const std::string_view digits = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
  // Asks whether the text would be an origin without its port. The call gets a shorter text each
  // time, so the recursion ends; all_digits also ensures that a colon was found before its
  // position is used.
  if (!parsed && all_digits && instance_origin(text.substr(0, colon)))
    return std::unexpected("FEEDPOSTER_INSTANCE_URL has a port outside 0..65535: " + std::string(digits));
  return std::unexpected(
      "FEEDPOSTER_INSTANCE_URL is malformed: \"" + std::string(text) +
      "\". Expected https://HOST or https://HOST:PORT, with no path and no trailing slash.");
}

// A link target of the post body: an absolute URL as written, without white
// space or the parenthesis that would end the Markdown link.
bool is_link_target(std::string_view text) {
  // The raw text is checked because that text, not the parsed URL, is what the setting keeps. The
  // cast keeps bytes from 0x80 up from comparing as negative and being taken for control
  // characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == ')' || c == 0x7F) return false;
  return url::parse(text).has_value();
}

// A community name as Lemmy allows it: lower-case letters, digits and "_";
// with the lookup by name also NAME@INSTANCE.
bool is_community_name(std::string_view name, CommunityLookup lookup) {
  const auto at = name.find('@');
  // Without an "@", at is npos and substr takes the whole name, so both forms go through the same
  // check of the local part.
  const std::string_view local = name.substr(0, at);
  if (local.empty()) return false;
  const auto is_name_char = [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || c == '_'; };
  for (char c : local)
    if (!is_name_char(c)) return false;
  if (at == std::string_view::npos) return true;
  if (lookup != CommunityLookup::name) return false;
  const std::string_view instance = name.substr(at + 1);
  if (instance.empty()) return false;
  // "@" is not among these characters, so a second one, as in "news@a@b", is refused here.
  const auto is_host_char = [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == ':'; };
  for (char c : instance)
    if (!is_host_char(c)) return false;
  return true;
}

std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  // Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty name.
  // is_community_name refuses empty names, so a stray comma is reported instead of skipped.
  for (;;) {
    const auto comma = text.find(',');
    names.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

template <class E>
std::string names_of() {
  // Joins the names for an error message: three names read "a, b or c", two read "a or b".
  const auto& names = json::EnumNames<E>::names;
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

template <class E>
std::string name_of(E value) {
  // The reverse of named: the enumerator's number is the index, so the value must be one the table
  // covers.
  return std::string(json::EnumNames<E>::names[static_cast<std::size_t>(value)]);
}

// The reverse of split_names for names accepted from the environment, which are not empty and hold
// no comma.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

}  // namespace

Settings build_defaults() {
  Settings settings;
  settings.instance_url = build_settings::instance_url;
  settings.token_header = build_settings::token_header;
  // The build's word must be one of CommunityLookup's names, because the optional is dereferenced
  // directly.
  settings.community_lookup = *named<CommunityLookup>(build_settings::community_lookup);
  settings.reddit_url = build_settings::reddit_url;
  settings.discord_url = build_settings::discord_url;
  settings.max_body_bytes = build_settings::max_body_bytes;
  settings.communities = default_community_names();
  return settings;
}

std::expected<Settings, std::string> read_settings(const http::EnvGetter& env) {
  // Changes go into this local copy, so the caller gets either complete settings or a message, not
  // a half-read mixture.
  Settings settings = build_defaults();
  using Failure = std::unexpected<std::string>;

  if (auto url = env("FEEDPOSTER_INSTANCE_URL"))
    settings.instance_url = std::move(*url);
  else if (settings.instance_url.empty())
    return Failure(
        "FEEDPOSTER_INSTANCE_URL is not set. This build leaves the instance to the environment: set it to "
        "https://lemmy.example.org (https, a host, an optional port, no trailing slash).");
  // The build's default goes through the same check as a value from the environment, so
  // instance_url has the normalized form from here on.
  auto origin = instance_origin(settings.instance_url);
  if (!origin) return Failure(std::move(origin.error()));
  settings.instance_url = std::move(*origin);

  if (auto value = env("FEEDPOSTER_LEMMY_API")) {
    auto api = named<lemmy::Api>(*value);
    if (!api)
      return Failure(malformed("FEEDPOSTER_LEMMY_API", *value, "v3 (Lemmy 0.18 to 1.0) or v4 (Lemmy 1.0)"));
    settings.lemmy_api = *api;
  }
  const bool v4 = settings.lemmy_api == lemmy::Api::v4;
  // API v4 reads the token from the header only, and has the lookup by name.
  if (v4) {
    // Must come before the two variables are read below: these values replace the build's
    // defaults, and the variables are applied on top of them.
    settings.token_header = true;
    settings.community_lookup = CommunityLookup::name;
  }
  // Each pointer is both the place to store the switch and the mark of which setting is at hand;
  // the v4 check compares it to pick out the token header.
  for (auto [name, target] : {std::pair{"FEEDPOSTER_TOKEN_HEADER", &settings.token_header},
                              std::pair{"FEEDPOSTER_KEEP_TOKEN", &settings.keep_token}}) {
    if (auto value = env(name)) {
      const auto on = switched(*value);
      if (!on) return Failure(malformed(name, *value, "ON or OFF"));
      // Without the header no post of API v4 would carry the token.
      if (v4 && target == &settings.token_header && !*on)
        return Failure(malformed(name, *value,
                                 "ON or unset with FEEDPOSTER_LEMMY_API=v4, which reads the token from the "
                                 "Authorization header only"));
      *target = *on;
    }
  }
  // Must be settled before FEEDPOSTER_COMMUNITIES is read, since "news@host" is accepted only with
  // the lookup by name.
  if (auto value = env("FEEDPOSTER_COMMUNITY_LOOKUP")) {
    auto lookup = named<CommunityLookup>(*value);
    if (!lookup)
      return Failure(malformed("FEEDPOSTER_COMMUNITY_LOOKUP", *value,
                               "list (the community list) or name (one lookup per community name)"));
    settings.community_lookup = *lookup;
  }
  for (auto [name, target, what] : {std::tuple{"FEEDPOSTER_REDDIT_URL", &settings.reddit_url, "Reddit"},
                                    std::tuple{"FEEDPOSTER_DISCORD_URL", &settings.discord_url, "Discord"}}) {
    if (auto value = env(name)) {
      if (!is_link_target(*value))
        return Failure(malformed(
            name, *value,
            std::string("an absolute URL without spaces or \")\" (the ") + what + " link of the post body)"));
      *target = std::move(*value);
    }
  }
  if (auto value = env("FEEDPOSTER_MAX_BODY_BYTES")) {
    std::size_t bytes = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, bytes);
    // from_chars takes no sign or leading space for an unsigned type and stops at the first other
    // character, so "10k" leaves stop short of end. The test for "0" in front refuses zero as well
    // as "007". Eighteen digits stay below 10^18, which fits a signed 64-bit number too. The empty
    // test must come before the look at the first character.
    if (value->empty() || (*value)[0] == '0' || error != std::errc() || stop != end || value->size() > 18)
      return Failure(malformed("FEEDPOSTER_MAX_BODY_BYTES", *value,
                               "a positive whole number of bytes, at most 18 digits"));
    settings.max_body_bytes = bytes;
  }
  if (auto value = env("FEEDPOSTER_COMMUNITIES")) {
    std::vector<std::string> names = split_names(*value);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Searches only the names before this one, so the second of two equal names is the one
      // found. The comparison is of the exact text: "news" and "news@host" count as different.
      const bool repeated = std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i),
                                      names[i]) != names.begin() + static_cast<std::ptrdiff_t>(i);
      if (!is_community_name(names[i], settings.community_lookup) || repeated)
        return Failure(malformed("FEEDPOSTER_COMMUNITIES", *value,
                                 "community names separated by commas, each once (lower-case letters, digits "
                                 "and _; NAME@INSTANCE with FEEDPOSTER_COMMUNITY_LOOKUP=name)"));
    }
    settings.communities = std::move(names);
  }
  // Reads one enum setting, with E deduced from the target. An empty result means accepted or not
  // set, and an unset variable leaves the target at its default; otherwise the result is the
  // message to fail with.
  const auto choice = [&]<class E>(const char* name, E& target) -> std::optional<std::string> {
    auto value = env(name);
    if (!value) return std::nullopt;
    auto chosen = named<E>(*value);
    if (!chosen) return malformed(name, *value, names_of<E>());
    target = *chosen;
    return std::nullopt;
  };
  if (auto problem = choice("FEEDPOSTER_FEED_FAILURE", settings.feed_failure)) return Failure(*problem);
  if (auto problem = choice("FEEDPOSTER_NEW_ENTRIES", settings.new_entries)) return Failure(*problem);
  if (auto problem = choice("FEEDPOSTER_FEED_FORMAT", settings.feed_format)) return Failure(*problem);
  if (auto problem = choice("FEEDPOSTER_FETCH", settings.fetch)) return Failure(*problem);
  if (auto value = env("FEEDPOSTER_LANGUAGE")) {
    // Checks the form only: not empty, no white space or control characters. Whether the instance
    // knows the code cannot be told here; feed_languages matches it against the instance's list.
    const bool code = !value->empty() && std::none_of(value->begin(), value->end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
    if (!code)
      return Failure(malformed("FEEDPOSTER_LANGUAGE", *value,
                               "a language code as the instance lists them, such as de or en"));
    settings.language = std::move(*value);
  }
  if (auto value = env("FEEDPOSTER_POST_BODY")) {
    auto body = parse_body_template(*value);
    if (!body) return Failure("FEEDPOSTER_POST_BODY is \"" + *value + "\"; " + body.error() + ".");
    settings.post_body = std::move(*body);
  }
  if (auto value = env("FEEDPOSTER_MAX_POSTS_PER_HOUR")) {
    std::uint32_t posts = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, posts);
    // The error test is needed beside the upper limit: for a number too large for 32 bits, such as
    // 5000000000, from_chars reports an error and leaves posts at 0, which would pass "posts >
    // 3600".
    if (value->empty() || (*value)[0] == '0' || error != std::errc() || stop != end || posts > 3600)
      return Failure(
          malformed("FEEDPOSTER_MAX_POSTS_PER_HOUR", *value, "a whole number of posts from 1 to 3600"));
    settings.max_posts_per_hour = posts;
  }
  return settings;
}

// The names are views of string literals and outlive the settings; the values are copies. A new
// setting must be added here as well, or unknown_setting_warnings will call its variable unknown.
std::vector<std::pair<std::string_view, std::string>> describe(const Settings& settings) {
  std::vector<std::pair<std::string_view, std::string>> described{
      {"FEEDPOSTER_INSTANCE_URL", settings.instance_url},
      {"FEEDPOSTER_TOKEN_HEADER", settings.token_header ? "ON" : "OFF"},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", name_of(settings.community_lookup)},
      {"FEEDPOSTER_REDDIT_URL", settings.reddit_url},
      {"FEEDPOSTER_DISCORD_URL", settings.discord_url},
      {"FEEDPOSTER_MAX_BODY_BYTES", std::to_string(settings.max_body_bytes)},
      {"FEEDPOSTER_COMMUNITIES", joined(settings.communities)},
      {"FEEDPOSTER_FEED_FAILURE", name_of(settings.feed_failure)},
      {"FEEDPOSTER_NEW_ENTRIES", name_of(settings.new_entries)},
      {"FEEDPOSTER_FEED_FORMAT", name_of(settings.feed_format)},
      {"FEEDPOSTER_FETCH", name_of(settings.fetch)},
      {"FEEDPOSTER_KEEP_TOKEN", settings.keep_token ? "ON" : "OFF"},
      {"FEEDPOSTER_LEMMY_API", name_of(settings.lemmy_api)},
  };
  if (settings.language) described.emplace_back("FEEDPOSTER_LANGUAGE", *settings.language);
  if (settings.post_body) described.emplace_back("FEEDPOSTER_POST_BODY", settings.post_body->source);
  if (settings.max_posts_per_hour)
    described.emplace_back("FEEDPOSTER_MAX_POSTS_PER_HOUR", std::to_string(*settings.max_posts_per_hour));
  return described;
}

namespace {

// The edit distance of two names (insertions, deletions, substitutions).
std::size_t distance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: after round i, row[j] is the distance between the first
  // i characters of a and the first j of b. It starts as the distances from an empty a, which are
  // j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> unknown_setting_warnings(const std::vector<std::string_view>& names) {
  // Every setting's name: those listed only when set are set here.
  Settings every = build_defaults();
  // Only the presence of these values matters, since describe leaves out an optional setting that
  // is empty; their contents are not used. A further optional setting needs a line here too.
  every.language = "";
  every.post_body = PostTemplate{};
  every.max_posts_per_hour = 1;
  const auto known = describe(every);
  std::vector<std::string> warnings;
  for (std::string_view name : names) {
    // Names without the prefix are passed over in silence, as the environment holds many that
    // belong to other programs. Case counts here and in the comparison below, unlike in the
    // settings' values.
    if (!name.starts_with("FEEDPOSTER_")) continue;
    const auto same = [&](const auto& setting) { return setting.first == name; };
    if (std::any_of(known.begin(), known.end(), same)) continue;
    std::string_view nearest;
    std::size_t best = std::string_view::npos;
    for (const auto& setting : known) {
      // best starts at the largest number, so the first setting is taken at once, and on a tie the
      // one listed earlier stays. FEEDPOSTER_COMMUNITY is 3 edits from FEEDPOSTER_COMMUNITIES and
      // 7 from FEEDPOSTER_COMMUNITY_LOOKUP, so the former is suggested.
      const std::size_t d = distance(name, setting.first);
      if (d < best) best = d, nearest = setting.first;
    }
    warnings.push_back(std::string(name) + " is not a setting and is ignored; the nearest setting is " +
                       std::string(nearest));
  }
  return warnings;
}

// The views point into the environment's own strings, so they hold only while those stay in place
// and unchanged. The array must end with a null pointer; a null array gives no names.
std::vector<std::string_view> environment_names(char** environment) {
  std::vector<std::string_view> names;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // An entry without "=" is taken whole, because find then gives npos.
    names.push_back(text.substr(0, text.find('=')));
  }
  return names;
}
