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
enum class StepState : std::uint8_t { ok, error, skipped };          // the login, the community directory
enum class FeedState : std::uint8_t { post, posted, empty, error };  // empty: a feed without items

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
  static constexpr std::array<std::string_view, 4> names{"post", "posted", "empty", "error"};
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
  std::optional<std::string> user;    // the Lemmy user name, when secrets.json reads
  std::optional<std::string> report;  // the failure, or why it was skipped

  static constexpr std::string_view record_name = "LoginFinding";
  static constexpr auto fields =
      std::tuple{json::field("state", &LoginFinding::state), json::field("user", &LoginFinding::user),
                 json::field("report", &LoginFinding::report)};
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

struct FeedFinding {
  std::int64_t position = 0;  // 1-based, in config.json order
  std::string feed_url;       // secrets masked
  FeedState state = FeedState::post;
  std::optional<std::int32_t> status;        // of the feed's answer, when one came
  std::optional<std::string> charset;        // used to decode the body
  std::optional<std::string> title;          // of the document
  std::optional<EntryFinding> newest;        // the first item
  std::optional<RecordFinding> record;       // posted: the record carrying the url; post: the one written
  std::optional<bool> history_known;         // false when posts.json did not read: decided against no records
  std::string community;                     // the chapter community
  std::optional<std::int32_t> community_id;  // unset when the directory was not loaded
  std::optional<std::string> report;         // the bot's stop report, for "error"

  static constexpr std::string_view record_name = "FeedFinding";
  static constexpr auto fields = std::tuple{json::field("position", &FeedFinding::position),
                                            json::field("feed_url", &FeedFinding::feed_url),
                                            json::field("state", &FeedFinding::state),
                                            json::field("status", &FeedFinding::status),
                                            json::field("charset", &FeedFinding::charset),
                                            json::field("title", &FeedFinding::title),
                                            json::field("newest", &FeedFinding::newest),
                                            json::field("record", &FeedFinding::record),
                                            json::field("history_known", &FeedFinding::history_known),
                                            json::field("community", &FeedFinding::community),
                                            json::field("community_id", &FeedFinding::community_id),
                                            json::field("report", &FeedFinding::report)};
};

struct Findings {
  std::string instance;                  // the instance URL of the settings
  std::vector<SettingFinding> settings;  // every setting, in the bot's order
  std::vector<FileFinding> files;
  WorkingDirectoryFinding working_directory;
  std::optional<std::string> client_report;  // the instance URL or the client could not be set up
  LoginFinding login;
  DirectoryFinding directory;
  std::vector<CommunityFinding> communities;
  std::vector<FeedFinding> feeds;
  bool bot_would_start = false;
  std::vector<std::string> problems;  // each thing that would stop the bot or refuse a post
  std::int32_t exit_status = 0;       // 0: none; 1: some

  static constexpr std::string_view record_name = "Findings";
  static constexpr auto fields = std::tuple{json::field("instance", &Findings::instance),
                                            json::field("settings", &Findings::settings),
                                            json::field("files", &Findings::files),
                                            json::field("working_directory", &Findings::working_directory),
                                            json::field("client_report", &Findings::client_report),
                                            json::field("login", &Findings::login),
                                            json::field("directory", &Findings::directory),
                                            json::field("communities", &Findings::communities),
                                            json::field("feeds", &Findings::feeds),
                                            json::field("bot_would_start", &Findings::bot_would_start),
                                            json::field("problems", &Findings::problems),
                                            json::field("exit_status", &Findings::exit_status)};
};

struct Options {
  bool login = true;  // false: --no-login
};

// Runs the checks in the working directory. Sends no post and writes no file.
[[nodiscard]] Findings collect(const Options& options, const Settings& settings);

// Fills `problems`, `bot_would_start` and `exit_status` from the rest.
void conclude(Findings& findings);

}  // namespace check
