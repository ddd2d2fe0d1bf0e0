#include "driver/schedule.h"

namespace schedule {

std::string started_line(TimePoint cycle_start) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(cycle_start);
  const std::chrono::hh_mm_ss time{seconds - std::chrono::floor<std::chrono::days>(seconds)};
  std::string line = "Started loop at ";
  const auto two = [&](long value) {
    line += static_cast<char>('0' + value / 10);
    line += static_cast<char>('0' + value % 10);
  };
  two(time.hours().count());
  line += ':';
  two(time.minutes().count());
  line += ':';
  two(static_cast<long>(time.seconds().count()));
  line += " UTC\n";
  return line;
}

}  // namespace schedule
