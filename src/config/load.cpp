/*
 * Gives file failures one shape: a line naming the file, a blank line, then the detail. Loaders
 * pass these strings up as their error value.
 */
#include "config/load.h"

std::string read_failure_message(const std::string& file, const ReadError& error) {
  return "ERROR: " + file + " could not be read:\n\n" + error.description();
}

std::string parse_failure_message(const std::string& file, const json::Error& error) {
  return "ERROR: " + file + " could not be parsed:\n\n" + error.report();
}

// `code` is an errno value, wrapped as an os ReadError to reuse its description.
std::string write_failure_message(const std::string& file, int code) {
  return "ERROR: " + file + " could not be written:\n\n" + ReadError{ReadError::Kind::os, code}.description();
}

std::expected<std::string, std::string> read_file_text(const std::string& file) {
  auto text = read_text_file(file);
  if (!text) return std::unexpected(read_failure_message(file, text.error()));
  return std::move(*text);
}
