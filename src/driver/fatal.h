#pragma once
#include <string_view>

// The one way the program stops on a failure: flushes standard output, writes
// `message` and a line feed to standard error and exits with status 101.
// Only the edges call it (file load/save, login, feed check, submission and
// the HTTP client's builder); the layers below return errors as values.
[[noreturn]] void fatal(std::string_view message);

// Exit status of a fatal stop.
inline constexpr int fatal_exit_status = 101;
