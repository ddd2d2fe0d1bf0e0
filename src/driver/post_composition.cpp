/*
 * Builds the title, body, thumbnail and language of a post from a feed entry and the settings.
 * entry_values gathers the raw texts; render_title joins them unescaped, while render_body makes
 * each fit for Markdown, measures it in Unicode scalars and shortens the largest share until the
 * values fit. For body and language, a feed's own setting wins over the general one. Unknown
 * language codes are returned as a problem per feed instead of stopping the process here. The
 * functions share no state, but some return pointers or views into their arguments.
 */
#include "driver/post_composition.h"

#include <algorithm>
#include <array>

#include "driver/console.h"
#include "lemmy/client.h"
#include "text/ascii.h"

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts "é" (C3 A9) once.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The byte offset after the first `count` scalars of `text` (or its size).
std::size_t offset_of_scalar(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Stops at the first byte of the scalar after the counted ones, so a multi-byte character is
    // not split: "aéb" with count 2 gives offset 3.
    if (!is_continuation(text[at]) && seen++ == count) return at;
  }
  return at;
}

// `escaped` (markdown_text) cut to at most `allowed` scalars: at a space near
// the end when there is one, never between a backslash and what it escapes,
// and ended with "…".
std::string cut_escaped(std::string_view escaped, std::size_t allowed) {
  if (allowed == 0) return {};
  // One scalar is set aside for the "…" added at the end, so an allowance of 1 gives the ellipsis
  // alone.
  std::size_t end = offset_of_scalar(escaped, allowed - 1);
  // An odd run of backslashes before the cut ends in one that escapes the
  // character after it: leave that one out too.
  std::size_t backslashes = 0;
  while (backslashes < end && escaped[end - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) --end;
  // A space or line end in the last fifth: cut there instead, between words.
  const std::size_t space = escaped.substr(0, end).find_last_of(" \n");
  // With end at 100, a space at 80 or later moves the cut back to it; an earlier one would cost
  // too much text and is ignored.
  if (space != std::string_view::npos && space >= end - end / 5) end = space;
  std::string_view kept = escaped.substr(0, end);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\n')) kept.remove_suffix(1);
  return std::string(kept) + "\u2026";
}

// Characters that start Markdown anywhere in a line, and those that do so at
// its start (after the spaces markdown_text drops).
constexpr std::string_view inline_specials = "\\`*_[]<>~^|";
constexpr std::string_view line_start_specials = "#+-=:";

}  // namespace

const std::string& EntryValues::operator[](Placeholder placeholder) const {
  switch (placeholder) {
    case Placeholder::title:
      return title;
    case Placeholder::url:
      return url;
    case Placeholder::summary:
      return summary;
    case Placeholder::feed_title:
      return feed_title;
    case Placeholder::author:
      return author;
    case Placeholder::published:
      break;
  }
  // Stands outside the switch so that every path returns a reference.
  return published;
}

// The entry's content goes before its summary, and its own author before the document's. An empty
// string counts as absent; if both choices are empty, the placeholder renders as nothing.
EntryValues entry_values(const FeedEntry& entry, const FeedData& document, const url::Url& link) {
  EntryValues values;
  values.title = entry.title;
  values.url = std::string(link.href());
  values.summary = entry.details.content.empty() ? entry.summary : entry.details.content;
  values.feed_title = document.title;
  values.author = entry.details.author.empty() ? document.author.name : entry.details.author;
  values.published = entry.date_published;
  return values;
}

std::string render_title(const PostTemplate& title, const EntryValues& values) {
  std::string out;
  for (const auto& piece : title.pieces) out += piece.value ? values[*piece.value] : piece.text;
  return out;
}

// Works in one pass over the bytes. line_start holds until a line's first kept character: up to
// there spaces are dropped, and there the list and heading markers are escaped. "12. a*b" becomes
// "12\. a\*b".
std::string markdown_text(std::string_view plain) {
  std::string out;
  out.reserve(plain.size() + plain.size() / 8);
  bool line_start = true;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (c == '\r') {
      // CR LF counts as one line end, written by its line feed; a lone CR becomes a line feed.
      if (i + 1 < plain.size() && plain[i + 1] == '\n') continue;
      c = '\n';
    }
    if (c == '\t') c = ' ';
    if (c == '\n') {
      out += '\n';
      line_start = true;
      continue;
    }
    // Without the cast, the bytes of non-ASCII characters would be negative where char is signed,
    // and would be dropped here.
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7F) continue;
    if (line_start) {
      if (c == ' ') continue;
      line_start = false;
      if (line_start_specials.find(c) != std::string_view::npos) {
        out += '\\';
        out += c;
        continue;
      }
      if (c >= '0' && c <= '9') {
        // "1. " or "1) " would begin a numbered list.
        std::size_t end = i;
        while (end < plain.size() && plain[end] >= '0' && plain[end] <= '9') ++end;
        out.append(plain.substr(i, end - i));
        // Left on the last digit written, or on the escaped mark below, because the loop's own
        // increment steps past it.
        i = end - 1;
        if (end < plain.size() && (plain[end] == '.' || plain[end] == ')')) {
          out += '\\';
          out += plain[end];
          i = end;
        }
        continue;
      }
    }
    // An ampersand is escaped only where a character reference could begin: "AT&T" gets a
    // backslash, "a & b" does not.
    if (inline_specials.find(c) != std::string_view::npos) {
      out += '\\';
    } else if (c == '&' && i + 1 < plain.size() &&
               (plain[i + 1] == '#' ||
                (ascii::to_lower(plain[i + 1]) >= 'a' && ascii::to_lower(plain[i + 1]) <= 'z'))) {
      out += '\\';  // "&amp;" would show as "&"
    }
    out += c;
  }
  return out;
}

// Percent-encodes characters that could end or break a Markdown link: a path /x(1) becomes
// /x%281%29. The offset is a difference of pointers, so host() must be a view into the text of
// href().
std::string markdown_link(const url::Url& link) {
  const std::string_view href = link.href();
  const std::string_view host = link.host();
  // Brackets belong to an IPv6 host: only what comes after the host is encoded.
  const std::size_t from =
      host.empty() ? 0 : static_cast<std::size_t>(host.data() + host.size() - href.data());
  std::string out(href.substr(0, from));
  for (const char c : href.substr(from)) {
    if (std::string_view("()<>[]`\\ ").find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    out += '%';
    out += ascii::hex_digit_upper(static_cast<unsigned char>(c) >> 4);
    out += ascii::hex_digit_upper(static_cast<unsigned char>(c) & 0xF);
  }
  return out;
}

std::string render_body(const PostTemplate& body, const EntryValues& values) {
  constexpr std::size_t placeholders = json::EnumNames<Placeholder>::names.size();
  std::array<std::string, placeholders> text;
  std::array<std::size_t, placeholders> uses{};
  std::array<std::size_t, placeholders> length{};
  for (const auto& piece : body.pieces) {
    if (!piece.value) continue;
    const auto p = static_cast<std::size_t>(*piece.value);
    // A placeholder used several times is prepared once, but each use counts towards the length.
    if (uses[p]++ > 0) continue;
    if (*piece.value == Placeholder::url) {
      // A URL that does not parse leaves the text empty.
      if (auto link = url::parse(values.url)) text[p] = markdown_link(*link);
    } else {
      text[p] = markdown_text(values[*piece.value]);
    }
    length[p] = scalar_count(text[p]);
  }
  // The values share what the template's own text leaves; the largest share
  // is cut first, as far as needed.
  const std::size_t budget = max_body_characters - std::min(body.literal_characters, max_body_characters);
  // Each pass fits the largest share into what the others leave, or empties it when they alone
  // fill the budget and goes on to the next largest, so the loop ends. With a budget of 100, a
  // summary of 80 used twice and a title of 20 make 180; the others take 20, so the summary may
  // keep (100 - 20) / 2 = 40.
  for (;;) {
    std::size_t total = 0, largest = 0;
    for (std::size_t p = 0; p < placeholders; ++p) {
      total += uses[p] * length[p];
      if (uses[p] * length[p] > uses[largest] * length[largest]) largest = p;
    }
    if (total <= budget) break;
    const std::size_t others = total - uses[largest] * length[largest];
    // The division is defined: a total over the budget means the largest share is not zero, so it
    // has at least one use.
    const std::size_t allowed = budget > others ? (budget - others) / uses[largest] : 0;
    text[largest] = cut_escaped(text[largest], allowed);
    length[largest] = scalar_count(text[largest]);
  }
  std::string out;
  for (const auto& piece : body.pieces)
    out += piece.value ? text[static_cast<std::size_t>(*piece.value)] : piece.text;
  return out;
}

// The pointer leads into `feed` or `settings` and is good only as long as that object; null means
// that neither sets a body.
const PostTemplate* body_template(const FeedSetting& feed, const Settings& settings) {
  if (feed.body) return &feed.body->text;
  if (settings.post_body) return &*settings.post_body;
  return nullptr;
}

std::optional<url::Url> thumbnail_of(const FeedEntry& entry) {
  // An image in the details wins even when it turns out unusable: entry.image is not tried after
  // it.
  const std::optional<std::string>& image = entry.details.image ? entry.details.image : entry.image;
  if (!image) return std::nullopt;
  auto parsed = url::parse(*image);
  // The length limit is in bytes and applies to the parsed href, not to the text in the feed.
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->href().size() > 2000)
    return std::nullopt;
  return parsed;
}

bool shapes_posts(const FeedSetting& feed, const Settings& settings) {
  return feed.language || feed.nsfw || feed.body || feed.title || feed.include || feed.exclude ||
         feed.thumbnail || settings.language || settings.post_body;
}

// The view points into `feed` or `settings`, which must outlive it.
std::optional<std::string_view> language_code(const FeedSetting& feed, const Settings& settings) {
  if (feed.language) return *feed.language;
  if (settings.language) return *settings.language;
  return std::nullopt;
}

bool names_languages(const Config& config, const Settings& settings) {
  return settings.language || std::any_of(config.feeds.begin(), config.feeds.end(),
                                          [](const FeedSetting& f) { return f.language; });
}

// Gives one result per feed in the order of config.feeds, so the same index fits both. A feed
// without a code keeps a default FeedLanguage; an unknown code sets `problem` and leaves `id` as
// it was.
std::vector<FeedLanguage> feed_languages(const Config& config, const Settings& settings,
                                         std::span<const lemmy::Language> languages) {
  std::vector<FeedLanguage> chosen;
  chosen.reserve(config.feeds.size());
  for (const FeedSetting& feed : config.feeds) {
    FeedLanguage language;
    if (const auto code = language_code(feed, settings)) {
      const auto found = std::find_if(languages.begin(), languages.end(),
                                      [&](const lemmy::Language& l) { return l.code == *code; });
      if (found != languages.end()) {
        language.id = found->id;
      } else {
        std::string known;
        for (const auto& l : languages) known += (known.empty() ? "" : ", ") + l.code;
        language.problem =
            "language \"" + visible(*code) + "\"" + (feed.language ? "" : " of FEEDPOSTER_LANGUAGE") +
            " is not one of the instance's languages: " + (known.empty() ? "none" : visible(known));
      }
    }
    chosen.push_back(std::move(language));
  }
  return chosen;
}

// `position` counts from 0 and the message from 1, so position 0 is reported as feed 1.
std::string language_stop_message(std::size_t position, const FeedSetting& feed, const std::string& problem) {
  return "ERROR: feed " + std::to_string(position + 1) + " (" + lemmy::redacted(feed.feed_url) +
         "): " + problem;
}
