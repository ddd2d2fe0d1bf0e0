// libcurl's header and write callbacks. The body limit is checked on the
// bytes libcurl hands over, which are the decoded bytes when the request
// accepts a content coding: a body that inflates past the limit fails while
// it is read, with no more than the limit kept.
#include "http/internal/transfer.h"

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace http {

namespace {

// Without leading OWS, and without trailing OWS and line end.
std::string_view trim_ows(std::string_view s) {
  s = s.substr(0, s.find_last_not_of(ascii::http_whitespace) + 1);
  return ascii::trim(s, ascii::http_tab_or_space);
}

std::string encodings_of_this_libcurl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string out;
  auto add = [&](std::string_view coding) {
    if (!out.empty()) out += ", ";
    out += coding;
  };
  if ((info->features & CURL_VERSION_LIBZ) != 0) add("gzip, deflate");
  if ((info->features & CURL_VERSION_BROTLI) != 0) add("br");
  if ((info->features & CURL_VERSION_ZSTD) != 0) add("zstd");
  return out;
}

}  // namespace

bool append(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

const std::string& accepted_encodings() {
  static const std::string encodings = encodings_of_this_libcurl();
  return encodings;
}

CURLcode Transfer::set_callbacks() {
  CURL* h = easy.get();
  CURLcode failed = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  if (failed == CURLE_OK) failed = curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (failed == CURLE_OK) failed = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  if (failed == CURLE_OK) failed = curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(this));
  return failed;
}

// One header line at a time. No exception may cross into libcurl: running
// out of memory ends the transfer instead.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* user) {
  try {
    return static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
  } catch (const std::exception&) {
    return 0;
  }
}

size_t Transfer::header_line(std::string_view line) {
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

std::string Transfer::too_large() const {
  return "response body is larger than " + std::to_string(max_body) + " bytes";
}

// Publishes the head; false when its Content-Length (the bytes on the wire)
// is above the body limit, which ends the transfer before any body byte is
// read.
bool Transfer::publish_head() {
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

// Body bytes, up to the body limit.
size_t Transfer::on_body(char* data, size_t size, size_t count, void* user) {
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

void Transfer::finish(CURLcode code) {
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

}  // namespace http
