/*
 * Formats the start of a cycle as a UTC clock time for its console line.
 */
#include "driver/schedule.h"

namespace schedule {

std::string utc_time_of_day(TimePoint t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  // Subtracting the last midnight leaves 0 to 86399 seconds: 3661 gives "01:01:01". floor rounds
  // down before 1970 too.
  const std::chrono::hh_mm_ss time{seconds - std::chrono::floor<std::chrono::days>(seconds)};
  std::string text;
  const auto two = [&](long value) {
    text += static_cast<char>('0' + value / 10);
    text += static_cast<char>('0' + value % 10);
  };
  two(time.hours().count());
  text += ':';
  two(time.minutes().count());
  text += ':';
  two(static_cast<long>(time.seconds().count()));
  return text;
}

std::string started_line(TimePoint cycle_start) {
  return "Started loop at " + utc_time_of_day(cycle_start) + " UTC\n";
}

}  // namespace schedule
