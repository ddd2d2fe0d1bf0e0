#include "driver/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::string report(message);
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(fatal_exit_status);
}
