#include "driver/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/console.h"

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::string report = without_secrets(std::string(message));
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(fatal_exit_status);
}
