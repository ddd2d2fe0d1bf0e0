#pragma once
// A calendar date and time of day without a time zone, as the Lemmy API
// sends it: "YYYY-MM-DDTHH:MM:SS" with an optional ".fraction" of a second.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lemmy {

struct DateTime {
  std::int32_t year = 1970;      // 0000..9999
  std::uint8_t month = 1;        // 1..12
  std::uint8_t day = 1;          // 1..days of that month
  std::uint8_t hour = 0;         // 0..23
  std::uint8_t minute = 0;       // 0..59
  std::uint8_t second = 0;       // 0..60 (60 only for a leap second)
  std::uint32_t nanosecond = 0;  // 0..999'999'999

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Why a text is not a date-time.
enum class DateTimeError : std::uint8_t {
  too_short,     // the text ends before the form is complete
  invalid,       // a character that the form does not allow there
  out_of_range,  // a field outside its range, e.g. February 29 of a common year
  trailing,      // characters after the date-time (a zone designator among them)
};

// A one-line description of the error.
[[nodiscard]] std::string_view describe(DateTimeError error);

// Parses "YYYY-MM-DDTHH:MM:SS" optionally followed by '.' and one or more
// digits; digits beyond the ninth are read but not kept. Nothing else may
// follow: "Z" or an offset is an error.
[[nodiscard]] std::expected<DateTime, DateTimeError> parse_date_time(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" plus the fraction in 3, 6 or 9 digits when it is not 0.
[[nodiscard]] std::string format_date_time(const DateTime& value);

}  // namespace lemmy
