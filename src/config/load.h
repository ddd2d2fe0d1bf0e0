#pragma once
// The load-failure messages shared by the file loaders, and reading a file's
// text with them.
#include <expected>
#include <string>

#include "config/text_file.h"
#include "json/error.h"

// "ERROR: <file> could not be read:\n\n" + the description.
[[nodiscard]] std::string read_failure_message(const std::string& file, const ReadError& error);
// "ERROR: <file> could not be parsed:\n\n" + the report.
[[nodiscard]] std::string parse_failure_message(const std::string& file, const json::Error& error);
// "ERROR: <file> could not be written:\n\n" + the error's description.
[[nodiscard]] std::string write_failure_message(const std::string& file, int code);

// The text of `file`, or its read-failure message.
[[nodiscard]] std::expected<std::string, std::string> read_file_text(const std::string& file);

// `file` read and parsed by `parse`, or the read- or parse-failure message.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_json_file(
    const std::string& file, std::expected<T, json::Error> (*parse)(std::string_view)) {
  auto text = read_file_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = parse(*text);
  if (!value) return std::unexpected(parse_failure_message(file, value.error()));
  return std::move(*value);
}
