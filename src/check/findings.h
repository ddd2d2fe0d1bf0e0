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

// One of secrets.json, config.json, posts.json.
struct FileFinding {
  std::string file;
  std::string state;                  // "ok", "error", or "missing" (posts.json: would be created)
  std::optional<std::int64_t> count;  // feeds of config.json, records of posts.json
  std::optional<std::string> report;  // the bot's stop report, for "error"

  static constexpr std::string_view record_name = "FileFinding";
  static constexpr auto fields =
      std::tuple{json::field("file", &FileFinding::file), json::field("state", &FileFinding::state),
                 json::field("count", &FileFinding::count), json::field("report", &FileFinding::report)};
};

struct LoginFinding {
  std::string state;                  // "ok", "error", "skipped"
  std::optional<std::string> user;    // the Lemmy user name, when secrets.json reads
  std::optional<std::string> report;  // the failure, or why it was skipped

  static constexpr std::string_view record_name = "LoginFinding";
  static constexpr auto fields =
      std::tuple{json::field("state", &LoginFinding::state), json::field("user", &LoginFinding::user),
                 json::field("report", &LoginFinding::report)};
};

struct DirectoryFinding {
  std::string state;                  // "ok", "error", "skipped"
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

// A record of the previous-post store during the simulated cycle.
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
  std::int64_t position = 0;                 // 1-based, in config.json order
  std::string feed_url;                      // secrets masked
  std::string state;                         // "post", "posted", "empty" (no items), "error"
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
