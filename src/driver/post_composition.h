#pragma once
// What a feed's members and the settings make of its posts beyond the title
// and the link: the templates' values and texts, the body's Markdown, the
// picture and the language. compose_post (bot.h) puts them together.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/post_options.h"
#include "driver/settings.h"
#include "feed/feed.h"
#include "lemmy/messages.h"
#include "url/url.h"

// The language id of a post when neither the feed nor FEEDPOSTER_LANGUAGE
// names one: English in Lemmy's default language table.
inline constexpr std::int32_t default_language_id = 37;

// The values an entry gives the templates, as plain text.
struct EntryValues {
  std::string title;
  std::string url;  // the post's link, serialized
  std::string summary;
  std::string feed_title;
  std::string author;
  std::string published;
  [[nodiscard]] const std::string& operator[](Placeholder placeholder) const;
};

// The entry's values: its summary is its text (details.content) or else the
// feed record's `summary`, its author the entry's or else the document's.
[[nodiscard]] EntryValues entry_values(const FeedEntry& entry, const FeedData& document,
                                       const url::Url& link);

// A title template with the values as they are (Lemmy titles are plain text).
[[nodiscard]] std::string render_title(const PostTemplate& title, const EntryValues& values);

// A body template with the values as Markdown that shows them as they are
// (markdown_text, markdown_link), at most max_body_characters in all: when
// the values make it longer, the longest are cut, at a space where one is
// near, and end in "…"; the template's own text stays whole.
[[nodiscard]] std::string render_body(const PostTemplate& body, const EntryValues& values);

// Plain text as Markdown that shows it as it is: line ends made "\n", other
// control characters dropped and tabs made spaces, each line's leading spaces
// dropped (four make a code block), a backslash before each character that
// starts something anywhere (\ ` * _ [ ] < > ~ ^ | and an & that could start
// an entity) and before those that do so at the start of a line (# + - = :
// and the . or ) after a number).
[[nodiscard]] std::string markdown_text(std::string_view plain);

// A URL that stays one link in Markdown, bare, as <…> or as [text](…): its
// ( ) < > [ ] ` \ and spaces after the host percent-encoded.
[[nodiscard]] std::string markdown_link(const url::Url& link);

// The template of `feed`'s post bodies: its own `body`, else
// FEEDPOSTER_POST_BODY; nullptr when neither is given (the link body).
[[nodiscard]] const PostTemplate* body_template(const FeedSetting& feed, const Settings& settings);

// The entry's picture for `custom_thumbnail`: its image (details.image, else
// the feed record's `image`) when that is an absolute http or https URL of at
// most 2000 characters, as Lemmy takes them; else none.
[[nodiscard]] std::optional<url::Url> thumbnail_of(const FeedEntry& entry);

// Whether `feed` or the settings give any of the post's own members, so that
// its post differs from the one made without them.
[[nodiscard]] bool shapes_posts(const FeedSetting& feed, const Settings& settings);

// ---- Languages

// The language code of `feed`'s posts: its own `language`, else
// FEEDPOSTER_LANGUAGE; none when neither names one (default_language_id).
[[nodiscard]] std::optional<std::string_view> language_code(const FeedSetting& feed,
                                                            const Settings& settings);

// Whether some feed or the settings name a language: only then is the
// instance asked for its languages.
[[nodiscard]] bool names_languages(const Config& config, const Settings& settings);

// The language id a feed's posts carry, or, when the instance does not know
// its code, why the feed cannot post.
struct FeedLanguage {
  std::int32_t id = default_language_id;
  std::optional<std::string> problem;  // "language "xx" is not one of the instance's languages: ..."
};

// "ERROR: feed 2 (URL): " and the problem: the stop of a feed whose language
// the instance does not know (`position` from 0).
[[nodiscard]] std::string language_stop_message(std::size_t position, const FeedSetting& feed,
                                                const std::string& problem);

// Per feed of `config`, in order, its language among the instance's.
[[nodiscard]] std::vector<FeedLanguage> feed_languages(const Config& config, const Settings& settings,
                                                       std::span<const lemmy::Language> languages);
