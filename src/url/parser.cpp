// The basic URL parser: one state machine over the input, as the URL
// Standard writes it, with runs of ordinary bytes taken at once. Input is
// bytes; they are decoded as UTF-8 (U+FFFD for invalid sequences) and then
// handled as UTF-8 bytes: every decision of the state machine is about ASCII
// code points, and percent-encoding a code point is the same as
// percent-encoding each byte of its UTF-8 form.
#include "url/internal/parser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/decode.h"
#include "encoding/utf8.h"
#include "url/internal/char_classes.h"
#include "url/internal/host.h"
#include "url/internal/record.h"
#include "url/internal/strings.h"
#include "url/url.h"

namespace url::internal {
namespace {

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  // 1-2. Its length is greater than or equal to 2; its first two code points
  //      are a Windows drive letter.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // 3. Its length is 2, or its third code point is '/', '\\', '?' or '#'.
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(Record& url) {
  // 2-3. A lone normalized Windows drive letter of a file URL stays.
  if (url.kind == SchemeKind::file && url.path_segments == 1 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1)))
    return;
  // 4. Remove path's last item, if any.
  if (url.path_segments == 0) return;
  url.path.resize(url.path.rfind('/'));
  --url.path_segments;
}

// https://url.spec.whatwg.org/#single-dot-path-segment: "." or "%2e", any case.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
// https://url.spec.whatwg.org/#double-dot-path-segment: "..", ".%2e", "%2e." or
// "%2e%2e", any case.
bool is_double_dot_segment(std::string_view s) {
  auto dot_at = [&](std::size_t i, std::size_t& next) {
    if (i < s.size() && s[i] == '.') {
      next = i + 1;
      return true;
    }
    if (i + 3 <= s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
      next = i + 3;
      return true;
    }
    return false;
  };
  if (s.size() < 2 || s.size() > 6) return false;
  std::size_t i = 0;
  return dot_at(0, i) && dot_at(i, i) && i == s.size();
}

std::size_t count_segments(std::string_view path) {
  std::size_t n = 0;
  for (const char c : path) n += c == '/';
  return n;
}

// Copies host, credentials and port of `base` into `url`.
void copy_authority(Record& url, const Url& base) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.host.kind = base.host_kind();
  url.host.text.assign(base.host());
  url.port = base.port();
}

void copy_path(Record& url, const Url& base) {
  url.path.assign(base.pathname());
  url.opaque_path = base.has_opaque_path();
  url.path_segments = url.opaque_path ? 0 : count_segments(url.path);
}

void copy_query(Record& url, const Url& base) {
  const auto q = base.query();
  url.has_query = q.has_value();
  url.query.assign(q.value_or(std::string_view{}));
}

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int eof = -1;

// https://url.spec.whatwg.org/#concept-basic-url-parser, without url and
// state override. `input` is valid UTF-8; `may_have_tabs` is false when it
// holds no ASCII tab or newline. False for failure.
bool basic_url_parse(std::string_view input, const Url* base, Record& url, bool may_have_tabs) {
  // 1. url is not given:
  // 1.1. The new URL is `url`, cleared by the caller.
  // 1.3. Remove any leading and trailing C0 control or space from input.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // 3. Remove all ASCII tab or newline from input.
  // OPTIMIZATION: the caller's scan tells whether there is any.
  std::string without_tabs;
  if (may_have_tabs) {
    without_tabs.reserve(input.size());
    for (const char c : input)
      if (c != '\t' && c != '\n' && c != '\r') without_tabs += c;
    input = without_tabs;
  }
  const std::string_view base_scheme = base ? base->scheme() : std::string_view{};

  // 4-8. state, buffer (as the index where it starts in input: the buffer is
  //      always a run of input, percent-encoded only when it is used), the
  //      flags and pointer. Encoding is UTF-8 (step 5).
  State state = State::scheme_start;
  std::ptrdiff_t buffer_start = 0;  // -1: the buffer starts at the next code point read
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::ptrdiff_t host_stop = -1;  // authority state: first ':', '[' or ']' of the buffer
  bool segment_open = false;      // path state: a '/' for the current segment is written
  std::size_t segment_start = 0;  // index in url.path after that '/'
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
  };
  auto buffer = [&](std::ptrdiff_t p) {
    return std::string_view(input.data() + buffer_start, static_cast<std::size_t>(p - buffer_start));
  };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) { return at(p + 1) == ch; };

  // 9. Keep running the state machine; after a run at the EOF code point,
  //    stop, otherwise increase pointer by 1.
  for (std::ptrdiff_t p = 0;; ++p) {
    int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : eof;  // p >= 0 here
    if (buffer_start < 0) buffer_start = p;
    switch (state) {
      case State::scheme_start:
        // https://url.spec.whatwg.org/#scheme-start-state
        if (is_ascii_alpha(c)) {
          // 1. Append c, lowercased, to buffer; state is scheme state.
          state = State::scheme;
          buffer_start = p;
        } else {
          // 2. No state override: no scheme state, and decrease pointer by 1.
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        // https://url.spec.whatwg.org/#scheme-state
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          // 1. Append c, lowercased, to buffer. The buffer is lowercased when
          //    it becomes the scheme.
          // OPTIMIZATION: the run of scheme code points is taken at once.
          while (p + 1 < n &&
                 (stop_classes[static_cast<unsigned char>(input[static_cast<std::size_t>(p) + 1])] &
                  scheme_code_point))
            ++p;
        } else if (c == ':') {
          // 2. c is ':'.
          // 2.2. Set url's scheme to buffer.
          url.set_scheme_lowercased(buffer(p));
          // 2.4. Set buffer to the empty string.
          buffer_start = -1;
          if (url.kind == SchemeKind::file) {
            // 2.5. "file": file state.
            state = State::file;
          } else if (url.special && base != nullptr && base_scheme == url.scheme) {
            // 2.6. Special, with a base of the same scheme.
            state = State::special_relative_or_authority;
          } else if (url.special) {
            // 2.7. Special.
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            // 2.8. Remaining starts with '/'.
            state = State::path_or_authority;
            ++p;
          } else {
            // 2.9. Otherwise: the empty opaque path.
            url.path.clear();
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // 3. No state override: buffer is the empty string, no scheme
          //    state, and start over from the first code point.
          url.scheme.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        // https://url.spec.whatwg.org/#no-scheme-state
        // 1. No base, or a base with an opaque path and c is not '#': failure.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path() && c == '#') {
          // 2. The base's scheme, path and query, the empty fragment.
          url.set_scheme(base_scheme);
          copy_path(url, *base);
          copy_query(url, *base);
          url.has_fragment = true;
          state = State::fragment;
        } else if (base_scheme != "file") {
          // 3. Relative state.
          state = State::relative;
          --p;
        } else {
          // 4. File state.
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        if (c == '/' && remaining_starts_with(p, '/')) {
          // 1. "//": special authority ignore slashes state.
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // 2. Otherwise relative state.
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        // https://url.spec.whatwg.org/#path-or-authority-state
        if (c == '/') {
          // 1. Authority state.
          state = State::authority;
          buffer_start = -1;
        } else {
          // 2. Otherwise path state.
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // https://url.spec.whatwg.org/#relative-state
        // 2. Set url's scheme to base's scheme.
        url.set_scheme(base_scheme);
        if (c == '/') {
          // 3. Relative slash state.
          state = State::relative_slash;
        } else if (url.special && c == '\\') {
          // 4. The same for '\\' of a special URL.
          state = State::relative_slash;
        } else {
          // 5. Otherwise:
          // 5.1. The base's credentials, host, port, path and query.
          copy_authority(url, *base);
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            // 5.2. The empty query, query state.
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            // 5.3. The empty fragment, fragment state.
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != eof) {
            // 5.4. Not EOF: no query, shorten the path, path state.
            url.query.clear();
            url.has_query = false;
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // https://url.spec.whatwg.org/#relative-slash-state
        if (url.special && (c == '/' || c == '\\')) {
          // 1.2. Special and '/' or '\\': special authority ignore slashes state.
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          // 2. Authority state.
          state = State::authority;
          buffer_start = -1;
        } else {
          // 3. The base's credentials, host and port; path state.
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        // https://url.spec.whatwg.org/#special-authority-slashes-state
        if (c == '/' && remaining_starts_with(p, '/')) {
          // 1. "//": skip both.
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // 2. Otherwise decrease pointer by 1.
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        // 1. Neither '/' nor '\\': authority state. 2. Otherwise the slash is skipped.
        if (c != '/' && c != '\\') {
          state = State::authority;
          buffer_start = -1;
          --p;
        }
        break;

      case State::authority:
        // https://url.spec.whatwg.org/#authority-state
        if (c == '@') {
          // 1. c is '@': everything before the last '@' is user info.
          // 1.2. An earlier '@' is kept as "%40" (prepended to the buffer).
          // 1.3. Set atSignSeen to true.
          // 1.4. For each code point of buffer: the first ':' starts the
          //      password, the rest is UTF-8 percent-encoded with the
          //      userinfo percent-encode set.
          std::string& first_target = password_token_seen ? url.password : url.username;
          if (at_sign_seen) first_target += "%40";
          at_sign_seen = true;
          for (const char ch : buffer(p)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? url.password : url.username,
                                static_cast<unsigned char>(ch), userinfo_set);
          }
          // 1.5. Set buffer to the empty string.
          buffer_start = -1;
          host_stop = -1;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 2. EOF, '/', '?', '#', or '\\' of a special URL:
          // 2.1. User info without a host: failure.
          if (at_sign_seen && p == buffer_start) return false;
          // 2.2. Decrease pointer by buffer's length + 1, set buffer to the
          //      empty string, and host state.
          // OPTIMIZATION: when the host state would stop at the end of the
          // buffer or at a ':' outside brackets, its steps are taken here
          // without reading the buffer again.
          if (host_stop < 0) {
            // The host state at c: 3.1. A special URL needs a host.
            if (url.special && p == buffer_start) return false;
            // 3.3-3.5. Host parsing buffer; path start state.
            if (!host_parse(buffer(p), !url.special, url.host)) return false;
            buffer_start = -1;
            state = State::path_start;
            --p;
          } else if (input[static_cast<std::size_t>(host_stop)] == ':') {
            // The host state at the ':': 2.1. If buffer is the empty string,
            // then return failure. 2.3-2.5. Host parsing buffer; port state.
            if (host_stop == buffer_start) return false;
            if (!host_parse(buffer(host_stop), !url.special, url.host)) return false;
            buffer_start = -1;
            state = State::port;
            p = host_stop;
          } else {
            p = buffer_start - 1;
            buffer_start = -1;
            state = State::host;
          }
        } else {
          // 3. Append c to buffer.
          // OPTIMIZATION: the buffer grows up to the next code point that
          // matters at once; the first ':', '[' or ']' is where the host
          // state would stop.
          if (host_stop < 0 && (stop_classes[static_cast<unsigned char>(c)] & host_end)) host_stop = p;
          const std::size_t next = static_cast<std::size_t>(p) + 1;
          p = static_cast<std::ptrdiff_t>(url.special ? find_in<special_authority_run_end>(input, next)
                                                      : find_in<authority_run_end>(input, next)) -
              1;
        }
        break;

      case State::host:
        // https://url.spec.whatwg.org/#host-state (no state override: step 1 does not apply)
        if (c == ':' && !inside_brackets) {
          // 2. c is ':' and insideBrackets is false:
          // 2.1. If buffer is the empty string, then return failure.
          if (p == buffer_start) return false;
          // 2.3-2.4. Host parsing buffer; failure fails.
          if (!host_parse(buffer(p), !url.special, url.host)) return false;
          // 2.5. Buffer is the empty string; port state.
          buffer_start = -1;
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 3. EOF, '/', '?', '#', or '\\' of a special URL; decrease pointer by 1:
          // 3.1. A special URL needs a host.
          if (url.special && p == buffer_start) return false;
          // 3.3-3.5. Host parsing buffer; path start state.
          if (!host_parse(buffer(p), !url.special, url.host)) return false;
          buffer_start = -1;
          state = State::path_start;
          --p;
        } else {
          // 4. Otherwise: 4.1-4.2. '[' and ']' open and close brackets. 4.3. Append c to buffer.
          // OPTIMIZATION: up to the next code point that matters at once.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::uint8_t stop = url.special ? (host_end | backslash) : host_end;
          p = static_cast<std::ptrdiff_t>(
                  find_class(input, static_cast<std::size_t>(p) + 1, stop_classes, stop)) -
              1;
        }
        break;

      case State::port:
        // https://url.spec.whatwg.org/#port-state
        if (is_ascii_digit(c)) {
          // 1. Append c to buffer.
          // OPTIMIZATION: with the digits after it.
          while (p + 1 < n &&
                 is_ascii_digit(static_cast<unsigned char>(input[static_cast<std::size_t>(p) + 1])))
            ++p;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 2. EOF, '/', '?', '#', or '\\' of a special URL:
          // 2.1. If buffer is not the empty string:
          if (p != buffer_start) {
            // 2.1.1-2.1.2. Its value; not a 16-bit unsigned integer fails.
            std::uint32_t port = 0;
            for (const char d : buffer(p)) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return false;
            }
            // 2.1.3. Null when it is the scheme's default port.
            if (default_port_of(url.kind) == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
          }
          // 2.1.4. Set buffer to the empty string. 2.3. Path start state.
          buffer_start = -1;
          state = State::path_start;
          --p;
        } else {
          // 3. Otherwise failure.
          return false;
        }
        break;

      case State::file:
        // https://url.spec.whatwg.org/#file-state
        // 1-2. Scheme "file" and the empty host.
        url.set_scheme("file");
        url.host.set_empty();
        if (c == '/' || c == '\\') {
          // 3. File slash state.
          state = State::file_slash;
        } else if (base != nullptr && base_scheme == "file") {
          // 4. A base with the scheme "file":
          // 4.1. Its host, path and query.
          url.host.kind = base->host_kind();
          url.host.text.assign(base->host());
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            // 4.2. The empty query, query state.
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            // 4.3. The empty fragment, fragment state.
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != eof) {
            // 4.4. Not EOF: 4.4.1. Set url's query to null.
            url.query.clear();
            url.has_query = false;
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              // 4.4.2. Shorten url's path.
              shorten_path(url);
            } else {
              // 4.4.3. A drive letter: the empty path.
              url.path.clear();
              url.path_segments = 0;
            }
            // 4.4.4. Path state, decrease pointer by 1.
            state = State::path;
            --p;
          }
        } else {
          // 5. Otherwise path state, decrease pointer by 1.
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        // https://url.spec.whatwg.org/#file-slash-state
        if (c == '/' || c == '\\') {
          // 1.2. File host state.
          state = State::file_host;
          buffer_start = -1;
        } else {
          // 2. Otherwise:
          if (base != nullptr && base_scheme == "file") {
            // 2.1.1. The base's host.
            url.host.kind = base->host_kind();
            url.host.text.assign(base->host());
            // 2.1.2. The base's first segment when it is a normalized Windows
            //        drive letter and the input does not start with one.
            const std::string_view base_path = base->pathname();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))) &&
                !base->has_opaque_path() && base_path.size() >= 3 &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              url.path.assign(base_path.substr(0, 3));
              url.path_segments = 1;
            }
          }
          // 2.2. Path state, decrease pointer by 1.
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        // https://url.spec.whatwg.org/#file-host-state
        // 2. Any other code point is appended to the buffer: the buffer is the
        //    run of input since it started.
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1. EOF, '/', '\\', '?' or '#': decrease pointer by 1, then:
          --p;
          const std::string_view buf = buffer(p + 1);
          if (is_windows_drive_letter(buf)) {
            // 1.1. A Windows drive letter: path state. The buffer is not
            //      reset: it starts the first path segment.
            url.path += '/';
            segment_start = url.path.size();
            url.path.append(buf);
            segment_open = true;
            state = State::path;
          } else if (buf.empty()) {
            // 1.2. The empty buffer: the empty host, path start state.
            url.host.set_empty();
            state = State::path_start;
          } else {
            // 1.3.1-1.3.2. Host parsing buffer; failure fails.
            if (!host_parse(buf, !url.special, url.host)) return false;
            // 1.3.3-1.3.4. "localhost" is the empty host.
            if (url.host.text == "localhost") url.host.set_empty();
            // 1.3.6. Set buffer to the empty string and path start state.
            buffer_start = -1;
            state = State::path_start;
          }
        }
        break;

      case State::path_start:
        // https://url.spec.whatwg.org/#path-start-state
        if (url.special) {
          // 1.2-1.3. Special: path state; decrease pointer unless '/' or '\\'.
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          // 2. The empty query, query state.
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          // 3. The empty fragment, fragment state.
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != eof) {
          // 4. Not EOF: path state; decrease pointer unless '/'.
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        // https://url.spec.whatwg.org/#path-state
        // The buffer is written straight into url's path after a '/', from
        // segment_start on; step 1.4.2 keeps it there, steps 1.2 and 1.3 take
        // it out again.
        const EncodeSet end = url.special ? special_path_end : path_end;
        if (c != eof && !in_set(static_cast<unsigned char>(c), end)) {
          // 2.3. UTF-8 percent-encode c using the path percent-encode set and
          //      append the result to buffer.
          // OPTIMIZATION: the run up to the next delimiter is encoded at once,
          // from `copy` (bytes copied as they are) and `q` (bytes looked at).
          std::size_t q = static_cast<std::size_t>(p), copy = q;
          if (!segment_open) {
            // The segment's '/'.
            // OPTIMIZATION: when the input has a '/' just before, it is
            // copied with the run.
            if (q > 0 && input[q - 1] == '/')
              --copy;
            else
              append_byte(url.path, '/');
            segment_start = url.path.size() + (q - copy);
            segment_open = true;
          }
          while (true) {
            const std::size_t r =
                url.special ? find_in<special_path_run_end>(input, q) : find_in<path_run_end>(input, q);
            url.path.append(input.data() + copy, r - copy);
            q = copy = r;
            if (r == input.size() || in_set(static_cast<unsigned char>(input[r]), end)) break;
            percent_encode_byte(url.path, static_cast<unsigned char>(input[r]), path_set);
            q = copy = r + 1;
          }
          // OPTIMIZATION: the run stops at the end or at a delimiter, which
          // step 1 takes right away instead of on the next turn.
          p = static_cast<std::ptrdiff_t>(q);
          c = p < n ? static_cast<unsigned char>(input[q]) : eof;
        }
        // 1. c is the EOF code point, '/', '\\' of a special URL, '?' or '#':
        {
          const bool slash = c == '/' || (url.special && c == '\\');
          const std::string_view segment = segment_open ? std::string_view(url.path.data() + segment_start,
                                                                           url.path.size() - segment_start)
                                                        : std::string_view{};
          // OPTIMIZATION: only a segment that starts with '.' or '%' can be a
          // dot segment.
          const bool maybe_dot = !segment.empty() && (segment[0] == '.' || segment[0] == '%');
          if (maybe_dot && is_double_dot_segment(segment)) {
            // 1.2. A double-dot segment: 1.2.1. Shorten url's path. 1.2.2. Not
            //      followed by a slash, it leaves an empty segment.
            url.path.resize(segment_start - 1);
            shorten_path(url);
            if (!slash) {
              url.path += '/';
              ++url.path_segments;
            }
          } else if (maybe_dot && is_single_dot_segment(segment)) {
            // 1.3. A single-dot segment is dropped; not followed by a slash, it
            //      leaves an empty segment.
            url.path.resize(segment_start - 1);
            if (!slash) {
              url.path += '/';
              ++url.path_segments;
            }
          } else {
            // 1.4. Otherwise: 1.4.1. A first segment of a file URL that is a
            //      Windows drive letter gets ':'. 1.4.2. Append buffer to
            //      url's path.
            if (!segment_open)
              url.path += '/';
            else if (url.kind == SchemeKind::file && url.path_segments == 0 &&
                     is_windows_drive_letter(segment))
              url.path[segment_start + 1] = ':';
            ++url.path_segments;
          }
          // 1.5. Set buffer to the empty string.
          segment_open = false;
          if (c == '?') {
            // 1.6. The empty query, query state.
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            // 1.7. The empty fragment, fragment state.
            url.has_fragment = true;
            state = State::fragment;
          }
        }
        break;
      }

      case State::opaque_path:
        // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
        if (c == '?') {
          // 1. The empty query, query state.
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          // 2. The empty fragment, fragment state.
          url.has_fragment = true;
          state = State::fragment;
        } else if (c == ' ') {
          // 3. A space: 3.2. "%20" before '?' or '#'; 3.3. otherwise itself.
          const int next = at(p + 1);
          if (next == '?' || next == '#')
            url.path += "%20";
          else
            url.path += ' ';
        } else if (c != eof) {
          // 4.3. UTF-8 percent-encode c using the C0 control percent-encode set.
          percent_encode_byte(url.path, static_cast<unsigned char>(c), c0_control_set);
        }
        break;

      case State::query:
        // https://url.spec.whatwg.org/#query-state (the encoding is UTF-8: step 1 does not apply)
        if (c == '#') {
          // 2.4. '#': the empty fragment, fragment state.
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != eof) {
          // 3.3. Append c to buffer; 2.1-2.2. at '#' or EOF, percent-encode
          //      buffer with the (special-)query percent-encode set and
          //      append it to url's query.
          // OPTIMIZATION: the run up to '#' or the end is encoded at once.
          const EncodeSet set = url.special ? special_query_set : query_set;
          p = static_cast<std::ptrdiff_t>(
                  percent_encode_query_run(url.query, input, set, static_cast<std::size_t>(p))) -
              1;
        }
        break;

      case State::fragment:
        // https://url.spec.whatwg.org/#fragment-state
        if (c != eof) {
          // 1.3. UTF-8 percent-encode c using the fragment percent-encode set.
          // OPTIMIZATION: the rest of the input at once.
          percent_encode_run(url.fragment, input, fragment_set, static_cast<std::size_t>(p));
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  // 10. Return url.
  return true;
}

// OPTIMIZATION: one pass over the input, sixteen bytes at a time: is every
// byte ASCII (then it is valid UTF-8), is there an ASCII tab or newline (step 3
// of the basic URL parser has work to do).
void scan_input(std::string_view s, bool& ascii, bool& tabs) {
  const char* d = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    __m128i high = _mm_setzero_si128(), found = _mm_setzero_si128();
    auto block = [&](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      high = _mm_or_si128(high, v);
      found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) block(d + i);
    // The last sixteen bytes, overlapping ones already seen.
    if (i < n) block(d + n - 16);
    ascii = _mm_movemask_epi8(high) == 0;
    tabs = _mm_movemask_epi8(found) != 0;
    return;
  }
#endif
  unsigned high = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(d[i]);
    high |= c;
    found = found || c == '\t' || c == '\n' || c == '\r';
  }
  ascii = high < 0x80;
  tabs = found;
}

}  // namespace

// 1 for the bytes that no serialized domain of the shortcut holds.
constexpr std::array<std::uint8_t, 256> serialized_host_bytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-' || c == '.' ? 0 : 1;
  return t;
}();

// OPTIMIZATION: an http or https URL already in its serialized form parses to
// itself (plus the '/' of an empty path), so it is only checked and split:
// lowercase ASCII domain labels that need no IDNA and cannot read as an IPv4
// address, no port or credentials, and a path, query and fragment of
// printable ASCII that nothing percent-encodes and without dot segments.
// Anything else is left to the parser. Measured in bench/url_bench.cpp:
// BM_ParseSerialized 1.5-2x faster than BM_ParseSerialized_Parser on the same
// URLs (the rest of the time is the allocation of href).
std::optional<Url> parse_serialized_http(std::string_view input) {
  std::size_t scheme_length = 0;
  if (input.starts_with("https://"))
    scheme_length = 5;
  else if (input.starts_with("http://"))
    scheme_length = 4;
  else
    return std::nullopt;
  // The host: labels of [a-z0-9-], none empty, none an A-label ("xn--"),
  // the last not starting with a digit (it could end in a number).
  const std::size_t host_begin = scheme_length + 3;
  const std::size_t host_end = find_class(input, host_begin, serialized_host_bytes, 1);
  const std::string_view host = input.substr(host_begin, host_end - host_begin);
  const std::size_t last_label = host.rfind('.') + 1;  // 0 without a dot
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos || host.find("xn--") != std::string_view::npos ||
      is_ascii_digit(host[last_label]))
    return std::nullopt;
  if (host_end < input.size() && input[host_end] != '/' && input[host_end] != '?' && input[host_end] != '#')
    return std::nullopt;
  // The path up to '?' or '#', one segment at a time; a segment that starts
  // with '.' or '%' may be a dot segment.
  auto dot_segment = [&](std::size_t begin, std::size_t end) {
    const std::string_view segment = input.substr(begin, end - begin);
    return !segment.empty() && (segment[0] == '.' || segment[0] == '%') &&
           (is_single_dot_segment(segment) || is_double_dot_segment(segment));
  };
  std::size_t path_end = host_end;
  while (path_end < input.size() && input[path_end] == '/') {
    const std::size_t segment_begin = path_end + 1;
    path_end = find_in<special_path_run_end>(input, segment_begin);
    if (dot_segment(segment_begin, path_end)) return std::nullopt;
  }
  if (path_end < input.size() && input[path_end] != '?' && input[path_end] != '#') return std::nullopt;
  // The query up to '#', and the fragment.
  std::size_t query_end = path_end;
  if (query_end < input.size() && input[query_end] == '?')
    query_end = find_in<special_query_class>(input, query_end + 1);
  if (query_end < input.size() &&
      (input[query_end] != '#' || find_in<fragment_class>(input, query_end + 1) != input.size()))
    return std::nullopt;
  const std::string_view path = path_end > host_end ? input.substr(host_end, path_end - host_end) : "/";
  std::optional<std::string_view> query, fragment;
  if (path_end < query_end) query = input.substr(path_end + 1, query_end - path_end - 1);
  if (query_end < input.size()) fragment = input.substr(query_end + 1);
  return UrlBuilder::serialize(input.substr(0, scheme_length), {}, {}, HostKind::domain, host, std::nullopt,
                               path, false, query, fragment);
}

std::optional<Url> parse_relative_segment(std::string_view input, const Url& base) {
  // The relative state, then the path state: the base's path less its last
  // segment, then the input, which has nothing to percent-encode and is no
  // dot segment; the query and the fragment go.
  if (input.empty() || input == "." || input == ".." || (base.scheme() != "http" && base.scheme() != "https"))
    return std::nullopt;
  for (const char c : input) {
    if (!is_ascii_alphanumeric(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
  }
  if (base.href().size() + input.size() > std::numeric_limits<std::uint32_t>::max() - 1) return std::nullopt;
  return UrlBuilder::with_last_segment(base, input);
}

std::optional<Url> parse_full(std::string_view input, const Url* base) {
  // Decode the bytes as UTF-8 first when they are not valid UTF-8.
  std::string decoded;
  bool all_ascii = true, tabs = false;
  scan_input(input, all_ascii, tabs);
  if (!all_ascii && !encoding::is_valid_utf8(input)) {
    decoded = encoding::decode(input, encoding::Encoding::utf_8);
    input = decoded;
  }
  // OPTIMIZATION: the working record is kept per thread, so its strings keep
  // their capacity from one parse to the next. A fresh record per parse costs
  // 11-15% more time in bench/url_bench.cpp (BM_ParseRealistic,
  // BM_ParseAsciiOnly, BM_RelativeAgainstBase) and 12% more instructions.
  thread_local Record record;
  record.clear();
  if (!basic_url_parse(input, base, record, tabs)) return std::nullopt;
  Url u = UrlBuilder::serialize(record);
  if (u.href().size() > std::numeric_limits<std::uint32_t>::max() - 1) return std::nullopt;
  return u;
}

}  // namespace url::internal

namespace url {

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Inputs beyond what the 32-bit offsets can address are refused.
  if (input.size() > std::numeric_limits<std::uint32_t>::max() / 4) return std::nullopt;
  if (base == nullptr) {
    if (auto u = internal::parse_serialized_http(input)) return u;
  } else if (auto u = internal::parse_relative_segment(input, *base)) {
    return u;
  }
  return internal::parse_full(input, base);
}

}  // namespace url
