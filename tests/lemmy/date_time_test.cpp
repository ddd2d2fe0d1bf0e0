/*
 * Checks the parsing and formatting of date-times without a zone through two tables of cases. An
 * accepted text is parsed, compared field by field with the expected value and then formatted
 * again from the parsed result. A rejected text must fail with one particular reason, so the
 * tables also fix which reason wins for a given fault. The formatted text is listed separately
 * from the input because the fraction is normalized on the way out.
 */
#include "lemmy/date_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lemmy::DateTime;
using lemmy::DateTimeError;

struct Accepted {
  std::string text;
  // Year, month, day, hour, minute, second and nanoseconds, in that order.
  DateTime value;
  std::string formatted;  // format_date_time of the value
};

class DateTimeAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(DateTimeAccepted, ParsesToFieldsAndFormatsBack) {
  const Accepted& c = GetParam();
  auto parsed = lemmy::parse_date_time(c.text);
  // Stops the case on failure, since the lines below dereference the result.
  ASSERT_TRUE(parsed) << lemmy::describe(parsed.error());
  EXPECT_EQ(*parsed, c.value);
  EXPECT_EQ(lemmy::format_date_time(*parsed), c.formatted);
}

// A fraction is scaled to nanoseconds and written back with three, six or nine digits, or left out
// when zero: .5 becomes 500'000'000 and returns as .500, while .000 disappears. The table also
// fixes the edges of the ranges: year 0, second 60, and 29 February in 2000, a leap year because
// 400 divides it.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateTimeAccepted,
    testing::Values(
        Accepted{"2023-01-02T03:04:05", {2023, 1, 2, 3, 4, 5, 0}, "2023-01-02T03:04:05"},
        Accepted{"2024-02-29T00:00:00.5", {2024, 2, 29, 0, 0, 0, 500'000'000}, "2024-02-29T00:00:00.500"},
        Accepted{"2022-12-31T23:59:59.123456",
                 {2022, 12, 31, 23, 59, 59, 123'456'000},
                 "2022-12-31T23:59:59.123456"},
        // Digits past the ninth are read and dropped, not rounded.
        Accepted{"1999-07-08T09:10:11.1234567899",
                 {1999, 7, 8, 9, 10, 11, 123'456'789},
                 "1999-07-08T09:10:11.123456789"},
        Accepted{"2023-06-15T12:00:00.000", {2023, 6, 15, 12, 0, 0, 0}, "2023-06-15T12:00:00"},
        Accepted{"2000-02-29T00:00:00", {2000, 2, 29, 0, 0, 0, 0}, "2000-02-29T00:00:00"},
        Accepted{"0000-01-01T00:00:00", {0, 1, 1, 0, 0, 0, 0}, "0000-01-01T00:00:00"},
        Accepted{"2016-12-31T23:59:60", {2016, 12, 31, 23, 59, 60, 0}, "2016-12-31T23:59:60"}));

struct Rejected {
  std::string text;
  DateTimeError error;
};

class DateTimeRejected : public testing::TestWithParam<Rejected> {};

// Compares the error code itself; the description just makes a failure readable.
TEST_P(DateTimeRejected, FailsWithItsReason) {
  const Rejected& c = GetParam();
  auto parsed = lemmy::parse_date_time(c.text);
  ASSERT_FALSE(parsed) << c.text;
  EXPECT_EQ(parsed.error(), c.error) << c.text << ": " << lemmy::describe(parsed.error());
}

// The reasons differ by where reading stops. Text that ends while more is needed is too_short, a
// wrong character inside the form is invalid, and characters left after a complete value are
// trailing. That is why a comma after the seconds is trailing, but a point followed by Z is
// invalid: the point has already opened a fraction. Well-formed digits that name no real date or
// time are out_of_range, such as 29 February 1900, since 100 divides that year and 400 doesn't.
INSTANTIATE_TEST_SUITE_P(Forms, DateTimeRejected,
                         testing::Values(
                             // Zones are not part of the value.
                             Rejected{"2023-01-02T03:04:05Z", DateTimeError::trailing},
                             Rejected{"2023-01-02T03:04:05+00:00", DateTimeError::trailing},
                             Rejected{"2023-01-02T03:04:05.123456Z", DateTimeError::trailing},
                             Rejected{"2023-01-02T03:04:05 ", DateTimeError::trailing},
                             // A point needs a digit after it.
                             Rejected{"2023-01-02T03:04:05.", DateTimeError::too_short},
                             Rejected{"2023-01-02T03:04:05.Z", DateTimeError::invalid},
                             Rejected{"2023-01-02T03:04:05,5", DateTimeError::trailing},
                             // Truncated and malformed forms.
                             Rejected{"", DateTimeError::too_short},
                             Rejected{"2023-01-02", DateTimeError::too_short},
                             Rejected{"2023-01-02T03:04", DateTimeError::too_short},
                             Rejected{"2023-01-02 03:04:05", DateTimeError::invalid},
                             Rejected{"2023-01-02t03:04:05", DateTimeError::invalid},
                             Rejected{"2023-1-02T03:04:05", DateTimeError::invalid},
                             Rejected{"+2023-01-02T03:04:05", DateTimeError::invalid},
                             Rejected{"２023-01-02T03:04:05", DateTimeError::invalid},
                             // Calendar and clock ranges.
                             Rejected{"2023-02-29T00:00:00", DateTimeError::out_of_range},
                             Rejected{"1900-02-29T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-04-31T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-01-32T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-00-10T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-13-10T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-01-00T00:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-01-02T24:00:00", DateTimeError::out_of_range},
                             Rejected{"2023-01-02T23:60:00", DateTimeError::out_of_range},
                             Rejected{"2023-01-02T23:59:61", DateTimeError::out_of_range}));

}  // namespace
