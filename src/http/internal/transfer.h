#pragma once
// One transfer (one hop) and libcurl's callbacks into it: the response head
// parsed line by line, the body kept up to the body limit, the end recorded.
// The caller sets the fields above the mutex before the hand-over to the
// worker; afterwards only the worker touches them.
#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "http/internal/cert_locations.h"
#include "http/internal/hop.h"

namespace http {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends to a curl_slist owned by `list`; false when out of memory.
[[nodiscard]] bool append(SlistPtr& list, const std::string& line);

// The failure kind of a libcurl result: before the head everything belongs to
// sending the request, afterwards to reading the body.
[[nodiscard]] inline FailureKind kind_of(bool head_arrived) {
  return head_arrived ? FailureKind::body : FailureKind::request;
}

// The content codings this libcurl decodes, as an Accept-Encoding value
// ("gzip, deflate, br, zstd"); empty when it decodes none.
[[nodiscard]] const std::string& accepted_encodings();

struct Transfer {
  EasyPtr easy;
  SlistPtr header_list, proxy_header_list, resolve_list;
  std::string curl_url, body, proxy_url, proxy_username, proxy_password;
  std::shared_ptr<const TrustLocations> trust;  // read by the TLS set-up
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool attached = false;
  std::size_t max_body = 0;  // the body limit, on the decoded bytes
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

  // Points libcurl's header and write callbacks at this transfer.
  [[nodiscard]] CURLcode set_callbacks();
  // Records libcurl's result and wakes the waiting caller.
  void finish(CURLcode code);

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  size_t header_line(std::string_view line);
  bool publish_head();
  [[nodiscard]] std::string too_large() const;
};

}  // namespace http
