/*
 * Ends the process with a masked report; _Exit need not flush stdio buffers, hence the explicit
 * fflush calls.
 */
#include "driver/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/console.h"

void fatal(std::string_view message) {
  std::fflush(stdout);
  const std::string report =
      for_standard_error(without_secrets(std::string(message)) + '\n', Severity::error);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(fatal_exit_status);
}
