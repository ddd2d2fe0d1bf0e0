// Reads the input as records that use every member kind, in both the object
// and the positional form. A failure must carry a position inside the text; a
// success must survive compact and pretty writing and reading again.
// (Through json::Reader: clang 14 has no std::expected on libstdc++ 12.)
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace {
enum class Kind : std::uint8_t { alpha, beta, gamma };
}

template <>
struct json::EnumNames<Kind> {
  static constexpr std::array<std::string_view, 3> names{"alpha", "beta", "gamma"};
};

namespace {

struct Leaf {
  std::string name;
  bool flag = false;
  static constexpr std::string_view record_name = "Leaf";
  static constexpr auto fields =
      std::tuple{json::field("name", &Leaf::name), json::field("flag", &Leaf::flag)};
};

struct Node {
  std::string text;
  Kind kind{};
  std::optional<std::int32_t> small;
  std::int64_t big = 0;
  std::optional<std::string> note;
  std::vector<Leaf> leaves;
  Leaf leaf;
  static constexpr std::string_view record_name = "Node";
  static constexpr auto fields =
      std::tuple{json::field("text", &Node::text),   json::field("kind", &Node::kind),
                 json::field("small", &Node::small), json::field("big", &Node::big),
                 json::field("note", &Node::note),   json::field("leaves", &Node::leaves),
                 json::field("leaf", &Node::leaf)};
};

template <class T>
bool read(std::string_view text, T& out, json::Error& error) {
  json::Reader r(text);
  if (json::read_document(r, out)) return true;
  error = r.error();
  return false;
}

template <class T>
void check(std::string_view text) {
  T value{};
  json::Error error;
  if (!read(text, value, error)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (error.line < 1 || error.line > lines || error.column > text.size() || error.description.empty())
      std::abort();
    if (error.report().empty()) std::abort();
    return;
  }
  const std::string compact = json::write_compact(value);
  for (const std::string& written : {compact, json::write_pretty(value)}) {
    T again{};
    if (!read(written, again, error) || json::write_compact(again) != compact) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<Node>(text);
  check<std::vector<Leaf>>(text);
  return 0;
}
