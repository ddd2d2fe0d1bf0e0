// The client on libcurl: one multi handle driven by one worker thread of the
// client's own. The caller builds an easy handle per hop, hands it over and
// sleeps on the transfer until the head, the end or its own deadline.
// Redirects and proxy choice are done here; libcurl is told the result.
#include "http/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "encoding/decode.h"
#include "http/client_options.h"
#include "http/internal/cert_locations.h"
#include "http/internal/hop.h"
#include "http/internal/proxy.h"
#include "http/internal/redact.h"
#include "text/ascii.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL's default list without the suites that give no authentication or
// no encryption (aNULL, eNULL), those with broken or weak primitives (MD5,
// DES, 3DES, RC4, IDEA, SEED), DSA server keys (aDSS) and the password or
// pre-shared-key suites (SRP, PSK) that a public server never needs.
constexpr const char* cipher_list = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";
constexpr long happy_eyeballs_ms = 300;
constexpr long read_buffer_size = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends to a curl_slist owned by `list`; false when out of memory.
bool append(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// The failure kind of a libcurl result: before the head everything belongs to
// sending the request, afterwards to reading the body.
FailureKind kind_of(bool head_arrived) { return head_arrived ? FailureKind::body : FailureKind::request; }

// Without leading OWS, and without trailing OWS and line end.
std::string_view trim_ows(std::string_view s) {
  s = s.substr(0, s.find_last_not_of(ascii::http_whitespace) + 1);
  return ascii::trim(s, ascii::http_tab_or_space);
}

// Sets up every TLS context libcurl makes (for servers and https proxies).
CURLcode setup_tls_context(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  // OpenSSL's default trust store, which honours SSL_CERT_FILE and SSL_CERT_DIR.
  int ok = SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();
  return ok == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

// One transfer (one hop). Fields above the mutex are set by the caller before
// hand-over and afterwards touched only by the worker.
struct Transfer {
  EasyPtr easy;
  SlistPtr header_list, proxy_header_list, resolve_list;
  std::string curl_url, body, proxy_url, proxy_username, proxy_password;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool attached = false;
  std::size_t max_body = 0;  // the body limit
  // A failure found by the callbacks themselves; it names what libcurl cannot
  // (libcurl only sees a callback that refused the bytes).
  std::string own_error;

  // Head parsing state of the worker.
  int pending_status = 0;
  Headers pending_headers;
  bool head_seen = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool head_ready = false;  // status and headers of the final response are in
  bool finished = false;    // libcurl is done with the transfer
  int status = 0;
  Headers headers;
  std::string received;
  CURLcode result = CURLE_OK;
  std::string error;

  // libcurl's header callback: one header line at a time. No exception may
  // cross into libcurl: running out of memory ends the transfer instead.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    try {
      return static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
    } catch (const std::exception&) {
      return 0;
    }
  }

  size_t header_line(std::string_view line) {
    size_t n = line.size();
    if (head_seen) return n;  // trailers
    if (line.starts_with("HTTP/")) {
      pending_headers.clear();
      pending_status = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), pending_status);
      }
      return n;
    }
    std::string_view content = trim_ows(line);
    if (content.empty()) {
      if (pending_status < 200) return n;  // an interim response
      return publish_head() ? n : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !pending_headers.empty()) {
      pending_headers.back().second += ' ';
      pending_headers.back().second += content;  // obsolete line folding
      return n;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    pending_headers.emplace_back(std::string(trim_ows(content.substr(0, colon))),
                                 std::string(trim_ows(content.substr(colon + 1))));
    return n;
  }

  [[nodiscard]] std::string too_large() const {
    return "response body is larger than " + std::to_string(max_body) + " bytes";
  }

  // Publishes the head; false when its Content-Length is above the body limit,
  // which ends the transfer before any body byte is read.
  bool publish_head() {
    head_seen = true;
    std::size_t length = 0;
    bool over = false;
    if (const std::string* value = find_header(pending_headers, "Content-Length")) {
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
      over = (ec == std::errc() && length > max_body) || ec == std::errc::result_out_of_range;
    }
    std::lock_guard lock(mutex);
    status = pending_status;
    headers = std::move(pending_headers);
    if (over) own_error = too_large();
    // The announced length, which the limit bounds, is reserved up front.
    if (!over && length > 0) received.reserve(length);
    head_ready = true;
    changed.notify_all();
    return !over;
  }

  // libcurl's write callback: body bytes, up to the body limit.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::lock_guard lock(t->mutex);
    std::string& received = t->received;
    if (n > t->max_body - received.size()) {
      t->own_error = t->too_large();
      return 0;
    }
    try {
      // Growth by doubling, but never past the limit.
      if (received.size() + n > received.capacity())
        received.reserve(std::min(std::max(2 * received.capacity(), received.size() + n), t->max_body));
      received.append(data, n);
    } catch (const std::exception&) {
      return 0;
    }
    return n;
  }

  void finish(CURLcode code) {
    std::lock_guard lock(mutex);
    finished = true;
    result = code;
    if (code == CURLE_OK) {
    } else if (!own_error.empty()) {
      error = own_error;
    } else if (error_buffer[0] != '\0') {
      error = error_buffer;
    } else if (code == CURLE_OUT_OF_MEMORY && !head_seen) {
      // libcurl refuses a header line longer than its buffer by this code,
      // without a message of its own.
      error = "response head is too large: a header line is longer than " +
              std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
    } else {
      error = curl_easy_strerror(code);
    }
    changed.notify_all();
  }
};

// The multi handle and its worker thread.
class Engine {
 public:
  static std::expected<std::shared_ptr<Engine>, std::string> start(std::chrono::milliseconds idle_timeout) {
    auto engine = std::make_shared<Engine>();
    engine->multi_ = new_pool();
    if (engine->multi_ == nullptr) return std::unexpected("cannot create the connection pool");
    engine->idle_timeout_ = idle_timeout;
    std::promise<void> ready;
    auto started = ready.get_future();
    try {
      engine->worker_ = std::thread([e = engine.get(), ready = std::move(ready)]() mutable {
        // A peer that closes a TLS connection makes OpenSSL's write raise
        // SIGPIPE in this thread; blocked, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        ready.set_value();
        e->run();
      });
    } catch (const std::system_error& error) {
      return std::unexpected(std::string("cannot start the worker thread: ") + error.what());
    }
    started.wait();
    return engine;
  }

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ~Engine() {
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    if (worker_.joinable()) worker_.join();
    for (const auto& t : active_) {
      if (t->attached) curl_multi_remove_handle(multi_, t->easy.get());
      t->easy.reset();
    }
    active_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  void submit(std::shared_ptr<Transfer> transfer) { push(Command{true, std::move(transfer)}); }
  // The transfer is dropped: removed from the pool's work (a half-read
  // connection is closed by libcurl) and its handle freed. The worker takes
  // the command after the pass that delivered the head, so a body that came
  // in the same reads as the head is complete by then and its connection
  // stays in the pool.
  void release(std::shared_ptr<Transfer> transfer) { push(Command{false, std::move(transfer)}); }

 private:
  struct Command {
    bool add;
    std::shared_ptr<Transfer> transfer;
  };

  // A multi handle that keeps every idle connection (no cap per host).
  static CURLM* new_pool() {
    CURLM* multi = curl_multi_init();
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L << 20);
    return multi;
  }

  void push(Command command) {
    // Under the lock: the worker may replace multi_ (reap_idle).
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(command));
    curl_multi_wakeup(multi_);
  }

  [[nodiscard]] bool transferring() const {
    return std::ranges::any_of(active_, [](const auto& t) { return t->attached; });
  }

  // libcurl checks a pooled connection's age only when the next transfer
  // starts. So the worker tracks when each kept connection went idle and
  // shuts its socket down when it has been idle for the timeout: the peer
  // sees it closed at once, and libcurl finds it dead and drops it. While a
  // transfer runs, nothing is reaped (it may be using a pooled socket); the
  // worker is awake then anyway. With every kept connection reaped, the pool
  // is replaced so that their descriptors are freed too.
  void reap_idle() {
    if (idle_.empty() || transferring()) return;
    auto now = Clock::now();
    bool reaped = false;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->second >= idle_timeout_) {
        ::shutdown(it->first, SHUT_RDWR);
        it = idle_.erase(it);
        reaped = true;
      } else {
        ++it;
      }
    }
    if (!reaped || !idle_.empty()) return;
    CURLM* fresh = new_pool();
    if (fresh == nullptr) return;
    std::lock_guard lock(queue_mutex_);
    curl_multi_cleanup(multi_);
    multi_ = fresh;
  }

  // How long the worker may sleep: while a transfer runs, as long as libcurl
  // asks (at most a second); otherwise until the next idle connection
  // expires, or until a command comes when there is none.
  [[nodiscard]] int sleep_ms() const {
    if (transferring()) {
      long wanted = -1;
      curl_multi_timeout(multi_, &wanted);
      return wanted < 0 || wanted > 1000 ? 1000 : static_cast<int>(wanted);
    }
    if (idle_.empty()) return std::numeric_limits<int>::max();
    auto first = std::ranges::min_element(idle_, [](const auto& a, const auto& b) {
                   return a.second < b.second;
                 })->second;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(first + idle_timeout_ - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
  }

  void run() {
    std::vector<Command> commands;
    while (true) {
      {
        std::lock_guard lock(queue_mutex_);
        if (stopping_) return;
        commands.swap(queue_);
      }
      for (auto& command : commands) {
        Transfer* t = command.transfer.get();
        if (command.add) {
          CURLMcode added = curl_multi_add_handle(multi_, t->easy.get());
          if (added != CURLM_OK) {
            std::snprintf(t->error_buffer, sizeof t->error_buffer, "%s", curl_multi_strerror(added));
            t->finish(CURLE_FAILED_INIT);
            continue;
          }
          t->attached = true;
          active_.insert(std::move(command.transfer));
        } else {
          if (t->attached) curl_multi_remove_handle(multi_, t->easy.get());
          t->attached = false;
          t->easy.reset();
          active_.erase(command.transfer);
        }
      }
      commands.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        CURLcode code = message->data.result;
        // A connection that libcurl kept goes idle now.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (code == CURLE_OK &&
            curl_easy_getinfo(message->easy_handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
            socket != CURL_SOCKET_BAD)
          idle_[socket] = Clock::now();
        curl_multi_remove_handle(multi_, message->easy_handle);
        t->attached = false;
        t->finish(code);
      }
      reap_idle();
      curl_multi_poll(multi_, nullptr, 0, sleep_ms(), nullptr);
    }
  }

 public:
  // libcurl's close-socket callback: a connection's socket is closed, so it
  // is no longer idle.
  static int on_close_socket(void* engine, curl_socket_t socket) {
    static_cast<Engine*>(engine)->idle_.erase(socket);
    return ::close(socket);
  }

 private:
  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::mutex queue_mutex_;
  std::vector<Command> queue_;
  bool stopping_ = false;
  // Worker only (and the destructor, after the worker has ended):
  std::set<std::shared_ptr<Transfer>> active_;
  std::chrono::milliseconds idle_timeout_{};
  std::map<curl_socket_t, Clock::time_point> idle_;  // kept connections and when they went idle
};

// ---- Request ---------------------------------------------------------------

struct Request::State {
  Method method;
  std::string url_text;
  // Form-urlencoded pairs for the query, spliced into the text before the
  // one parse at the send; `query_set` once query() was called.
  std::string added_query;
  bool query_set = false;
  Headers headers;
  std::optional<std::string> body;
  bool https_only = false;

  // The URL, parsed once from the text with the added pairs, or the failure.
  [[nodiscard]] std::expected<url::Url, Failure> parse_url() const;
};

namespace {

// `text` with `added` put into its query, as if the parsed URL's query Q were
// replaced by Q, '&' (when both are non-empty) and `added`, and an empty
// result dropped the '?'. The parser ignores leading and trailing C0 controls
// and spaces and removes tabs and newlines, so the splice trims the same way
// and counts a query of tabs and newlines as empty. The first '#' starts the
// fragment and the first '?' before it the query, in every URL that parses.
std::string splice_query(std::string_view text, std::string_view added) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string_view head = text.substr(0, text.find('#'));
  std::string_view fragment = text.substr(head.size());
  std::size_t mark = head.find('?');
  std::string out;
  out.reserve(text.size() + added.size() + 2);
  if (mark == std::string_view::npos) {
    out += head;
    if (!added.empty()) out.append("?").append(added);
  } else {
    bool empty = head.find_first_not_of("\t\n\r", mark + 1) == std::string_view::npos;
    if (empty && added.empty()) {
      out += head.substr(0, mark);
    } else {
      out += head;
      if (!empty && !added.empty()) out += '&';
      out += added;
    }
  }
  out += fragment;
  return out;
}

}  // namespace

std::expected<url::Url, Failure> Request::State::parse_url() const {
  std::optional<url::Url> parsed =
      query_set ? url::parse(splice_query(url_text, added_query)) : url::parse(url_text);
  if (!parsed) {
    bool has_scheme = url_text.find(':') < url_text.find('/');
    return std::unexpected(Failure{FailureKind::request, redact_url(url_text),
                                   has_scheme ? "invalid URL" : "invalid URL: relative URL without a base"});
  }
  if (parsed->host().empty()) {
    // The message names the URL as given, without the added pairs.
    std::string named = query_set ? redact_url(url_text) : redact_href(parsed->href());
    return std::unexpected(Failure{FailureKind::request, std::move(named), "invalid URL: URL has no host"});
  }
  return std::move(*parsed);
}

Request::Request(Method method, std::string_view url_text) : state_(std::make_unique<State>()) {
  state_->method = method;
  state_->url_text = url_text;
}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request& Request::query(const QueryPairs& pairs) {
  std::string added = url::form_urlencode(pairs);
  if (!state_->added_query.empty() && !added.empty()) state_->added_query += '&';
  state_->added_query += added;
  state_->query_set = true;
  return *this;
}

Request& Request::json_body(std::string json_text) {
  state_->body = std::move(json_text);
  if (find_header(state_->headers, "Content-Type") == nullptr)
    state_->headers.emplace_back("Content-Type", "application/json");
  return *this;
}

Request& Request::header(std::string_view name, std::string_view value) {
  set_header(state_->headers, name, value);
  return *this;
}

Request& Request::https_only() {
  state_->https_only = true;
  return *this;
}

// ---- Response --------------------------------------------------------------

struct Response::State {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Transfer> transfer;  // null once the body was taken or dropped
  std::string url;
  int status = 0;
  Headers headers;
  std::chrono::milliseconds body_timeout{};

  void drop() {
    if (transfer) engine->release(std::move(transfer));
    transfer.reset();
  }
};

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (state_) state_->drop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Response::~Response() {
  if (state_) state_->drop();
}

int Response::status() const { return state_->status; }

std::optional<std::string> Response::header(std::string_view name) const {
  if (const std::string* value = find_header(state_->headers, name)) return *value;
  return std::nullopt;
}

const std::string& Response::url() const { return state_->url; }

Failure Response::decode_failure(std::string cause) const {
  return Failure{FailureKind::decode, redact_href(state_->url), std::move(cause)};
}

std::expected<std::string, Failure> Response::bytes() {
  auto& s = *state_;
  if (!s.transfer)
    return std::unexpected(Failure{FailureKind::body, redact_href(s.url), "the body was already read"});
  Transfer& t = *s.transfer;
  auto deadline = Clock::now() + s.body_timeout;
  std::unique_lock lock(t.mutex);
  if (!t.changed.wait_until(lock, deadline, [&] { return t.finished; })) {
    lock.unlock();
    s.drop();
    return std::unexpected(decode_failure("operation timed out"));
  }
  CURLcode result = t.result;
  std::string error = t.error;
  std::string body = std::move(t.received);
  lock.unlock();
  s.drop();
  if (result != CURLE_OK) return std::unexpected(Failure{kind_of(true), redact_href(s.url), error});
  return body;
}

std::expected<std::string, Failure> Response::text() {
  auto body = bytes();
  if (!body) return body;
  auto content_type = header("Content-Type");
  // A valid UTF-8 body moves through without a copy.
  return encoding::decode_body(std::move(*body),
                               content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

void Response::discard() { state_->drop(); }

// ---- Client ----------------------------------------------------------------

struct Client::State {
  ClientOptions options;
  ProxyTable proxies;
  std::shared_ptr<Engine> engine;

  // An easy handle set up for one hop.
  std::expected<std::shared_ptr<Transfer>, std::string> prepare(const Hop& hop) const;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

std::expected<std::shared_ptr<Transfer>, std::string> Client::State::prepare(const Hop& hop) const {
  auto t = std::make_shared<Transfer>();
  t->max_body = options.max_body_bytes;
  t->easy.reset(curl_easy_init());
  if (!t->easy) return std::unexpected("cannot create a transfer");
  CURL* h = t->easy.get();
  bool https = hop.url.scheme() == "https";
  // The credentials travel in the Authorization header, never in the URL.
  t->curl_url = without_credentials_and_fragment(hop.url);

  CURLcode failed = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (failed == CURLE_OK) failed = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, t->curl_url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);  // the URL is already normalised
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_ERRORBUFFER, t->error_buffer);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
  set(CURLOPT_BUFFERSIZE, read_buffer_size);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, happy_eyeballs_ms);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::seconds>(options.idle_timeout).count())));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(engine.get()));

  // TLS: the trust store is loaded in setup_tls_context, not from libcurl's
  // built-in bundle path.
  set(CURLOPT_SSL_ENABLE_ALPN, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.0 is the lowest version asked for, so old feed hosts are not cut
  // off by this setting. OpenSSL 3's default security level refuses TLS 1.0
  // and 1.1 anyway; it is left as it is, since lowering it would weaken
  // every connection for the sake of a few.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  set(CURLOPT_SSL_CIPHER_LIST, cipher_list);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, &setup_tls_context);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  set(CURLOPT_PROXY_SSL_CIPHER_LIST, cipher_list);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));

  // The proxy is chosen here; libcurl's own reading of the environment is off.
  std::optional<Proxy> proxy = proxies.select(hop.url);
  t->proxy_url = proxy ? proxy->url : "";
  set(CURLOPT_PROXY, t->proxy_url.c_str());
  set(CURLOPT_NOPROXY, "");
  if (proxy) {
    set(CURLOPT_HTTPPROXYTUNNEL, https ? 1L : 0L);
    if (!proxy->username.empty() || !proxy->password.empty()) {
      t->proxy_username = proxy->username;
      t->proxy_password = proxy->password;
      set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_PROXYUSERNAME, t->proxy_username.c_str());
      set(CURLOPT_PROXYPASSWORD, t->proxy_password.c_str());
    }
  }

  bool ok = true;
  for (const auto& [name, value] : hop.headers) ok = ok && append(t->header_list, name + ": " + value);
  // An empty value removes a header libcurl would add by itself.
  ok = ok && append(t->header_list, "Expect:") && append(t->header_list, "Proxy-Connection:");
  if (hop.method == Method::post && find_header(hop.headers, "Content-Type") == nullptr)
    ok = ok && append(t->header_list, "Content-Type:");
  ok = ok && append(t->proxy_header_list, "Proxy-Connection:");
  for (const auto& entry : options.resolve) ok = ok && append(t->resolve_list, entry);
  if (!ok) return std::unexpected("out of memory");
  set(CURLOPT_HTTPHEADER, t->header_list.get());
  set(CURLOPT_PROXYHEADER, t->proxy_header_list.get());
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (t->resolve_list) set(CURLOPT_RESOLVE, t->resolve_list.get());

  if (hop.method == Method::post) {
    t->body = hop.body.value_or("");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, t->body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (failed != CURLE_OK)
    return std::unexpected(std::string("cannot set up the transfer: ") + curl_easy_strerror(failed));
  return t;
}

std::expected<Response, Failure> Client::send(Request request) {
  auto deadline = Clock::now() + state_->options.request_timeout;
  Request::State& r = *request.state_;
  auto parsed = r.parse_url();
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  const bool https_only = r.https_only;
  Hop hop{r.method, std::move(*parsed), std::move(r.headers), std::move(r.body)};
  if (find_header(hop.headers, "Accept") == nullptr)
    hop.headers.emplace(hop.headers.begin(), "Accept", "*/*");
  if (hop.url.has_credentials() && find_header(hop.headers, "Authorization") == nullptr)
    hop.headers.emplace_back("Authorization", basic_credentials(hop.url.username(), hop.url.password()));
  std::size_t visited = 0;

  while (true) {
    auto fail = [&](FailureKind kind, std::string cause) {
      return std::unexpected(Failure{kind, redact_href(hop.url.href()), std::move(cause)});
    };
    if (hop.url.scheme() != "http" && hop.url.scheme() != "https")
      return fail(FailureKind::request, "URL scheme is not allowed");
    auto prepared = state_->prepare(hop);
    if (!prepared) return fail(FailureKind::request, prepared.error());
    std::shared_ptr<Transfer> t = std::move(*prepared);
    state_->engine->submit(t);

    std::unique_lock lock(t->mutex);
    if (!t->changed.wait_until(lock, deadline, [&] { return t->head_ready || t->finished; })) {
      lock.unlock();
      state_->engine->release(std::move(t));
      return fail(FailureKind::request, "operation timed out");
    }
    if (!t->head_ready) {
      CURLcode result = t->result;
      std::string error = result == CURLE_OK ? "the server sent no response head" : t->error;
      lock.unlock();
      state_->engine->release(std::move(t));
      return fail(kind_of(false), error);
    }
    int status = t->status;
    Headers headers = t->headers;
    lock.unlock();

    const std::string* location = find_header(headers, "Location");
    std::optional<Hop> next =
        follow_redirect(hop, status, location ? std::optional<std::string_view>(*location) : std::nullopt);
    if (!next) {
      auto state = std::make_unique<Response::State>();
      state->engine = state_->engine;
      state->transfer = std::move(t);
      state->url = hop.url.href();
      state->status = status;
      state->headers = std::move(headers);
      state->body_timeout = state_->options.body_timeout;
      return Response(std::move(state));
    }
    if (++visited >= max_visited) {
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect, "too many redirects");
    }
    if (https_only && next->url.scheme() != "https") {
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect,
                  "redirect to a non-https URL refused (" + redact_href(next->url.href()) + ")");
    }
    // A 307 or 308 sends the body again: a body with the password or the
    // token goes to no other origin than the one it was meant for.
    if (https_only && next->body && !same_origin(next->url, hop.url)) {
      state_->engine->release(std::move(t));
      return fail(FailureKind::redirect, "redirect of a request body to another origin refused (" +
                                             redact_href(next->url.href()) + ")");
    }
    // The redirect is followed on its head; its body is not waited for. The
    // worker keeps the connection when the body had already arrived with the
    // head (an empty or small body) and closes it otherwise.
    state_->engine->release(std::move(t));
    hop = std::move(*next);
  }
}

std::expected<std::unique_ptr<Client>, std::string> build_client(const ClientOptions& options,
                                                                 const EnvGetter& env) {
  static CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK)
    return std::unexpected(std::string("cannot initialise libcurl: ") + curl_easy_strerror(global));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if ((info->features & CURL_VERSION_SSL) == 0) return std::unexpected("libcurl has no TLS support");

  apply_certificate_locations();
  // Make one TLS context up front so that a broken TLS set-up stops the build.
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  if (probe == nullptr) return std::unexpected("cannot create a TLS context");
  bool ciphers = SSL_CTX_set_cipher_list(probe, cipher_list) == 1;
  SSL_CTX_free(probe);
  ERR_clear_error();
  if (!ciphers) return std::unexpected("the TLS cipher list is not supported");

  auto engine = Engine::start(options.idle_timeout);
  if (!engine) return std::unexpected(engine.error());
  auto state = std::make_unique<Client::State>();
  state->options = options;
  state->proxies = ProxyTable::from_environment(env);
  state->engine = std::move(*engine);
  return std::make_unique<Client>(std::move(state));
}

}  // namespace http
