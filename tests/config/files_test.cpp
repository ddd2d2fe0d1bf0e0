// The three files in a scratch working directory: reading, the failure
// reports whole, and the saving of posts.json.
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/load.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "config/text_file.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh directory of its own.
class InScratchDir : public testing::Test {
 protected:
  // The functions under test open secrets.json, config.json and posts.json by relative name, so
  // the working directory decides which files they see. It belongs to the whole process, hence the
  // old one is stored before the change.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process no longer stands in the scratch directory by
  // then.
  void TearDown() override { fs::current_path(previous_); }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the caller reads it. An existing file is truncated, and binary mode keeps the bytes as
  // given.
  static void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string get(const std::string& name) { return test_support::slurp(name); }
  // Lists one level only, with directories and links under their own names. The iterator gives no
  // particular order, so the names are sorted to compare with a fixed list.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir dir_;
  fs::path previous_;
};

// The report of a failed read, or "" when the read succeeded.
template <class T>
std::string report_of(const std::expected<T, std::string>& result) {
  return result ? "" : result.error();
}

// posts.json as the bot loads it: a missing file is created empty.
std::vector<PrevPost> load_posts() {
  // The checks here are the non-fatal kind because a fatal one cannot be used in a function that
  // returns a value. A failed read is therefore recorded and the test goes on with an empty list.
  auto file = read_post_history_file();
  EXPECT_TRUE(file) << file.error();
  if (!file) return {};
  // An absent file is a successful read with exists unset, which keeps it apart from a file that
  // is there but empty.
  if (!file->exists) {
    EXPECT_TRUE(create_post_history_file());
  }
  return file->post_history;
}

void save_posts(const std::vector<PrevPost>& posts) {
  auto written = write_post_history_file(posts);
  EXPECT_TRUE(written) << written.error();
}

// The expected texts hold the Linux error numbers and messages: 2 is ENOENT, and 21 below is
// EISDIR.
const std::string not_found =
    "Os {\n    code: 2,\n    kind: NotFound,\n    message: \"No such file or directory\",\n}";
const std::string is_a_directory =
    "Os {\n    code: 21,\n    kind: IsADirectory,\n    message: \"Is a directory\",\n}";

constexpr const char* secrets_text =
    R"({"lemmy":{"username":"bot","password":"pw"},"reddit":{"app_id":"i","app_secret":"s","refresh_token":"t","redirect_uri":"u"}})";

using Files = InScratchDir;

// The same error has two renderings: the multi-line description that ends up in the load reports,
// and a short line with the number.
TEST_F(Files, ReadFailuresCarryTheSystemError) {
  auto missing = read_text_file("absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), not_found);
  EXPECT_EQ(missing.error().one_line(), "No such file or directory (os error 2)");
  fs::create_directory("dir.json");
  auto dir = read_text_file("dir.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().description(), is_a_directory);
}

// Each bad sequence stands inside an otherwise valid JSON string, so only the encoding can be the
// reason for the failure. The check belongs to reading and comes before any parsing.
TEST_F(Files, BytesThatAreNotUtf8AreAReadFailure) {
  const char* const bad[] = {
      "\xC0\x80",          // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // cut short
      "\x80",              // lone continuation byte
      "\xFF",
  };
  for (const char* bytes : bad) {
    put("f.json", std::string("{\"a\":\"") + bytes + "\"}");
    auto text = read_text_file("f.json");
    ASSERT_FALSE(text) << bytes;
    EXPECT_EQ(text.error().description(),
              "Error {\n    kind: InvalidData,\n    message: \"stream did not contain valid UTF-8\",\n}");
  }
  // Characters of one to four bytes, up to F4 8F BF BF, which is U+10FFFF, the last code point;
  // the rejected F4 90 80 80 is the one right after it. The leading byte order mark is valid
  // UTF-8, so reading lets it through and leaves it to the parser to refuse.
  put("f.json", "\xEF\xBB\xBF \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF 12345678");
  EXPECT_TRUE(read_text_file("f.json"));
}

TEST_F(Files, SecretsLoadStopsOnAMissingFile) {
  EXPECT_EQ(report_of(read_secrets_file()), "ERROR: secrets.json could not be read:\n\n" + not_found);
}

// The number 7 is byte 39 of the text. The missing reddit record is not what gets reported,
// because the wrong type is met first.
TEST_F(Files, SecretsLoadStopsOnAParseFailure) {
  put("secrets.json", R"({"lemmy":{"username":"bot","password":7}})");
  EXPECT_EQ(report_of(read_secrets_file()),
            "ERROR: secrets.json could not be parsed:\n\n"
            "Error(\"invalid type: integer `7`, expected a string\", line: 1, column: 39)");
}

TEST_F(Files, SecretsLoadReadsTheRecord) {
  put("secrets.json", secrets_text);
  Secrets s = read_secrets_file().value();
  EXPECT_EQ(s.lemmy.username, "bot");
  EXPECT_EQ(s.lemmy.password, "pw");
  EXPECT_EQ(s.reddit.redirect_uri, "u");
  EXPECT_FALSE(s.lemmy.totp_secret);
}

// The secret of two-factor login, read from the object form only: the key is
// the bytes of its base32 text (here Lemmy's hex secret), and a text that is
// no base32 is a parse failure that does not show it.
TEST_F(Files, SecretsTotpSecretIsBase32OfTheKey) {
  const std::string reddit =
      R"("reddit":{"app_id":"i","app_secret":"s","refresh_token":"t","redirect_uri":"u"}})";
  put("secrets.json",
      R"({"lemmy":{"username":"bot","password":"pw","totp_secret":"GEZDGNBVGY3TQOJQMFRGGZDFMY"},)" + reddit);
  auto read = read_secrets_file();
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->lemmy.totp_secret);
  EXPECT_EQ(read->lemmy.totp_secret->key, "1234567890abcdef");
  EXPECT_EQ(read->lemmy.totp_secret->text, "GEZDGNBVGY3TQOJQMFRGGZDFMY");

  const struct {
    std::string lemmy;
    std::string report;
  } cases[] = {
      {R"({"username":"bot","password":"pw","totp_secret":null})", ""},
      {R"(["bot","pw"])", ""},
      {R"({"username":"bot","password":"pw","totp_secret":"GEZDGNBV GY3TQOJQ"})",
       "Error(\"invalid value: totp_secret is not base32: character 9 is not a base32 digit (A to Z, 2 to "
       "7); "
       "expected the secret= of the otpauth URL that Lemmy showed\", line: 1, column: 76)"},
      {R"({"username":"bot","password":"pw","totp_secret":"GEZDGNBVGY3"})",
       "Error(\"invalid value: totp_secret is not base32: its 11 digits cannot stand for whole bytes (is it "
       "cut short?); expected the secret= of the otpauth URL that Lemmy showed\", line: 1, column: 70)"},
      {R"({"username":"bot","password":"pw","totp_secret":""})",
       "Error(\"invalid value: totp_secret is not base32: it is empty; expected the secret= of the otpauth "
       "URL that Lemmy showed\", line: 1, column: 59)"},
      {R"({"username":"bot","password":"pw","totp_secret":123456})",
       "Error(\"invalid type: integer `123456`, expected a string\", line: 1, column: 63)"},
      {R"(["bot","pw","GEZDGNBV"])", "Error(\"trailing characters\", line: 1, column: 22)"},
  };
  for (const auto& c : cases) {
    put("secrets.json", R"({"lemmy":)" + c.lemmy + "," + reddit);
    auto secrets = read_secrets_file();
    EXPECT_EQ(secrets ? "" : secrets.error(),
              c.report.empty() ? "" : "ERROR: secrets.json could not be parsed:\n\n" + c.report)
        << c.lemmy;
    if (secrets) {
      EXPECT_FALSE(secrets->lemmy.totp_secret) << c.lemmy;
    }
  }
}

// The byte order mark passes as text but is no start of a JSON value, so the parser stops at
// column 1. In the second text the missing field is noticed at the closing brace, byte 12.
TEST_F(Files, ConfigLoadStopsWithTheWholeReport) {
  put("config.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(report_of(read_config_file()),
            "ERROR: config.json could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)");
  put("config.json", "{\"feeds\":[]}");
  EXPECT_EQ(report_of(read_config_file()),
            "ERROR: config.json could not be parsed:\n\n"
            "Error(\"missing field `reddit_config`\", line: 1, column: 12)");
}

// The first feed is positional and its communities an object; the second is an object with
// communities as a pair in the order chapter, volume. A community is either a plain string or an
// object with the name as its one key and null as value. Empty strings for the URL and the flair
// are accepted.
TEST_F(Files, ConfigLoadReadsBothFormsOfCommunities) {
  put("config.json", R"({"reddit_config":["ua","sub"],"feeds":[
      ["https://a.example/feed.json", {"chapter":{"qivmanga":null},"volume":"qivanime"}, [true,"f"]],
      {"feed_url":"","communities":["qivwebnovel","qivprepub"],"reddit":{"enabled":false,"flair":""}}]})");
  Config c = read_config_file().value();
  ASSERT_EQ(c.feeds.size(), 2u);
  EXPECT_EQ(c.reddit_config.subreddit, "sub");
  EXPECT_EQ(c.feeds[0].communities.chapter.name, "qivmanga");
  EXPECT_EQ(c.feeds[0].communities.volume.name, "qivanime");
  EXPECT_EQ(c.feeds[1].communities.chapter.name, "qivwebnovel");
  EXPECT_TRUE(c.feeds[0].reddit.enabled);
}

// The configuration of examples/rss reads with the default names.
TEST(ExampleConfig, RssFeedReads) {
  const auto text =
      test_support::slurp(test_support::data_dir() / ".." / ".." / "examples" / "rss" / "config.json");
  auto config = parse_config(text, default_community_names());
  ASSERT_TRUE(config) << config.error().report();
  ASSERT_EQ(config->feeds.size(), 1u);
  EXPECT_EQ(config->feeds[0].feed_url, "https://publisher.example/series/releases.rss");
}

// The community names a configuration may use are the ones it is read with;
// any other is an unknown variant listing them, where it stands.
TEST(CommunityNames, AreTheOnesTheConfigurationIsReadWith) {
  // Column 63 is the closing quote of "novels" and column 83 that of "manga_2". The two names use
  // both written forms of a community, so the list of names has to be applied to each.
  const std::string text =
      R"({"reddit_config":["ua","sub"],"feeds":[["u",{"chapter":"novels","volume":{"manga_2":null}},[false,""]]]})";
  auto other = parse_config(text, {"novels", "manga_2"});
  ASSERT_TRUE(other) << other.error().report();
  EXPECT_EQ(other->feeds[0].communities.chapter.name, "novels");
  EXPECT_EQ(other->feeds[0].communities.volume.name, "manga_2");

  struct Case {
    std::vector<std::string> names;
    std::string report;
  };
  // The wording depends on the number of names: one alone, two joined by "or", more after "one
  // of". With the first two lists "novels" passes and the error falls on the second community;
  // with the default names it already falls on the first.
  const Case cases[] = {
      {{"novels"}, R"(Error("unknown variant `manga_2`, expected `novels`", line: 1, column: 83))"},
      {{"novels", "manga"},
       R"(Error("unknown variant `manga_2`, expected `novels` or `manga`", line: 1, column: 83))"},
      {default_community_names(),
       "Error(\"unknown variant `novels`, expected one of `qivwebnovel`, `qivprepub`, `qivlightnovel`, "
       "`qivmanga`, `qivanime`\", line: 1, column: 63)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_config(text, c.names);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().report(), c.report);
  }
}

using PostsFile = InScratchDir;

// The first load creates a file of zero bytes and the second reads that same file, so both ways to
// an empty history are covered. Saving then turns it into the two bytes of an empty JSON list.
TEST_F(PostsFile, MissingFileIsCreatedEmptyAndFirstSaveWritesEmptyList) {
  EXPECT_TRUE(load_posts().empty());
  ASSERT_TRUE(fs::is_regular_file("posts.json"));
  EXPECT_EQ(fs::file_size("posts.json"), 0u);
  EXPECT_TRUE(load_posts().empty());  // zero bytes: the empty list
  save_posts({});
  EXPECT_EQ(get("posts.json"), "[]");
}

TEST_F(PostsFile, TextThatIsNotAListStops) {
  struct Bad {
    std::string text, report;
  };
  const Bad cases[] = {
      {" \n", R"(Error("EOF while parsing a value", line: 2, column: 0))"},
      {"  ", R"(Error("EOF while parsing a value", line: 1, column: 2))"},
      {"{}", R"(Error("invalid type: map, expected a sequence", line: 1, column: 0))"},
      {R"([{"last_post_url":"u"}])", R"(Error("missing field `title`", line: 1, column: 22))"},
      {R"([["t"]])",
       R"(Error("invalid length 1, expected struct PrevPost with 2 elements", line: 1, column: 6))"},
  };
  for (const auto& c : cases) {
    put("posts.json", c.text);
    EXPECT_EQ(report_of(read_post_history_file()), "ERROR: posts.json could not be parsed:\n\n" + c.report)
        << c.text;
  }
}

// Two causes under the same heading: a directory fails with a system error, and bad bytes fail in
// the encoding check. C3 opens a two-byte character, but 28 is an ordinary parenthesis and cannot
// continue it.
TEST_F(PostsFile, UnreadableFileStops) {
  fs::create_directory("posts.json");
  EXPECT_EQ(report_of(read_post_history_file()), "ERROR: posts.json could not be read:\n\n" + is_a_directory);
  put("other", "x");
  fs::remove("posts.json");
  put("posts.json", "[\"\xC3\x28\"]");
  EXPECT_EQ(report_of(read_post_history_file()),
            "ERROR: posts.json could not be read:\n\n"
            "Error {\n    kind: InvalidData,\n    message: \"stream did not contain valid UTF-8\",\n}");
}

// Only a posts.json that is not there is missing: one that cannot be examined
// stops the bot rather than have it start over with an empty history.
TEST_F(PostsFile, OnlyAnAbsentFileCountsAsMissing) {
  fs::create_symlink("posts.json", "posts.json");
  EXPECT_EQ(report_of(read_post_history_file()),
            "ERROR: posts.json could not be read:\n\n"
            "Os {\n    code: 40,\n    kind: FilesystemLoop,\n    message: \"Too many levels of symbolic "
            "links\",\n}");
  // A link to nothing may name a volume that is not there yet: no fresh start without it.
  fs::remove("posts.json");
  fs::create_symlink("state/posts.json", "posts.json");
  EXPECT_EQ(
      report_of(read_post_history_file()),
      "ERROR: posts.json could not be read:\n\n"
      "Error {\n    kind: NotFound,\n    message: \"a symbolic link to a file that does not exist\",\n}");
  EXPECT_FALSE(fs::exists("state"));
  fs::remove("posts.json");
  auto absent = read_post_history_file();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->exists);
}

// A file over 16 MiB is refused before it is read, whichever of the files it is.
TEST_F(Files, FilesOverSixteenMebibytesAreRefusedUnread) {
  const std::string too_large =
      "Error {\n    kind: FileTooLarge,\n    message: \"file is larger than 16 MiB\",\n}";
  const auto large = [](const char* name) {
    put(name, "");
    fs::resize_file(name, max_file_bytes + 1);  // sparse: made at once
    return std::string("ERROR: ") + name + " could not be read:\n\n";
  };
  EXPECT_EQ(report_of(read_secrets_file()), large("secrets.json") + too_large);
  EXPECT_EQ(report_of(read_config_file()), large("config.json") + too_large);
  EXPECT_EQ(report_of(read_post_history_file()), large("posts.json") + too_large);
  auto text = read_text_file("posts.json");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().one_line(), "file is larger than 16 MiB");
  // 16 MiB itself is read.
  fs::resize_file("posts.json", max_file_bytes);
  EXPECT_EQ(read_text_file("posts.json").value_or("").size(), max_file_bytes);
}

// A FIFO or a device in place of one of the files is a read failure at once,
// not a wait for a writer that never comes.
TEST_F(Files, FilesThatAreNoRegularFilesAreReadFailures) {
  const std::string not_regular = "Error {\n    kind: InvalidInput,\n    message: \"not a regular file\",\n}";
  // Mode 0600 lets the owner read and write, so a permission error cannot be the cause of the
  // failure.
  ASSERT_EQ(::mkfifo("secrets.json", 0600), 0);
  EXPECT_EQ(report_of(read_secrets_file()), "ERROR: secrets.json could not be read:\n\n" + not_regular);
  ASSERT_EQ(::mkfifo("config.json", 0600), 0);
  EXPECT_EQ(report_of(read_config_file()), "ERROR: config.json could not be read:\n\n" + not_regular);
  // Reading /dev/null yields zero bytes, which would pass for an empty history. Only the check of
  // the file type tells the two apart.
  fs::create_symlink("/dev/null", "posts.json");
  EXPECT_EQ(report_of(read_post_history_file()), "ERROR: posts.json could not be read:\n\n" + not_regular);
}

// The first record is an object with an extra member, the second a positional pair. Saving writes
// both as objects in declared order, indented by two spaces and without a final newline, and the
// extra member is lost.
TEST_F(PostsFile, SaveWritesThePrettyLayoutAndLoadReadsItBack) {
  put("posts.json", R"([{"title":"T1","x":[1,{"y":null}],"last_post_url":"U1"},["T2","U2"]])");
  std::vector<PrevPost> posts = load_posts();
  ASSERT_EQ(posts, (std::vector<PrevPost>{{"T1", "U1"}, {"T2", "U2"}}));
  save_posts(posts);
  EXPECT_EQ(get("posts.json"),
            "[\n"
            "  {\n"
            "    \"title\": \"T1\",\n"
            "    \"last_post_url\": \"U1\"\n"
            "  },\n"
            "  {\n"
            "    \"title\": \"T2\",\n"
            "    \"last_post_url\": \"U2\"\n"
            "  }\n"
            "]");
}

TEST_F(PostsFile, AwkwardTitlesSurviveASaveAndALoad) {
  const std::vector<PrevPost> posts{
      {"a \"quoted\" \\ back\tslash \xE3\x81\x82 \xC3\xA9 \x01\x7f /", "https://e.example/?q=\"x\""},
      {"", ""},
  };
  save_posts(posts);
  EXPECT_EQ(
      get("posts.json"),
      "[\n  {\n    \"title\": \"a \\\"quoted\\\" \\\\ back\\tslash \xE3\x81\x82 \xC3\xA9 \\u0001\x7f /\",\n"
      "    \"last_post_url\": \"https://e.example/?q=\\\"x\\\"\"\n  },\n"
      "  {\n    \"title\": \"\",\n    \"last_post_url\": \"\"\n  }\n]");
  EXPECT_EQ(load_posts(), posts);
}

// The first text is over 10000 bytes and the second a few dozen. Overwriting in place without
// truncation would leave the tail of the long one behind the new list.
TEST_F(PostsFile, ShorterRewriteLeavesNoTraceAndNoTemporaryFile) {
  save_posts({{std::string(5000, 'L'), std::string(5000, 'U')}, {"second", "x"}});
  save_posts({{"s", "u"}});
  EXPECT_EQ(get("posts.json"), "[\n  {\n    \"title\": \"s\",\n    \"last_post_url\": \"u\"\n  }\n]");
  EXPECT_EQ(load_posts(), (std::vector<PrevPost>{{"s", "u"}}));
  EXPECT_EQ(entries(), std::vector<std::string>{"posts.json"});
}

// A rename onto posts.json itself would put a plain file where the link was and leave the real
// file stale. The link must survive, and the new text must be found in its target.
TEST_F(PostsFile, SaveThroughASymlinkReplacesItsTarget) {
  fs::create_directory("state");
  put("state/real.json", "[]");
  fs::create_symlink("state/real.json", "posts.json");
  save_posts({{"t", "u"}});
  EXPECT_TRUE(fs::is_symlink("posts.json"));
  EXPECT_EQ(get("state/real.json"), "[\n  {\n    \"title\": \"t\",\n    \"last_post_url\": \"u\"\n  }\n]");
  EXPECT_EQ(entries(), (std::vector<std::string>{"posts.json", "state"}));
}

// Run as root (the bot run by hand), a save keeps the owner and mode of the
// file it replaces, so the bot's own user can still read it; a secret's file
// (replace_private_file) becomes the writer's, mode 0600.
TEST_F(PostsFile, SaveAsRootKeepsTheOwnerAndASecretsFileBecomesTheWritersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  for (const char* name : {"posts.json", "secret"}) {
    put(name, "[]");
    ASSERT_EQ(::chown(name, 54321, 54322), 0);
    ASSERT_EQ(::chmod(name, 0640), 0);
  }
  save_posts({{"t", "u"}});
  ASSERT_TRUE(replace_private_file("secret", "s"));
  struct stat st {};
  ASSERT_EQ(::stat("posts.json", &st), 0);
  EXPECT_EQ(st.st_uid, 54321u);
  EXPECT_EQ(st.st_gid, 54322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat("secret", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(get("secret"), "s");
}

// The target is a directory, so the save cannot replace it and returns the report as its error.
// The listing afterwards checks that the failure path cleans up as well.
TEST_F(PostsFile, FailedSaveStopsNamingTheSystemError) {
  fs::create_directory("posts.json");
  const auto written = write_post_history_file({});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "ERROR: posts.json could not be written:\n\n" + is_a_directory);
  EXPECT_EQ(entries(), std::vector<std::string>{"posts.json"});  // the temporary file is gone
}

TEST_F(PostsFile, StaleTemporaryFilesOfEarlierRunsAreRemovedBySave) {
  struct Layout {
    const char* name;
    std::string dir;  // where posts.json's real file lives ("" = here)
  };
  const Layout layouts[] = {{"plain file", ""}, {"through a symlink", "state"}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // The second layout has to start empty, without the files the first one left.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    // A prefix for every name beside the real file. In the symlink layout the leftovers lie in
    // state, next to the target and not next to the link.
    const std::string at = layout.dir.empty() ? "" : layout.dir + "/";
    if (!layout.dir.empty()) {
      fs::create_directory(layout.dir);
      fs::create_symlink(at + "real.json", "posts.json");
    }
    const std::string real = layout.dir.empty() ? "posts.json" : "real.json";
    put(at + real, "[]");
    // Leftovers of interrupted saves: mkstemp names of the fallback and the
    // fixed name, one of them read-only.
    for (const char* suffix : {".tmp-Ab12Cd", ".tmp-zz99ZZ", ".tmp"}) put(at + real + suffix, "[{\"title\"");
    // The leftover under the fixed name cannot be opened for writing by an ordinary user, so the
    // save has to cope with it by some other means than reusing it as it stands.
    fs::permissions(at + real + ".tmp", fs::perms::owner_read);
    // Names that only look alike stay.
    const std::vector<std::string> others = {real + ".tmp-Ab12C", real + ".tmp-Ab12Cde", real + ".tmp-ab_12c",
                                             "other.json.tmp-Ab12Cd"};
    // A leftover's suffix is six letters or digits after the base name. These have five, seven, an
    // underscore among the six, or another file's base name, and must keep their place.
    for (const auto& name : others) put(at + name, "keep");

    save_posts({{"t", "u"}});
    EXPECT_EQ(get("posts.json"), "[\n  {\n    \"title\": \"t\",\n    \"last_post_url\": \"u\"\n  }\n]");
    std::vector<std::string> left;
    // Lists the directory of the real file, where the three leftovers must be gone and the
    // lookalikes and the saved file must be all that remains.
    for (const auto& e : fs::directory_iterator(layout.dir.empty() ? "." : layout.dir))
      left.push_back(e.path().filename().string());
    std::vector<std::string> expected = others;
    expected.push_back(real);
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
}

// What holds a temporary name but is no leftover of a save stays, and the
// save still works (under a unique name, renamed into place): a directory
// under the fixed name, a directory with a leftover's name, and a file of a
// leftover's name owned by another user (when the test may give it one).
TEST_F(PostsFile, NamesHeldByOtherThingsStayAndTheSaveStillWorks) {
  put("posts.json", "[]");
  // Occupies the fixed temporary name with something that cannot be written as a file, which
  // forces the save onto a unique name.
  fs::create_directory("posts.json.tmp");
  fs::create_directory("posts.json.tmp-Ab12Cd");
  // "backup" happens to have six letters, so the name fits the pattern of a leftover and only the
  // owner can protect the file.
  put("posts.json.tmp-backup", "keep");
  // Giving a file to another user normally takes root. Without it the file still belongs to the
  // user running the test, counts as a leftover and is removed, so the expected list below leaves
  // it out.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("posts.json.tmp-backup", 65534, 65534), 0);
  }

  save_posts({{"t", "u"}});
  // The second save meets the directory as the first one left it, and its different text shows
  // that it really took effect.
  save_posts({{"t", "v"}});
  EXPECT_EQ(get("posts.json"), "[\n  {\n    \"title\": \"t\",\n    \"last_post_url\": \"v\"\n  }\n]");
  std::vector<std::string> expected = {"posts.json", "posts.json.tmp", "posts.json.tmp-Ab12Cd"};
  if (root) expected.push_back("posts.json.tmp-backup");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_TRUE(fs::is_directory("posts.json.tmp"));
  EXPECT_TRUE(fs::is_directory("posts.json.tmp-Ab12Cd"));
}

// A child process saves in a loop and is killed at random moments: no kill
// leaves more than the one fixed-name temporary file, posts.json holds one
// of the saved texts whole, and the next save leaves nothing behind.
TEST_F(PostsFile, SavesKilledAtRandomMomentsLeaveAtMostOneTemporaryFile) {
  // The two versions differ in length and content, so a mixture or a cut-off text would equal
  // neither. Their tens of thousands of bytes give a kill more chance to land in the middle of a
  // write.
  const std::vector<PrevPost> versions[] = {{{"first", std::string(40000, 'a')}},
                                            {{"second", std::string(70000, 'b')}, {"third", "c"}}};
  save_posts(versions[0]);
  // One text is taken from the saved file and the other from the renderer, so both are exactly
  // what a save would write.
  const std::string texts[] = {get("posts.json"), render_prev_posts(versions[1])};
  const unsigned seed = std::random_device{}();
  // Prints the seed with a failure, so the same series of delays can be tried again. The exact
  // moment of a kill still depends on scheduling.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 12000);
  for (int kill = 0; kill < 50; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test framework, so it loops until killed. If a save fails
    // it leaves through _exit, which skips the exit handlers and the buffered output inherited
    // from the parent.
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!replace_file("posts.json", texts[i % 2])) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone comes before looking at the directory, so no save is still
    // changing it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child whose save failed would have exited with status 1 and not by a signal. Without this
    // check such a run could pass with nothing having been tested.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";
    std::vector<std::string> names = entries();
    std::erase(names, "posts.json");
    // The directory is not cleaned between rounds, so the limit of one also shows that leftovers
    // do not pile up over the 50 kills.
    ASSERT_LE(names.size(), 1u) << "after kill " << kill << ": " << testing::PrintToString(names);
    if (!names.empty()) {
      EXPECT_EQ(names[0], "posts.json.tmp");
    }
    // Read after each kill: the file must be there and hold the old or the new text in full,
    // whichever the replacement had reached.
    const std::string now = get("posts.json");
    ASSERT_TRUE(now == texts[0] || now == texts[1])
        << "after kill " << kill << ": " << now.size() << " bytes";
  }
  // An ordinary save after the last kill has to clear away a possible leftover and end with a list
  // that loads.
  save_posts(versions[1]);
  EXPECT_EQ(entries(), std::vector<std::string>{"posts.json"});
  EXPECT_EQ(load_posts(), versions[1]);
}

// The exception is for a text of no bytes, the state in which a new posts.json is created. A lone
// tab is a text without a value and fails at column 1, while blanks around and inside a real list
// do no harm.
TEST(PostsText, ZeroBytesAreTheEmptyListButWhiteSpaceIsNot) {
  EXPECT_EQ(parse_prev_posts("").value(), std::vector<PrevPost>{});
  EXPECT_EQ(parse_prev_posts(" [ ] ").value(), std::vector<PrevPost>{});
  EXPECT_EQ(parse_prev_posts("\t").error().report(),
            R"(Error("EOF while parsing a value", line: 1, column: 1))");
  EXPECT_EQ(render_prev_posts({}), "[]");
}

}  // namespace
