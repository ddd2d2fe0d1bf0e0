#pragma once
// End-to-end harness: a stand-in Lemmy instance (tests/support/lemmy_standin.py)
// with its feed server, a fresh working directory, and the real feedposter
// binary run in it with a controlled environment. Every child process is
// killed when its owner goes out of scope, also when an assertion fails.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"

namespace e2e {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

using test_support::TempDir;
using test_support::write_file;
// The whole file; "" for a missing file.
[[nodiscard]] inline std::string read_file(const std::filesystem::path& path) {
  return test_support::slurp(path);
}
[[nodiscard]] std::size_t count(std::string_view haystack, std::string_view needle);

// One request as the stand-in logged it.
struct LoggedRequest {
  int seq = 0;
  std::string server;  // "lemmy" or "feeds"
  int conn = 0;        // connection number, per stand-in process
  int tls = 0;         // TLS handshakes completed on the instance port so far
  std::string method;
  std::string target;                                        // path and raw query
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;                                          // exact bytes
  std::optional<std::string> watch;                          // the watched file's text on arrival
  double time = 0;                                           // arrival, seconds since the epoch
  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A post the stand-in instance made (its --store file).
struct StoredPost {
  int id = 0;
  std::string name;
  std::string url;  // as Lemmy stores it
  int community_id = 0;
};

// How a child's standard descriptors are set up, beyond the default of
// /dev/null for input and files for output and error.
struct Streams {
  std::vector<int> closed;              // started without these (as with ">&-")
  bool stdout_to_closed_pipe = false;   // a pipe whose reading end is already closed
  std::filesystem::path stdout_device;  // e.g. "/dev/full"; "" = the output file

  [[nodiscard]] static Streams closing(std::vector<int> fds) {
    Streams s;
    s.closed = std::move(fds);
    return s;
  }
  [[nodiscard]] static Streams closed_pipe() {
    Streams s;
    s.stdout_to_closed_pipe = true;
    return s;
  }
  [[nodiscard]] static Streams device(std::filesystem::path path) {
    Streams s;
    s.stdout_device = std::move(path);
    return s;
  }
};

// A child process whose stdout and stderr go to files; killed (SIGKILL) and
// reaped by the destructor.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::filesystem::path& cwd, const std::filesystem::path& out, const std::filesystem::path& err,
        const Streams& streams = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True while the process has not ended (reaps it when it has).
  bool running();
  // Waits until `done` holds or the process ends, at most `limit`; then
  // checks `done` once more. Returns whether it holds.
  bool wait_until(const std::function<bool()>& done, Seconds limit);
  // Waits for the end of the process, at most `limit`; false on time-out.
  bool wait_exit(Seconds limit);
  // SIGKILL and reap (idempotent).
  void kill();
  // The exit status when it exited normally, nullopt while running or when
  // ended by a signal.
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
};

// Settings of one stand-in run.
struct StandInOptions {
  nlohmann::json scenario = nlohmann::json::object();  // see lemmy_standin.py
  std::filesystem::path watch;                         // recorded with every request
  double lifetime = 240;                               // seconds; it stops by itself
  std::vector<std::string> args = {};                  // more options, e.g. {"--lemmy-version", "0.19"}
};

// The stand-in instance (proxy mode) and its feed server, in `dir`.
class StandIn {
 public:
  StandIn(const std::filesystem::path& dir, StandInOptions options);

  [[nodiscard]] int lemmy_port() const { return lemmy_port_; }
  [[nodiscard]] int feed_port() const { return feed_port_; }
  [[nodiscard]] const std::filesystem::path& ca() const { return ca_; }
  // "http://127.0.0.1:PORT/name"
  [[nodiscard]] std::string feed_url(std::string_view name) const;
  // Serves `bytes` at /name from now on; `content_type` "" = the default.
  void put_feed(std::string_view name, std::string_view bytes, std::string_view content_type = "");
  // Serves the bytes at /name as they are, with this Content-Encoding.
  void put_encoded_feed(std::string_view name, std::string_view bytes, std::string_view content_encoding);

  // Every request logged so far, in arrival order.
  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  // The instance's API requests (CONNECT lines left out) with that method and path.
  [[nodiscard]] std::vector<LoggedRequest> api(std::string_view method, std::string_view path) const;
  [[nodiscard]] std::vector<LoggedRequest> posts() const { return api("POST", "/api/v3/post"); }
  [[nodiscard]] std::vector<LoggedRequest> feed_requests() const;
  // The posts the instance holds, in the order it made them.
  [[nodiscard]] std::vector<StoredPost> stored() const;
  // How many of them have this (stored) URL.
  [[nodiscard]] std::size_t made(std::string_view url) const;

 private:
  std::filesystem::path dir_, log_, ca_, feeds_, store_;
  int lemmy_port_ = 0, feed_port_ = 0;
  std::optional<Child> child_;
};

// How to run the bot: `env` entries ("NAME=value") replace or add to the
// harness's environment; `program` is the binary (the default build's).
// `journal`: JOURNAL_STREAM names the device and inode of the bot's standard
// output or error file, as systemd sets it when that stream is the journal.
enum class JournalStream : std::uint8_t { none, out, err };

struct BotOptions {
  std::vector<std::string> env = {};
  std::string program = FEEDPOSTER_BOT_PATH;
  Streams streams = {};
  std::vector<std::string> args = {};  // the command line after the program's name
  JournalStream journal = JournalStream::none;
};

// The feedposter binary run in `workdir`, reaching `standin` through its proxy.
class Bot {
 public:
  Bot(const std::filesystem::path& workdir, const StandIn& standin, const std::vector<std::string>& env = {})
      : Bot(workdir, standin, with_env(env)) {}
  Bot(const std::filesystem::path& workdir, const StandIn& standin, BotOptions options);
  [[nodiscard]] static BotOptions with_env(std::vector<std::string> env) {
    BotOptions options;
    options.env = std::move(env);
    return options;
  }
  [[nodiscard]] static BotOptions with_streams(Streams streams) {
    BotOptions options;
    options.streams = std::move(streams);
    return options;
  }

  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;
  bool running() { return child_->running(); }
  bool wait_until(const std::function<bool()>& done, Seconds limit) {
    return child_->wait_until(done, limit);
  }
  // Waits for the standard output to hold `text` `times` times.
  bool wait_for_output(std::string_view text, std::size_t times = 1, Seconds limit = 30s);
  bool wait_exit(Seconds limit = 30s) { return child_->wait_exit(limit); }
  void kill() { child_->kill(); }
  // Sends `signal` (SIGTERM, SIGINT) to the running bot.
  void send_signal(int signal) const { ::kill(child_->pid(), signal); }
  // The process started (the bot, or the program that runs it).
  [[nodiscard]] pid_t pid() const { return child_->pid(); }
  [[nodiscard]] std::optional<int> exit_code() const { return child_->exit_code(); }
  // What descriptor `fd` of the running bot refers to ("/dev/null", "socket:[N]", ...).
  [[nodiscard]] std::string descriptor(int fd) const;

 private:
  std::filesystem::path out_, err_;
  std::optional<Child> child_;
};

// Writing the three files of a working directory.
[[nodiscard]] std::string secrets_json(std::string_view username, std::string_view password);
struct FeedConfig {
  std::string feed_url;
  std::string chapter = "qivmanga";
  std::string volume = "qivlightnovel";
};
[[nodiscard]] std::string config_json(const std::vector<FeedConfig>& feeds);

// A JSON Feed document with every member the bot requires.
struct Item {
  std::string title;
  std::string url;
};
[[nodiscard]] nlohmann::json feed_document(std::string_view title, const std::vector<Item>& items);

}  // namespace e2e
