/*
 * Checks the loop's timing rules on made-up times, so no test really sleeps. The end-of-cycle wait
 * gets its clock and its sleep as callables, which lets a test move time on by hand or cut a sleep
 * short. The rest covers the start line, the reload threshold and the list of rate-limit waits,
 * each tested at its boundaries.
 */
#include "driver/schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono;
using schedule::TimePoint;

// sys_days counts from the epoch in UTC, so the results do not depend on the machine's time zone.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(Schedule, StartedLineShowsUtcTimeOfDayWithTwoDigits) {
  // The 999 ms are dropped, not rounded up to second 10.
  EXPECT_EQ(schedule::started_line(at(2026, 12, 22, 7, 5, 9, 999)), "Started loop at 07:05:09 UTC\n");
  EXPECT_EQ(schedule::started_line(at(2026, 12, 31, 23, 59, 59)), "Started loop at 23:59:59 UTC\n");
  EXPECT_EQ(schedule::started_line(at(2027, 1, 1, 0, 0, 0)), "Started loop at 00:00:00 UTC\n");
}

TEST(Schedule, ReloadNeedsMoreThanSixSeconds) {
  const TimePoint last = at(2026, 12, 22, 10, 0, 0);
  EXPECT_FALSE(schedule::reload_due(last, last));
  // The limit itself is not yet due; one millisecond more is.
  EXPECT_FALSE(schedule::reload_due(last, last + seconds(6)));
  EXPECT_TRUE(schedule::reload_due(last, last + seconds(6) + milliseconds(1)));
  EXPECT_TRUE(schedule::reload_due(last, last + seconds(60)));
}

// The bot's end-of-cycle wait on a clock that sleeping moves on: the times at
// which it reads the clock. It checks before each 10 s sleep; a cycle whose
// work took 60 s or more goes straight on.
std::vector<TimePoint> wait_checks(TimePoint cycle_start, TimePoint work_done) {
  std::vector<TimePoint> checks;
  TimePoint now = work_done;
  const bool finished = schedule::wait_for_cycle_end(
      cycle_start,
      [&] {
        checks.push_back(now);
        return now;
      },
      [&](auto step) {
        // Moves the same variable that the clock lambda reads; otherwise the wait would never see
        // time pass. Returning true means the sleep was not cut.
        now += step;
        return true;
      });
  EXPECT_TRUE(finished);
  return checks;
}

TEST(Schedule, WaitEndsEarlyWhenItsSleepIsCut) {
  const TimePoint start = at(2026, 12, 22, 12, 0, 0);
  int sleeps = 0;
  // The clock stands still at 5 s, so time cannot end this wait. The first sleep returns true and
  // the second false, which must end it at once with false.
  EXPECT_FALSE(schedule::wait_for_cycle_end(
      start, [&] { return start + seconds(5); }, [&](auto) { return ++sleeps < 2; }));
  EXPECT_EQ(sleeps, 2);
}

TEST(Schedule, WaitAcrossMidnightUsesFullDateTimes) {
  const TimePoint start = at(2026, 12, 31, 23, 59, 30);
  const auto checks = wait_checks(start, at(2026, 12, 31, 23, 59, 35));
  // The checks fall 5, 15, 25, 35, 45, 55 and 65 s after the start; 65 is the first to reach 60,
  // so the seventh check ends the wait. Times of day alone would jump backwards at midnight.
  const std::vector<TimePoint> expected = {at(2026, 12, 31, 23, 59, 35), at(2026, 12, 31, 23, 59, 45),
                                           at(2026, 12, 31, 23, 59, 55), at(2027, 1, 1, 0, 0, 5),
                                           at(2027, 1, 1, 0, 0, 15),     at(2027, 1, 1, 0, 0, 25),
                                           at(2027, 1, 1, 0, 0, 35)};
  EXPECT_EQ(checks, expected);
}

TEST(Schedule, LongCycleGoesStraightOn) {
  const TimePoint start = at(2026, 12, 22, 12, 0, 0);
  EXPECT_EQ(wait_checks(start, start + seconds(75)).size(), 1u);
  // Exactly 60 s already counts as a full cycle, so the single check is followed by no sleep.
  EXPECT_EQ(wait_checks(start, start + seconds(60)).size(), 1u);
  // Work done at 59.9 s: one more step, so the cycle lasts 69.9 s.
  EXPECT_EQ(wait_checks(start, start + milliseconds(59900)).size(), 2u);
}

}  // namespace

namespace {

TEST(RateLimitWaits, DoubleFromThirtySecondsUpToTenMinutesForHalfAnHourInAll) {
  using std::chrono::seconds;
  const auto& waits = schedule::rate_limit_waits;
  EXPECT_EQ(waits.front(), seconds(30));
  std::chrono::seconds total{0};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_LE(waits[i], std::chrono::minutes(10)) << i;
    // The last wait is left out of the doubling rule because it only fills up the total: 30, 60,
    // 120, 240, 480 and 600 s make 1530, which leaves 270 s to reach 1800.
    if (i > 0 && i + 1 < waits.size()) {
      EXPECT_EQ(waits[i], std::min<seconds>(waits[i - 1] * 2, seconds(600))) << i;
    }
    total += waits[i];
  }
  EXPECT_EQ(total, std::chrono::minutes(30));
}

}  // namespace
