#pragma once
// The document kinds that `feedposter-probe read` knows, shared with the
// report tests (tests/json/reports_test.cpp) so both go through the same code.
#include <span>
#include <string>
#include <string_view>

// What the input bytes are.
enum class ReadInput {
  file,   // file content: bytes that are not UTF-8 are a read failure
  text,   // text already decoded to UTF-8
  bytes,  // raw bytes handed to the JSON reader as they are
};

struct ReadKind {
  std::string_view name;
  ReadInput input;
  // The text (or bytes) to the result: "OK\n" + written form, or the one-line
  // error report; without the final line feed.
  std::string (*read)(std::string_view text);
};

// Every kind, in the order of the usage text.
[[nodiscard]] std::span<const ReadKind> read_kinds();

// The whole probe output for `bytes` read as `kind`, ending in a line feed:
// "OK\n<written>\n", "<report>\n" or "READ-ERROR: <description>\n".
// Returns an empty string for an unknown kind.
[[nodiscard]] std::string run_read_kind(std::string_view kind, std::string_view bytes);
