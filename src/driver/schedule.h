#pragma once
// The run loop's schedule as pure functions of full UTC date-time readings.
#include <array>
#include <chrono>
#include <string>

namespace schedule {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// Reload `config.json` and the community directory when more than this has
// passed since the last reload (exactly this much is not enough).
inline constexpr auto reload_interval = std::chrono::seconds(6);
// Every cycle lasts at least this long, counted from its start.
inline constexpr auto minimum_cycle = std::chrono::seconds(60);
// Sleep between two checks of the end-of-cycle wait.
inline constexpr auto wait_step = std::chrono::seconds(10);
// Pause after every feed check.
inline constexpr auto feed_pause = std::chrono::milliseconds(100);

// Waits before sending a post again that the instance refused for its rate
// limit: from 30 s doubling up to 10 min, the last one cut so that they add up
// to 30 min, after which the refusal is reported.
inline constexpr std::array<std::chrono::seconds, 7> rate_limit_waits{
    std::chrono::seconds(30),  std::chrono::seconds(60),  std::chrono::seconds(120),
    std::chrono::seconds(240), std::chrono::seconds(480), std::chrono::seconds(600),
    std::chrono::seconds(270)};

[[nodiscard]] inline bool reload_due(TimePoint last_reload, TimePoint cycle_start) {
  return cycle_start - last_reload > reload_interval;
}

// True once the cycle has lasted its minimum; checked before every sleep.
[[nodiscard]] inline bool cycle_over(TimePoint cycle_start, TimePoint now) {
  return now - cycle_start >= minimum_cycle;
}

// After a post is refused with 401, the bot logs in again, but at most once in
// this time: Lemmy allows 3 to 10 logins an hour.
inline constexpr auto relogin_interval = std::chrono::minutes(20);

// The end-of-cycle wait: reads `now()`; while less than the minimum cycle has
// passed since `cycle_start`, calls `sleep(wait_step)` and reads again.
// `sleep` returns false when the wait is to end early (a stop); so does this.
template <class Now, class Sleep>
bool wait_for_cycle_end(TimePoint cycle_start, Now now, Sleep sleep) {
  while (!cycle_over(cycle_start, now()))
    if (!sleep(wait_step)) return false;
  return true;
}

// "HH:MM:SS", the UTC time of day of `t` (24-hour clock, two digits each).
[[nodiscard]] std::string utc_time_of_day(TimePoint t);

// "Started loop at HH:MM:SS UTC\n" for the cycle start.
[[nodiscard]] std::string started_line(TimePoint cycle_start);

}  // namespace schedule
