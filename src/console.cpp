/*
 * Writes by explicit length, so the text needs no terminating zero.
 */
#include "console.h"

#include <cstdio>

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
