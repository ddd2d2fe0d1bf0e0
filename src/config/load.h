#pragma once
// The fatal edges shared by the file loaders.
#include <string>

#include "config/text_file.h"
#include "json/reader.h"

// "ERROR: <file> could not be read:\n\n" + the description.
[[nodiscard]] std::string read_failure_message(const std::string& file, const ReadError& error);
// "ERROR: <file> could not be parsed:\n\n" + the report.
[[nodiscard]] std::string parse_failure_message(const std::string& file, const json::Error& error);
// "ERROR: <file> could not be written:\n\n" + the error's description.
[[nodiscard]] std::string write_failure_message(const std::string& file, int code);

// The text of `file`, or a fatal stop with its read-failure message.
std::string read_or_stop(const std::string& file);
// A fatal stop with the parse-failure message of `file`.
[[noreturn]] void stop_parse_failure(const std::string& file, const json::Error& error);
