#pragma once
// The host parser, between the basic URL parser and the host kinds of url::Url.
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::internal {

// A parsed host, serialized (https://url.spec.whatwg.org/#host-serializing).
struct Host {
  HostKind kind = HostKind::none;
  std::string text;
  void set_empty() {
    kind = HostKind::empty;
    text.clear();
  }
};

// https://url.spec.whatwg.org/#concept-host-parser
// Writes the host to `host`; false for failure. `input` is valid UTF-8.
[[nodiscard]] bool host_parse(std::string_view input, bool is_opaque, Host& host);

}  // namespace url::internal
