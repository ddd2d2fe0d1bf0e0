#pragma once
#include <string_view>

// Writes `text` to standard output at once (flushed), so that every line
// reaches a pipe, a file or a service log as soon as it is printed.
void print(std::string_view text);
