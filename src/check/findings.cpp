/*
 * Rehearses the bot's start and one cycle of feed checks without sending a post, and gathers the
 * outcome in a Findings report. collect drives it: the files are read first, then come the HTTP
 * client, the login with the community directory, the languages and the feeds. A step that fails
 * records its error and the later steps still run with what is left, so a missing result travels
 * on as a null pointer or an empty optional. The feeds are judged in turn against one in-memory
 * history and one set of claims, so their order matters. conclude then derives the problems and
 * the exit status, and masking comes last. The login step can leave a saved token behind.
 */
#include "check/findings.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "config/config.h"
#include "config/outbox.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "driver/bot.h"
#include "driver/console.h"
#include "driver/feed_check.h"
#include "driver/instance.h"
#include "driver/token_file.h"
#include "lemmy/client.h"

namespace check {

namespace {

// Attached to a community only when a directory was fetched and its lookup gave 0; without a
// directory the id stays unset and no note is made.
constexpr std::string_view zero_id_note =
    "no community of this name in the directory: the post would carry community id 0 and the instance would "
    "refuse it";

// Knows only success and failure. The caller adds the count, or changes the state to missing, on
// the entry it has just pushed.
template <class T>
FileFinding file_finding(const std::string& file, const std::expected<T, std::string>& loaded) {
  FileFinding finding;
  finding.file = file;
  finding.state = loaded ? FileState::ok : FileState::error;
  if (!loaded) finding.report = loaded.error();
  return finding;
}

// The mask leaves at most four octal digits, so the text and its terminator fit in the eight
// bytes: a st_mode of 0100644 becomes 0644 and prints as "0644".
std::string octal_mode(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Follows symbolic links, as stat does, so the target's owner and mode are what count. Empty when
// stat fails, whether the file is absent or its path cannot be searched. The file type bits are
// dropped from the mode.
std::optional<Ownership> ownership(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return Ownership{st.st_uid, st.st_gid, static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// The owner of the working directory, with the groups the user database
// gives it (none when it has no entry there: only its owner and other bits count).
BotUser bot_user(const Ownership& directory) {
  BotUser user{directory.uid, {}};
  if (const passwd* entry = ::getpwuid(directory.uid)) {
    // getgrouplist takes the capacity in count and, when the list does not fit, returns a negative
    // value and leaves the needed number there. A user in 70 groups fails the first call with 64
    // slots, and the second runs with 70.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) count = 0;
    }
    // Cuts the list to the groups really filled in; the unused slots hold 0 and would otherwise
    // make the user look like a member of group 0.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    user.groups.assign(groups.begin(), groups.end());
    // When both calls failed, the primary group from the user database still counts.
    if (user.groups.empty()) user.groups.push_back(entry->pw_gid);
  }
  return user;
}

// The modes of the working directory and of the files, judged for the bot's
// user. The bot reads secrets.json and config.json, reads and rewrites
// posts.json and outbox.json, and creates and renames their .tmp files in
// the directory.
void judge_access(Findings& findings) {
  // Without the directory's owner there is no user to judge for, so the access, owner and mode
  // fields are left as they were.
  const auto directory = ownership(".");
  if (!directory) return;
  const BotUser user = bot_user(*directory);
  findings.working_directory.owner = directory->uid;
  findings.working_directory.mode = octal_mode(directory->mode);
  // 3 is write plus search, both needed to create and rename entries in a directory. An owner with
  // mode 0555 has bits 5, and 5 & 3 is 1, so the directory is reported as unwritable.
  if (!may(user, *directory, 3)) findings.working_directory.access = Access::unwritable;
  for (FileFinding& file : findings.files) {
    const auto found = ownership(file.file.c_str());
    // A file that is not there has no mode to judge; its absence is already told by its state.
    if (!found) continue;
    file.owner = found->uid;
    file.mode = octal_mode(found->mode);
    const bool history = file.file == "posts.json" || file.file == "outbox.json";
    // Reading is tested first, so a file that can be neither read nor written is reported as
    // unreadable. Only the two files the bot rewrites are tested for writing.
    if (!may(user, *found, 4))
      file.access = Access::unreadable;
    else if (history && !may(user, *found, 2))
      file.access = Access::unwritable;
    // True when the group or others may read the file, whoever the bot's user is: 0640 & 044 is
    // 040 and counts as exposed, 0600 & 044 is 0 and does not.
    if (file.file == "secrets.json") file.exposed = (found->mode & 044) != 0;
  }
}

// The records of the post history during the simulated cycle, with the feed that
// wrote each one in it.
struct History {
  std::vector<PrevPost> records;
  // Runs parallel to records and must be resized whenever a record is appended. An empty element
  // means that no feed has written the record in this simulated cycle.
  std::vector<std::optional<std::int64_t>> written_by;
  // The number of records before the first feed check; an index at or past it belongs to a record
  // added during the cycle.
  std::size_t from_file = 0;

  // Reports positions counted from 1. With three records from the file, index 3 is given as record
  // 4 and flagged as added. The index must be valid for both vectors.
  RecordFinding at(std::size_t index) const {
    return RecordFinding{static_cast<std::int64_t>(index) + 1, records[index].title, written_by[index],
                         index >= from_file};
  }
};

// The first post the feed would send, as the bot's feed step composed it.
PostFinding post_finding(const lemmy::CreatePost& post, const FeedSetting& feed, const Settings& settings,
                         const FeedLanguage* language) {
  PostFinding finding;
  finding.title = post.name;
  finding.body = post.body;
  finding.nsfw = post.nsfw.value_or(false);
  if (const auto code = language_code(feed, settings)) finding.language = std::string(*code);
  // With a language configured but not resolved to an id, the post was composed with the default
  // id, which would mislead in the report. The id is therefore given only when no language is
  // configured or when it was resolved.
  if (!finding.language || language) finding.language_id = post.language_id;
  if (post.custom_thumbnail) finding.thumbnail = std::string(post.custom_thumbnail->href());
  return finding;
}

// The token the bot would start with, as it gets it: token.json's when the
// settings keep it and it holds one for this instance and account, else a
// login's, which is kept for the bot when the check runs as the bot's user
// (the owner of the working directory).
std::expected<std::string, lemmy::LoginFailure> start_token(Instance& instance, const Secrets& secrets,
                                                            LoginFinding& finding) {
  const Settings& settings = *instance.settings;
  struct stat directory {};
  // Remembered because both the reading and the saving of the token depend on it. If the directory
  // cannot be examined, a kept token is judged for the current effective user and a new one is not
  // saved.
  const bool examined = ::stat(".", &directory) == 0;
  if (settings.keep_token) {
    // Judged for the bot's user, the owner of the working directory.
    auto kept = read_kept_token(settings.instance_url, secrets.lemmy.username,
                                examined ? directory.st_uid : ::geteuid());
    // Copied before the token is looked at, so a warning is reported whether or not a kept token
    // is then used.
    finding.token_note = kept.warning;
    if (kept.jwt) {
      keep_out_of_reports(*kept.jwt);
      finding.token = "kept";
      return std::move(*kept.jwt);
    }
  }
  auto token = instance.lemmy.login(account_of(secrets));
  if (!token) return token;
  // Registered before anything else is done with the token, so that the final masking knows it.
  keep_out_of_reports(*token);
  if (!settings.keep_token) return token;
  // A token is written only when the check runs as the owner of the working directory. Otherwise
  // the login still serves this run and the finding says that it was not saved.
  if (!examined || directory.st_uid != ::geteuid()) {
    finding.token = "not saved";
    return token;
  }
  // A failed save does not fail the login: the token is still returned, and the problem takes the
  // place of an earlier warning in the note.
  if (auto problem = write_kept_token(settings.instance_url, secrets.lemmy.username, *token)) {
    finding.token = "not saved";
    finding.token_note = *problem;
  } else {
    finding.token = "saved";
  }
  return token;
}

// Every text of the findings with the secrets kept out of reports masked.
void mask(std::string& text) { text = without_secrets(std::move(text)); }
// Declared ahead of its definition because the optional and vector overloads call it for the
// records they hold.
template <class T>
void mask(T& value);
template <class T>
void mask(std::optional<T>& value) {
  if (value) mask(*value);
}
template <class T>
void mask(std::vector<T>& values) {
  for (auto& value : values) mask(value);
}
// Walks a record's fields and calls the overload that fits each one, down to the strings. For a
// type that is not a json::Record, such as a number, the body compiles to nothing. A new finding
// type must therefore satisfy json::Record for its texts to be reached.
template <class T>
void mask(T& value) {
  if constexpr (json::Record<T>)
    json::for_each_field<T>([&](auto, const auto& field) {
      mask(value.*(field.member));
      return true;
    });
}

// The four files as the bot reads them at start.
struct Files {
  // Each member keeps its reader's own result, value or error, so one unusable file does not hide
  // the others from the later steps.
  decltype(read_secrets_file()) secrets;
  decltype(read_config_file({})) config;
  decltype(read_post_history_file()) stored;
  decltype(read_outbox_file()) outbox;
};

// The files, in the bot's order; each is reported whatever the others hold.
Files collect_files(Findings& findings, const Settings& settings) {
  // A braced list is evaluated from left to right, so this is also the order in which the files
  // are read.
  Files files{read_secrets_file(), read_config_file(settings.communities), read_post_history_file(),
              read_outbox_file()};
  const auto& secrets = files.secrets;
  const auto& config = files.config;
  auto& stored = files.stored;
  const auto& outbox = files.outbox;
  findings.files.push_back(file_finding("secrets.json", secrets));
  findings.files.push_back(file_finding("config.json", config));
  // back() is the entry pushed just before, here and below, so a count or state must be set before
  // the next file's entry is pushed.
  if (config) findings.files.back().count = static_cast<std::int64_t>(config->feeds.size());
  findings.files.push_back(file_finding("posts.json", stored));
  if (stored) {
    if (stored->exists)
      findings.files.back().count = static_cast<std::int64_t>(stored->post_history.size());
    else
      findings.files.back().state = FileState::missing;
  }
  findings.files.push_back(file_finding("outbox.json", outbox));
  if (outbox) {
    if (outbox->exists)
      findings.files.back().count = static_cast<std::int64_t>(outbox->outbox.entries.size());
    else
      findings.files.back().state = FileState::missing;
    // A save of the two cut short: the bot takes the outbox's history.
    if (stored && outbox->outbox.post_history) stored->post_history = *outbox->outbox.post_history;
    // Posts waiting their turn hold their records back in posts.json; the
    // bot holds them written.
    if (stored) {
      // Works on the history that the outbox may just have replaced, so the order of these two
      // steps matters. On failure the history stays as it was for the feed checks, and the error
      // goes to outbox.json, still the last entry.
      auto held = history_from_saved(stored->post_history, outbox->outbox.entries);
      if (held) {
        stored->post_history = std::move(*held);
      } else {
        findings.files.back().state = FileState::error;
        findings.files.back().report = held.error();
      }
    }
  }
  // Has to follow the four pushes, because it goes through the entries already in findings.files.
  judge_access(findings);
  return files;
}

// What the login and the community directory gave: the token and the directory.
struct Session {
  // Set only when both the login and the request for the communities succeeded; the token can be
  // there without it.
  std::optional<lemmy::CommunityDirectory> directory;
  std::optional<std::string> token;
};

// Tries the conditions for a login in a fixed order and reports the first that rules it out, so
// --no-login hides a problem with the secrets or the client. The directory is requested only after
// a login that succeeded.
Session collect_login(Findings& findings, const Options& options, Instance* instance,
                      const decltype(read_secrets_file())& secrets) {
  http::Client* client = instance ? &instance->lemmy.http() : nullptr;
  // Login and the community directory.
  findings.login.state = StepState::skipped;
  // Both steps start as skipped and change only when they are really tried; the test at the end
  // relies on this to tell a skipped directory from a failed one.
  findings.directory.state = StepState::skipped;
  if (secrets) {
    findings.login.user = secrets->lemmy.username;
    keep_out_of_reports(secrets->lemmy.password);
  }
  Session session;
  auto& directory = session.directory;
  auto& token = session.token;
  if (!options.login) {
    findings.login.report = "--no-login";
  } else if (!secrets) {
    findings.login.report = "secrets.json could not be used";
  } else if (!client) {
    findings.login.report = "no HTTP client";
  } else if (auto login = start_token(*instance, *secrets, findings.login); !login) {
    // What the bot shows: the console line of a refused login, then its stop message.
    findings.login.state = StepState::error;
    const lemmy::LoginFailure& failure = login.error();
    // A login refused with a status yields the refusal line, the hint if there is one, the error
    // code line and then the message. Other failures yield the message alone.
    const auto hint = lemmy::refused_login_hint(failure);
    findings.login.report = (failure.refused_status ? instance->lemmy.refused_login_line(failure) + "\n" +
                                                          (hint ? *hint + "\n" : "") +
                                                          lemmy::error_code_line(*failure.refused_status)
                                                    : "") +
                            failure.message;
  } else {
    findings.login.state = StepState::ok;
    // Stays in the session even if the directory request below fails, since the language step
    // needs only the token.
    token = std::move(*login);
    if (auto entries = instance->lemmy.communities(*token); !entries) {
      findings.directory.state = StepState::error;
      findings.directory.report = entries.error().message;
    } else {
      findings.directory.state = StepState::ok;
      findings.directory.count = static_cast<std::int64_t>(entries->size());
      directory.emplace(std::move(*entries));
    }
  }
  // A directory that was never requested takes over the login's reason: with --no-login both
  // reports read "--no-login", while after a failed login the directory only points to that
  // failure.
  if (findings.directory.state == StepState::skipped)
    findings.directory.report =
        findings.login.state == StepState::error ? "the login failed" : findings.login.report;

  return session;
}

void collect_communities(Findings& findings, const Settings& settings,
                         const std::optional<lemmy::CommunityDirectory>& directory) {
  for (const std::string& community_name : settings.communities) {
    CommunityFinding community{community_name, std::nullopt, {}, std::nullopt};
    if (directory) community.id = directory->lookup(community_name);
    // An empty optional does not compare equal to 0, so an id that was never looked up gets no
    // note.
    if (community.id == 0) community.note = std::string(zero_id_note);
    findings.communities.push_back(std::move(community));
  }
}

// Gives one element for each configured feed, in file order, but only when the site's language
// list was fetched. An empty result means either that no language is named or that the list could
// not be had; findings.languages tells the two apart.
std::optional<std::vector<FeedLanguage>> collect_languages(Findings& findings, const Settings& settings,
                                                           const Files& files, Instance* instance,
                                                           const std::optional<std::string>& token) {
  const auto& config = files.config;
  std::optional<std::vector<FeedLanguage>> languages;
  if (config && names_languages(*config, settings)) {
    LanguagesFinding& found = findings.languages.emplace();
    if (!token) {
      // Reading the login's report is valid here: without a token the login either failed or was
      // skipped, and each way of skipping it sets a report.
      found.report = findings.login.state == StepState::error ? "the login failed" : *findings.login.report;
    } else if (auto site = instance->lemmy.site(*token); !site) {
      found.state = StepState::error;
      found.report = site.error();
    } else {
      found.state = StepState::ok;
      found.count = static_cast<std::int64_t>(site->all_languages.size());
      languages = feed_languages(*config, settings, site->all_languages);
    }
  }

  return languages;
}

void collect_feeds(Findings& findings, const Settings& settings, const Files& files, Instance* instance,
                   const std::optional<lemmy::CommunityDirectory>& directory,
                   const std::optional<std::vector<FeedLanguage>>& languages) {
  const auto& config = files.config;
  const auto& stored = files.stored;
  http::Client* client = instance ? &instance->lemmy.http() : nullptr;
  // One cycle of feed checks, in file order, against the post history in memory.
  if (config) {
    History history;
    // If posts.json could not be used, the feeds are still checked against an empty history, and
    // each finding is marked as having no known history.
    if (stored) history.records = stored->post_history;
    history.written_by.resize(history.records.size());
    history.from_file = history.records.size();
    CycleClaims claims;
    std::int64_t position = 0;
    for (const FeedSetting& feed : config->feeds) {
      CheckedFeed finding;
      finding.position = ++position;
      finding.feed_url = lemmy::redacted(feed.feed_url);
      finding.community = feed.communities.chapter.name;
      if (!stored) finding.history_known = false;
      if (directory) finding.community_id = directory->lookup(finding.community);
      for (auto& community : findings.communities)
        if (community.community == finding.community) community.feeds.push_back(position);
      if (!client) {
        finding.state = FeedState::error;
        // The client is null only when connect failed, and in that case collect has set
        // client_report.
        finding.report = *findings.client_report;
        findings.feeds.push_back(std::move(finding));
        continue;
      }
      // The languages run parallel to the configured feeds while positions count from 1, so feed 3
      // uses element 2.
      const FeedLanguage* language = languages ? &(*languages)[finding.position - 1] : nullptr;
      if (language && language->problem) {
        // What the bot does: stops at start, or skips the feed every cycle.
        finding.state = FeedState::error;
        finding.report = settings.feed_failure == FeedFailurePolicy::stop
                             ? language_stop_message(finding.position - 1, feed, *language->problem)
                             : "Feed " + finding.feed_url + " was skipped: " + *language->problem;
        findings.feeds.push_back(std::move(finding));
        continue;
      }
      auto found = inspect_feed(*client, feed, history.records, claims, settings);
      if (!found) {
        finding.state = FeedState::error;
        finding.report = found.error().message;
        finding.status = found.error().status;
        if (!found.error().hint.empty()) finding.hint = found.error().hint;
      } else {
        finding.status = found->status;
        finding.charset = found->charset;
        if (!found->format.empty()) finding.format = found->format;
        finding.title = found->document.title;
        // One flag per entry, false for an entry the feed's filter turned away: flags of false,
        // true, false give a count of 2. With no flags the count stays unset.
        if (!found->passed.empty())
          finding.passed_over = std::count(found->passed.begin(), found->passed.end(), false);
        // No plan means there was no entry to post. Flags show that there were entries and that
        // none got through; without flags the feed was empty.
        if (!found->plan) {
          finding.state = found->passed.empty() ? FeedState::empty : FeedState::filtered;
        } else {
          const FeedEntry& newest = found->document.items[found->newest];
          finding.newest = EntryFinding{newest.title, newest.url};
          // The bot's feed step, with no community and no token: nothing is sent.
          std::vector<QueuedPost> queue;
          if (found->plan->already_posted) {
            finding.state = FeedState::posted;
            finding.record = history.at(*found->plan->matched);
          }
          // Runs for an entry already posted too. It works on the shared records and claims, so
          // the feeds that follow are judged against what this one left there. The queue is local
          // and is dropped after the finding is made.
          const auto index =
              take_findings(*found, feed, static_cast<std::size_t>(finding.position - 1), 0, "", settings,
                            language ? language->id : default_language_id, history.records, claims, queue);
          if (!found->plan->already_posted) {
            finding.state = FeedState::post;
            // The step may have appended a record. With three records before and a fourth added,
            // index 3 would lie outside written_by without this.
            history.written_by.resize(history.records.size());
            // Taken before the next line marks this feed as the writer, so the finding names the
            // earlier feed of the cycle that wrote the record, if there was one.
            finding.record = history.at(*index);
            history.written_by[*index] = finding.position;
            if (shapes_posts(feed, settings))
              finding.post = post_finding(queue.front().post, feed, settings, language);
          }
        }
      }
      findings.feeds.push_back(std::move(finding));
    }
  }
}

}  // namespace

void mask_secrets(Findings& findings) { mask(findings); }

// Picks one permission class, as the system does: the owner's bits, else the group's, else the
// others'. The classes do not add up: for a group member who is not the owner, mode 0604 gives
// bits 0, so reading is refused although others may read. The wanted bits must all be present, and
// uid 0 passes without a look at the mode.
bool may(const BotUser& user, const Ownership& file, std::uint32_t want) {
  if (user.uid == 0) return true;
  std::uint32_t bits = file.mode & 07;
  if (user.uid == file.uid)
    bits = (file.mode >> 6) & 07;
  else if (std::find(user.groups.begin(), user.groups.end(), file.gid) != user.groups.end())
    bits = (file.mode >> 3) & 07;
  return (bits & want) == want;
}

Findings collect(const Options& options, const Settings& settings) {
  Findings findings;
  findings.instance = settings.instance_url;
  findings.service = options.service;
  if (!options.unknown_settings.empty()) findings.unknown_settings = options.unknown_settings;
  for (const auto& [name, value] : describe(settings))
    findings.settings.push_back({std::string(name), value});
  // Indexed by the enumerator's numeric value, so the names must stand in the order of the
  // enumerators.
  findings.directory.lookup = std::string(
      json::EnumNames<CommunityLookup>::names[static_cast<std::size_t>(settings.community_lookup)]);
  findings.login.api = std::string(json::enum_name(settings.lemmy_api));

  const Files files = collect_files(findings, settings);
  // The client, as the bot builds it.
  auto instance = connect(settings);
  if (!instance) findings.client_report = instance.error();
  // Points into the local instance, which must stay in place until the last step that uses the
  // client is done. Null makes those steps report the missing client or skip their work.
  Instance* connected = instance ? &*instance : nullptr;
  const Session session = collect_login(findings, options, connected, files.secrets);
  collect_communities(findings, settings, session.directory);
  const auto languages = collect_languages(findings, settings, files, connected, session.token);
  collect_feeds(findings, settings, files, connected, session.directory, languages);

  // Comes before the masking, so that the problem texts it builds from the findings are masked as
  // well.
  conclude(findings);
  mask_secrets(findings);
  return findings;
}

// Works only from what the findings already hold and clears the old problems first, so a second
// call gives the same result. The problems that prevent a start must be collected before the
// others.
void conclude(Findings& findings) {
  findings.problems.clear();
  auto& problems = findings.problems;
  const std::string bot_user =
      "the bot's user (uid " +
      (findings.working_directory.owner ? std::to_string(*findings.working_directory.owner)
                                        : std::string("?")) +
      ")";
  for (const auto& file : findings.files) {
    if (file.state == FileState::error) problems.push_back(file.file + ": the bot would stop at start");
    if (file.access == Access::unreadable)
      problems.push_back(file.file + ": " + bot_user + " could not read it, the bot would stop at start");
  }
  if (findings.client_report) problems.emplace_back("HTTP client: the bot would stop at start");
  if (findings.login.state == StepState::error) problems.emplace_back("login: the bot would stop at start");
  if (findings.directory.state == StepState::error)
    problems.emplace_back("community directory: the bot would stop at start");
  if (findings.languages && findings.languages->state == StepState::error)
    problems.emplace_back("languages: the bot would stop at start");
  // Taken at this point on purpose: the problems added below arise once the bot is running. An
  // unwritable posts.json alone leaves this true while the exit status becomes 1.
  const bool starts = problems.empty();
  // The post history is saved after the first cycle's feed checks: the bot starts, then stops there.
  for (const auto& file : findings.files)
    if (file.access == Access::unwritable)
      problems.push_back(file.file + ": " + bot_user +
                         " could not write it, the bot would stop at its first save");
  if (findings.working_directory.access == Access::unwritable)
    problems.push_back("working directory: " + bot_user +
                       " could not write in it, the bot would stop at its first save");
  for (const auto& community : findings.communities)
    if (community.id == 0 && !community.feeds.empty())
      problems.push_back(community.community + ": id 0, posts to it would be refused");
  for (const auto& feed : findings.feeds) {
    if (feed.state == FeedState::error)
      problems.push_back("feed " + std::to_string(feed.position) + ": the feed check would stop the bot");
    else if (feed.state == FeedState::post && feed.community_id == 0)
      problems.push_back("feed " + std::to_string(feed.position) +
                         ": its post would be refused (community id 0)");
  }
  findings.bot_would_start = starts;
  findings.exit_status = problems.empty() ? 0 : 1;
}

}  // namespace check
