#pragma once
// What feedposter-check finds in a working directory: the bot's start-up and
// one cycle of feed checks, simulated without posting or writing anything.
// Every record has a field table, so the findings print as JSON as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/settings.h"
#include "json/record.h"

namespace check {

// One setting of the bot as the environment leaves it.
struct SettingFinding {
  std::string name;  // the environment variable
  std::string value;

  static constexpr std::string_view record_name = "SettingFinding";
  static constexpr auto fields =
      std::tuple{json::field("name", &SettingFinding::name), json::field("value", &SettingFinding::value)};
};

// The states of the findings; their names (json::EnumNames below) are the
// words of the --json output.
// missing: posts.json, which the bot would create; outbox.json, nothing waiting
enum class FileState : std::uint8_t { ok, error, missing };
enum class StepState : std::uint8_t { ok, error, skipped };  // the login, the community directory
// empty: a feed without items; filtered: none of its entries passes the feed's filters
enum class FeedState : std::uint8_t { post, posted, empty, error, filtered };

// What the bot's user may do with a file or the working directory.
enum class Access : std::uint8_t { ok, unreadable, unwritable };

}  // namespace check

template <>
struct json::EnumNames<check::FileState> {
  static constexpr std::array<std::string_view, 3> names{"ok", "error", "missing"};
};
template <>
struct json::EnumNames<check::StepState> {
  static constexpr std::array<std::string_view, 3> names{"ok", "error", "skipped"};
};
template <>
struct json::EnumNames<check::FeedState> {
  static constexpr std::array<std::string_view, 5> names{"post", "posted", "empty", "error", "filtered"};
};
template <>
struct json::EnumNames<check::Access> {
  static constexpr std::array<std::string_view, 3> names{"ok", "unreadable", "unwritable"};
};

namespace check {

// The owner, group and permission bits of a file (st_uid, st_gid, st_mode & 07777).
struct Ownership {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
};

// The user the bot runs as: the owner of its working directory (under the
// unit's StateDirectory, the feedposter user), with its groups.
struct BotUser {
  std::uint32_t uid = 0;
  std::vector<std::uint32_t> groups;
};

// Whether `user` may read (`want` 4), write (2), or both (6) a file of
// `file`'s ownership, by the kernel's rule: the owner's bits for the owner,
// else the group's bits for a member, else the others' bits; root may always.
// A directory is written with its write and search bits (3).
[[nodiscard]] bool may(const BotUser& user, const Ownership& file, std::uint32_t want);

// One of secrets.json, config.json, posts.json, outbox.json.
struct FileFinding {
  std::string file;
  FileState state = FileState::ok;
  std::optional<std::int64_t> count;  // feeds of config.json, records of posts.json, posts of outbox.json
  std::optional<std::string> report;  // the bot's stop report, for "error"
  std::optional<std::int64_t> owner;  // uid of the file, when it exists
  std::optional<std::string> mode;    // its permission bits in octal ("0600"), when it exists
  Access access = Access::ok;         // for the bot's user: read (posts.json: read and write)
  bool exposed = false;               // secrets.json: its group or others may read it

  static constexpr std::string_view record_name = "FileFinding";
  static constexpr auto fields =
      std::tuple{json::field("file", &FileFinding::file),     json::field("state", &FileFinding::state),
                 json::field("count", &FileFinding::count),   json::field("report", &FileFinding::report),
                 json::field("owner", &FileFinding::owner),   json::field("mode", &FileFinding::mode),
                 json::field("access", &FileFinding::access), json::field("exposed", &FileFinding::exposed)};
};

// The working directory: its owner is taken as the bot's user, who must be
// able to create and rename files in it (posts.json is saved that way).
struct WorkingDirectoryFinding {
  std::optional<std::int64_t> owner;  // unset when it could not be examined
  std::optional<std::string> mode;
  Access access = Access::ok;  // "unwritable" when the bot's user could not save posts.json

  static constexpr std::string_view record_name = "WorkingDirectoryFinding";
  static constexpr auto fields = std::tuple{json::field("owner", &WorkingDirectoryFinding::owner),
                                            json::field("mode", &WorkingDirectoryFinding::mode),
                                            json::field("access", &WorkingDirectoryFinding::access)};
};

struct LoginFinding {
  StepState state = StepState::skipped;
  std::string api;                    // the API the check speaks: "v3" or "v4"
  std::optional<std::string> user;    // the Lemmy user name, when secrets.json reads
  std::optional<std::string> report;  // the failure, or why it was skipped
  // With FEEDPOSTER_KEEP_TOKEN=ON: "kept" (token.json's token, no login sent),
  // "saved" (logged in, and token.json now holds the token for the bot) or
  // "not saved" (logged in as another user than the bot's: token.json is left
  // alone); token_note says why a token.json that is there was not used.
  std::optional<std::string> token;
  std::optional<std::string> token_note;

  static constexpr std::string_view record_name = "LoginFinding";
  static constexpr auto fields =
      std::tuple{json::field("state", &LoginFinding::state),
                 json::field("api", &LoginFinding::api),
                 json::field("user", &LoginFinding::user),
                 json::field("report", &LoginFinding::report),
                 json::field_omitted_when_unset("token", &LoginFinding::token),
                 json::field_omitted_when_unset("token_note", &LoginFinding::token_note)};
};

// How --service ran the check: as the unit's user, in its working directory,
// with its settings file.
struct ServiceFinding {
  std::string user;
  std::string directory;
  std::string settings_file;
  std::vector<std::string> notes;  // what was not done as the unit does it

  static constexpr std::string_view record_name = "ServiceFinding";
  static constexpr auto fields = std::tuple{json::field("user", &ServiceFinding::user),
                                            json::field("directory", &ServiceFinding::directory),
                                            json::field("settings_file", &ServiceFinding::settings_file),
                                            json::field("notes", &ServiceFinding::notes)};
};

struct DirectoryFinding {
  StepState state = StepState::skipped;
  std::string lookup;                 // how the build finds community ids: "list" or "name"
  std::optional<std::int64_t> count;  // entries loaded
  std::optional<std::string> report;  // the failure, or why it was skipped

  static constexpr std::string_view record_name = "DirectoryFinding";
  static constexpr auto fields = std::tuple{
      json::field("state", &DirectoryFinding::state), json::field("lookup", &DirectoryFinding::lookup),
      json::field("count", &DirectoryFinding::count), json::field("report", &DirectoryFinding::report)};
};

// One of the community names config.json may use.
struct CommunityFinding {
  std::string community;
  std::optional<std::int32_t> id;   // unset when the directory was not loaded
  std::vector<std::int64_t> feeds;  // the feeds (1-based) that post to it
  std::optional<std::string> note;  // what an id of 0 means

  static constexpr std::string_view record_name = "CommunityFinding";
  static constexpr auto fields = std::tuple{
      json::field("community", &CommunityFinding::community), json::field("id", &CommunityFinding::id),
      json::field("feeds", &CommunityFinding::feeds), json::field("note", &CommunityFinding::note)};
};

struct EntryFinding {
  std::string title;
  std::string url;  // as in the feed

  static constexpr std::string_view record_name = "EntryFinding";
  static constexpr auto fields =
      std::tuple{json::field("title", &EntryFinding::title), json::field("url", &EntryFinding::url)};
};

// The instance's languages, read when a feed or FEEDPOSTER_LANGUAGE names one.
struct LanguagesFinding {
  StepState state = StepState::skipped;
  std::optional<std::int64_t> count;  // languages the instance lists
  std::optional<std::string> report;  // the failure, or why it was skipped

  static constexpr std::string_view record_name = "LanguagesFinding";
  static constexpr auto fields = std::tuple{json::field("state", &LanguagesFinding::state),
                                            json::field("count", &LanguagesFinding::count),
                                            json::field("report", &LanguagesFinding::report)};
};

// The post a feed would make, shown when the feed or the settings give any of
// the post's own members (language, nsfw, body, title, filters, thumbnail).
struct PostFinding {
  std::string title;                // as sent, fitted
  std::optional<std::string> body;  // null: no body
  bool nsfw = false;
  std::optional<std::string> language;      // the code, when the feed or the settings name one
  std::optional<std::int32_t> language_id;  // null when the instance's languages were not read
  std::optional<std::string> thumbnail;     // custom_thumbnail

  static constexpr std::string_view record_name = "PostFinding";
  static constexpr auto fields = std::tuple{json::field("title", &PostFinding::title),
                                            json::field("body", &PostFinding::body),
                                            json::field("nsfw", &PostFinding::nsfw),
                                            json::field("language", &PostFinding::language),
                                            json::field("language_id", &PostFinding::language_id),
                                            json::field("thumbnail", &PostFinding::thumbnail)};
};

// A record of the post history during the simulated cycle.
struct RecordFinding {
  std::int64_t position = 0;               // 1-based, in posts.json order
  std::string title;                       // its title when the check met it
  std::optional<std::int64_t> written_by;  // the feed that wrote it earlier in this cycle
  bool appended = false;                   // not in posts.json yet: the check would add it

  static constexpr std::string_view record_name = "RecordFinding";
  static constexpr auto fields = std::tuple{json::field("position", &RecordFinding::position),
                                            json::field("title", &RecordFinding::title),
                                            json::field("written_by", &RecordFinding::written_by),
                                            json::field("appended", &RecordFinding::appended)};
};

// What the check finds of one feed of config.json (the driver's FeedFindings are
// what one feed check found; this is the row the check shows of it).
struct CheckedFeed {
  std::int64_t position = 0;  // 1-based, in config.json order
  std::string feed_url;       // secrets masked
  FeedState state = FeedState::post;
  std::optional<std::int32_t> status;   // of the feed's answer, when one came
  std::optional<std::string> charset;   // used to decode the body
  std::optional<std::string> format;    // FEEDPOSTER_FEED_FORMAT=any: what the document is; else left out
  std::optional<std::string> title;     // of the document
  std::optional<EntryFinding> newest;   // the first item
  std::optional<RecordFinding> record;  // posted: the record carrying the url; post: the one written
  std::optional<bool> history_known;    // false when posts.json did not read: decided against no records
  std::string community;                // the chapter community
  std::optional<std::int32_t> community_id;  // unset when the directory was not loaded
  std::optional<std::string> report;         // the bot's stop report, for "error"
  std::optional<std::string> hint;           // the warning before it, when there is one; else left out
  // Only for feeds with filters, or whose posts their members or the settings
  // shape: left out otherwise, so that the findings stay as they were.
  std::optional<std::int64_t> passed_over;  // entries that do not pass the filters
  std::optional<PostFinding> post;          // the (first) post the feed would make

  static constexpr std::string_view record_name = "CheckedFeed";
  static constexpr auto fields =
      std::tuple{json::field("position", &CheckedFeed::position),
                 json::field("feed_url", &CheckedFeed::feed_url),
                 json::field("state", &CheckedFeed::state),
                 json::field("status", &CheckedFeed::status),
                 json::field("charset", &CheckedFeed::charset),
                 json::field_omitted_when_unset("format", &CheckedFeed::format),
                 json::field("title", &CheckedFeed::title),
                 json::field("newest", &CheckedFeed::newest),
                 json::field("record", &CheckedFeed::record),
                 json::field("history_known", &CheckedFeed::history_known),
                 json::field("community", &CheckedFeed::community),
                 json::field("community_id", &CheckedFeed::community_id),
                 json::field("report", &CheckedFeed::report),
                 json::field_omitted_when_unset("hint", &CheckedFeed::hint),
                 json::field_omitted_when_unset("passed_over", &CheckedFeed::passed_over),
                 json::field_omitted_when_unset("post", &CheckedFeed::post)};
};

struct Findings {
  std::string instance;                   // the instance URL of the settings
  std::optional<ServiceFinding> service;  // --service only
  std::vector<SettingFinding> settings;   // every setting, in the bot's order
  // The environment's FEEDPOSTER_* variables that are no setting, as the
  // bot's warning lines name them; unset when there are none.
  std::optional<std::vector<std::string>> unknown_settings;
  std::vector<FileFinding> files;
  WorkingDirectoryFinding working_directory;
  std::optional<std::string> client_report;  // the instance URL or the client could not be set up
  LoginFinding login;
  DirectoryFinding directory;
  std::vector<CommunityFinding> communities;
  std::optional<LanguagesFinding> languages;  // only when a feed or the settings name a language
  std::vector<CheckedFeed> feeds;
  bool bot_would_start = false;
  std::vector<std::string> problems;  // each thing that would stop the bot or refuse a post
  std::int32_t exit_status = 0;       // 0: none; 1: some

  static constexpr std::string_view record_name = "Findings";
  static constexpr auto fields =
      std::tuple{json::field("instance", &Findings::instance),
                 json::field_omitted_when_unset("service", &Findings::service),
                 json::field("settings", &Findings::settings),
                 json::field_omitted_when_unset("unknown_settings", &Findings::unknown_settings),
                 json::field("files", &Findings::files),
                 json::field("working_directory", &Findings::working_directory),
                 json::field("client_report", &Findings::client_report),
                 json::field("login", &Findings::login),
                 json::field("directory", &Findings::directory),
                 json::field("communities", &Findings::communities),
                 json::field_omitted_when_unset("languages", &Findings::languages),
                 json::field("feeds", &Findings::feeds),
                 json::field("bot_would_start", &Findings::bot_would_start),
                 json::field("problems", &Findings::problems),
                 json::field("exit_status", &Findings::exit_status)};
};

struct Options {
  bool login = true;                          // false: --no-login
  std::optional<ServiceFinding> service;      // --service: how the check was run
  std::vector<std::string> unknown_settings;  // the warning lines of the environment's misspelt settings
};

// Runs the checks in the working directory. Sends no post and writes no file
// but token.json (FEEDPOSTER_KEEP_TOKEN=ON, logged in as the bot's user).
// The password and the token are masked in every finding, as the bot masks
// them in its reports.
[[nodiscard]] Findings collect(const Options& options, const Settings& settings);

// Masks the password and the token (console.h's keep_out_of_reports) in every
// text of `findings`.
void mask_secrets(Findings& findings);

// Fills `problems`, `bot_would_start` and `exit_status` from the rest.
void conclude(Findings& findings);

}  // namespace check
