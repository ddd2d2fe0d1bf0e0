#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The pause between two looks in wait_until and wait_exit. A condition may read a whole log again,
// so a much shorter step would cost file reads.
constexpr auto poll_step = 25ms;

std::string standin_script() {
  return std::string(FEEDPOSTER_SOURCE_DIR) + "/tests/support/lemmy_standin.py";
}

// The decoding of base64 as the stand-in writes it (standard alphabet, padded).
std::string base64_decode(std::string_view text) {
  // Each character adds 6 bits, and a byte is taken out once 8 are there. "TWE=" gives 19 and 22,
  // so 12 bits: 'M' goes out and 4 stay. Then 4 makes 10 bits, 'a' goes out and 2 stay; '=' is
  // skipped.
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    // The buffer is never cleared: bits already written move up and out of the unsigned value, and
    // the 0xFF mask below hides those still in it.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The 2 or 4 bits left over before padding are zero fill and are dropped.
  return out;
}

// Header names compare without regard to case. The casts to unsigned char matter because
// std::tolower is undefined for negative values, which bytes above 0x7F can be where char is
// signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Sanitizer settings pass through to the bot, so a Debug run reports the same way.
void inherit(std::vector<std::string>& env, const char* name) {
  // An unset variable adds no entry at all, which a program can tell from an empty value.
  if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

}  // namespace

// ---- files

std::size_t count(std::string_view haystack, std::string_view needle) {
  // Matches do not overlap, so "aa" is found once in "aaa". The needle must not be empty, since
  // the search moves on by its length.
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The first match in logged order wins when a name is repeated. No value means the header was not
// sent, while an empty string means it was sent empty.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// ---- child processes

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const fs::path& cwd, const fs::path& out,
             const fs::path& err, const Streams& streams) {
  // The arrays only borrow the strings' storage, so args and env must stay unchanged until
  // posix_spawn returns. The null at the end of each marks where it stops. The child gets exactly
  // env and inherits nothing from the test's environment.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child carries out these actions in the order they are added, before the program starts.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (streams.stdout_to_closed_pipe) {
    // With the read end closed before the spawn, the pipe has no reader, so the child's writes to
    // standard output fail instead of filling a buffer. O_CLOEXEC keeps the original descriptor
    // out of the program; the copy that dup2 makes as descriptor 1 does not carry that flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
    ::close(pipe_ends[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  } else if (!streams.stdout_device.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, streams.stdout_device.c_str(), O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Closing comes after the redirections, so that 0, 1 or 2 can be in the list and really be
  // closed when the program starts.
  for (int fd : streams.closed) posix_spawn_file_actions_addclose(&actions, fd);
  // The directory changes last, so relative output paths above are still resolved against the
  // test's own directory.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Its own process group, so a terminal's signals reach only the test.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  // posix_spawn returns the error number instead of setting errno. The throw waits until the
  // attributes, actions and pipe end are released, and as the constructor then fails, the
  // destructor never runs with a pid that was not set.
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
}

Child::~Child() { kill(); }

// Looks without blocking, and reaps the child when it has ended. The status can be collected only
// once, so it is kept, and later calls answer from it without using a pid the system may have
// given to another process.
bool Child::running() {
  if (wait_status_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    wait_status_ = status;
    return false;
  }
  return true;
}

// Stops early when the child ends, as there is little point in waiting out the limit for a dead
// process.
bool Child::wait_until(const std::function<bool()>& done, Seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (!running()) break;
    std::this_thread::sleep_for(poll_step);
  }
  // One more look catches what the child wrote between the last check and its exit, or during the
  // last pause. It also means a limit of zero still checks once.
  return done();
}

bool Child::wait_exit(Seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_step);
  }
  return true;
}

// A child that has already ended keeps its own status, so calling this after wait_exit, or again
// from the destructor, changes nothing.
void Child::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A signal to the test can interrupt the wait, which must then be repeated or the child would
  // stay unreaped.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  wait_status_ = status;
}

// Empty both while no end has been seen and when a signal ended the child, as after kill(). It
// does not poll, so running() or wait_exit() has to notice the exit first.
std::optional<int> Child::exit_code() const {
  if (!wait_status_ || !WIFEXITED(*wait_status_)) return std::nullopt;
  return WEXITSTATUS(*wait_status_);
}

// ---- the stand-in

StandIn::StandIn(const fs::path& dir, StandInOptions options)
    : dir_(dir),
      log_(dir / "requests.jsonl"),
      ca_(dir / "ca.pem"),
      feeds_(dir / "feeds"),
      store_(dir / "store.jsonl") {
  // The feeds directory and the scenario are in place before the script starts, since both are
  // passed to it by path.
  fs::create_directories(feeds_);
  const fs::path scenario = dir / "scenario.json";
  const fs::path ports = dir / "ports.json";
  write_file(scenario, options.scenario.dump());
  std::vector<std::string> args = {standin_script(),
                                   "--scenario",
                                   scenario.string(),
                                   "--log",
                                   log_.string(),
                                   "--ca",
                                   ca_.string(),
                                   "--ports",
                                   ports.string(),
                                   "--feeds",
                                   feeds_.string(),
                                   "--lifetime",
                                   std::to_string(options.lifetime)};
  args.insert(args.end(), {"--store", store_.string()});
  args.insert(args.end(), options.args.begin(), options.args.end());
  if (!options.watch.empty()) {
    args.push_back("--watch");
    args.push_back(options.watch.string());
  }
  child_.emplace("/usr/bin/python3", args, std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                 dir, dir / "standin.out", dir / "standin.err");
  const bool ready = child_->wait_until([&] { return fs::exists(ports); }, 30s);
  if (!ready) throw std::runtime_error("the stand-in did not start: " + read_file(dir / "standin.err"));
  const auto info = nlohmann::json::parse(read_file(ports));
  lemmy_port_ = info.at("lemmy").get<int>();
  feed_port_ = info.at("feeds").get<int>();
}

// The host is one that Bot lists in NO_PROXY, so feed requests go straight to the feed port and
// not through the proxy setting, which points at the Lemmy port.
std::string StandIn::feed_url(std::string_view name) const {
  return "http://127.0.0.1:" + std::to_string(feed_port_) + "/" + std::string(name);
}

void StandIn::put_feed(std::string_view name, std::string_view bytes, std::string_view content_type) {
  const fs::path sidecar = feeds_ / (std::string(name) + ".content-type");
  // The type travels in a file beside the feed. Without one, a file left by an earlier call for
  // the same name is removed, or the old type would still apply.
  if (content_type.empty()) {
    std::error_code ignored;
    fs::remove(sidecar, ignored);
  } else {
    write_file(sidecar, content_type);
  }
  write_file(feeds_ / std::string(name), bytes);
}

void StandIn::put_encoded_feed(std::string_view name, std::string_view bytes,
                               std::string_view content_encoding) {
  // The bytes are stored as given: the caller encodes them, and this only records the label.
  write_file(feeds_ / (std::string(name) + ".content-encoding"), content_encoding);
  write_file(feeds_ / std::string(name), bytes);
}

std::vector<LoggedRequest> StandIn::requests() const {
  std::vector<LoggedRequest> out;
  std::istringstream lines(read_file(log_));
  std::string line;
  while (std::getline(lines, line)) {
    // The last line may be half written while we read.
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line cut short is left out now and read whole by a later call, so a polled count catches
    // up.
    if (j.is_discarded()) continue;
    LoggedRequest r;
    r.seq = j.at("seq");
    r.server = j.at("server");
    r.conn = j.at("conn");
    r.tls = j.at("tls");
    r.method = j.at("method");
    r.target = j.at("target");
    // Headers stay a list of pairs, which keeps their order and any repeated names.
    for (const auto& h : j.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
    r.body = base64_decode(j.at("body_b64").get<std::string>());
    if (!j.at("watch").is_null()) r.watch = j.at("watch").get<std::string>();
    if (j.contains("time")) r.time = j.at("time").get<double>();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedRequest> StandIn::api(std::string_view method, std::string_view path) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    // The query is cut off before comparing, so "/a/b?x=1" matches "/a/b". Without a '?', find
    // gives npos and the whole target is taken. The view points into r.target, so it must not be
    // used once r is moved.
    const std::string_view target_path = std::string_view(r.target).substr(0, r.target.find('?'));
    if (r.server == "lemmy" && r.method == method && target_path == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<StoredPost> StandIn::stored() const {
  std::vector<StoredPost> out;
  std::istringstream lines(read_file(store_));
  std::string line;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    // A name or url that is not a string, such as null, is read as an empty string.
    out.push_back({j.at("id").get<int>(), j.at("name").is_string() ? j.at("name").get<std::string>() : "",
                   j.at("url").is_string() ? j.at("url").get<std::string>() : "",
                   j.at("community_id").get<int>()});
  }
  return out;
}

std::size_t StandIn::made(std::string_view url) const {
  std::size_t n = 0;
  // Adds 1 for each stored post whose url is exactly the same text.
  for (const auto& p : stored()) n += p.url == url;
  return n;
}

std::vector<LoggedRequest> StandIn::feed_requests() const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests())
    if (r.server == "feeds") out.push_back(std::move(r));
  return out;
}

// ---- the bot

Bot::Bot(const fs::path& workdir, const StandIn& standin, BotOptions options) {
  // The number grows for the life of the test process, so a bot started again in the same
  // directory writes to new files, bot2.out after bot1.out, and out() never shows an earlier run.
  static int run = 0;
  const std::string tag = std::to_string(++run);
  // Kept beside the working directory, not in it, so the bot does not find them among its own
  // files.
  out_ = workdir.parent_path() / ("bot" + tag + ".out");
  err_ = workdir.parent_path() / ("bot" + tag + ".err");
  // Only what the bot should see: no proxies or certificate settings of the
  // machine running the tests.
  std::vector<std::string> env = {
      "SSL_CERT_FILE=" + standin.ca().string(),
      "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(standin.lemmy_port()),
      "NO_PROXY=127.0.0.1,localhost,::1",
  };
  inherit(env, "ASAN_OPTIONS");
  inherit(env, "UBSAN_OPTIONS");
  inherit(env, "LSAN_OPTIONS");
  for (const auto& entry : options.env) {
    // The name keeps its '=', so "NO_PROXY=" cannot match a longer name that starts the same way.
    // Entries take the form NAME=value, and each replaces the default or earlier entry of that
    // name, leaving no duplicates.
    const auto name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  // systemd sets JOURNAL_STREAM to the device and inode of the stream joined to the journal.
  // Giving the numbers of the output file makes that stream look like the journal to a program
  // that compares them.
  if (options.journal != JournalStream::none) {
    // The file exists before the bot starts, and the bot's open keeps its inode.
    const fs::path& stream = options.journal == JournalStream::out ? out_ : err_;
    write_file(stream, "");
    struct stat st {};
    if (::stat(stream.c_str(), &st) == 0)
      env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  }
  child_.emplace(options.program, options.args, env, workdir, out_, err_, options.streams);
}

std::string Bot::out() const { return read_file(out_); }

std::string Bot::descriptor(int fd) const {
  std::error_code error;
  // The link exists only while the process does. A failure, such as a descriptor that is not open,
  // comes back as the error text in parentheses instead of an exception.
  const auto target =
      fs::read_symlink("/proc/" + std::to_string(child_->pid()) + "/fd/" + std::to_string(fd), error);
  return error ? "(" + error.message() + ")" : target.string();
}
std::string Bot::err() const { return read_file(err_); }

bool Bot::wait_for_output(std::string_view text, std::size_t times, Seconds limit) {
  // The whole output so far is counted each time, so text printed before this call counts too.
  return wait_until([&] { return count(out(), text) >= times; }, limit);
}

// ---- files of the working directory

std::string secrets_json(std::string_view username, std::string_view password) {
  // Building the text through the JSON library escapes quotes and line breaks in the password.
  const nlohmann::json secrets = {{"lemmy", {{"username", username}, {"password", password}}},
                                  {"reddit",
                                   {{"app_id", "Xq3bV9kP2mLw"},
                                    {"app_secret", "r7Lm3zClTr9qJ0sMc1Zg"},
                                    {"refresh_token", "184467-Fj3kLmN0pQr"},
                                    {"redirect_uri", "http://localhost:8080"}}}};
  return secrets.dump(2);
}

std::string config_json(const std::vector<FeedConfig>& feeds) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : feeds)
    list.push_back({{"feed_url", f.feed_url},
                    {"communities", {{"chapter", f.chapter}, {"volume", f.volume}}},
                    {"reddit", {{"enabled", false}, {"flair", ""}}}});
  const nlohmann::json config = {
      {"reddit_config",
       {{"user_agent", "linux:feedposter:v0.1 (by /u/feedbot)"}, {"subreddit", "noveltranslations"}}},
      {"feeds", list}};
  return config.dump(2);
}

nlohmann::json feed_document(std::string_view title, const std::vector<Item>& items) {
  nlohmann::json list = nlohmann::json::array();
  // Numbers items from 1, so that two items with the same url still get different ids. The last
  // digit picks the day: item 1 gets day 11, item 9 day 19 and item 10 day 10, so dates stay valid
  // but do not follow the list order past nine items.
  int n = 0;
  for (const auto& item : items) {
    ++n;
    list.push_back({{"id", "entry-" + std::to_string(n) + "-" + item.url},
                    {"url", item.url},
                    {"title", item.title},
                    {"summary", "New release: " + item.title},
                    {"image", nullptr},
                    {"date_published", "2023-06-1" + std::to_string(n % 10) + "T09:00:00+00:00"}});
  }
  return {{"version", "https://jsonfeed.org/version/1.1"},
          {"title", title},
          {"home_page_url", "https://publisher.example/"},
          {"description", "Release announcements"},
          {"author", {{"name", "Publisher"}}},
          {"items", list}};
}

}  // namespace e2e
