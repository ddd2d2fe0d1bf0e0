/*
 * Converts between date-time text and DateTime. Parsing first tries to read the 19 leading
 * characters in one step; if their shape is wrong, nothing has been consumed and a field-by-field
 * loop starts again from the beginning to find which error to report. The fraction and the end of
 * the text come next, and ranges are checked last, so a text with both a bad month and a trailing
 * zone reports the trailing input. Formatting does no range checks of its own.
 */
#include "lemmy/date_time.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace lemmy {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_leap_year(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1..12, because it indexes the table after subtracting one.
constexpr std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) {
  constexpr std::array<std::uint8_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

static_assert(days_in_month(2024, 2) == 29 && days_in_month(2023, 2) == 28 && days_in_month(1900, 2) == 28 &&
              days_in_month(2000, 2) == 29 && days_in_month(2023, 12) == 31);

// Walks the text one field at a time.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly `width` digits. On failure the position stays at the offending character or at
  // the end, with the digits before it consumed. The widths used here are at most 4, so the value
  // cannot overflow.
  std::expected<std::uint32_t, DateTimeError> digits(std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (pos_ == text_.size()) return std::unexpected(DateTimeError::too_short);
      const char c = text_[pos_];
      if (!is_digit(c)) return std::unexpected(DateTimeError::invalid);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      ++pos_;
    }
    return value;
  }

  std::expected<void, DateTimeError> literal(char expected) {
    if (pos_ == text_.size()) return std::unexpected(DateTimeError::too_short);
    if (text_[pos_] != expected) return std::unexpected(DateTimeError::invalid);
    ++pos_;
    return {};
  }

  // "YYYY-MM-DDTHH:MM:SS" at the start, read in one go; false (nothing
  // consumed) when the text does not begin with exactly that shape.
  bool fixed_fields(std::array<std::uint32_t, 6>& fields) {
    if (text_.size() < 19) return false;
    const char* t = text_.data();
    // A character below '0' wraps round to a huge unsigned number: '/' gives 4294967295. The
    // single test x < 10 therefore rejects characters on both sides of the digits.
    auto d = [t](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(t[at]) - '0');
    };
    // Each digit position as its value, 10 or more when it is not a digit.
    const std::array<std::uint32_t, 14> v{d(0), d(1),  d(2),  d(3),  d(5),  d(6),  d(8),
                                          d(9), d(11), d(12), d(14), d(15), d(17), d(18)};
    bool ok = t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':';
    for (std::uint32_t x : v) ok &= x < 10;
    if (!ok) return false;
    fields = {v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3],
              v[4] * 10 + v[5],
              v[6] * 10 + v[7],
              v[8] * 10 + v[9],
              v[10] * 10 + v[11],
              v[12] * 10 + v[13]};
    pos_ = 19;
    return true;
  }

  bool at_end() const { return pos_ == text_.size(); }
  // Like advance(), needs at_end() to be false first, since it does not check the position.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string_view describe(DateTimeError error) {
  switch (error) {
    case DateTimeError::too_short:
      return "premature end of input";
    case DateTimeError::invalid:
      return "input contains invalid characters";
    case DateTimeError::out_of_range:
      return "input is out of range";
    case DateTimeError::trailing:
      return "trailing input";
  }
  // Reached only by a value that is none of the enumerators.
  return "invalid date-time";
}

std::expected<DateTime, DateTimeError> parse_date_time(std::string_view text) {
  Cursor in(text);
  std::array<std::uint32_t, 6> fields{};
  // Date and time fields with the separator that precedes each but the first.
  constexpr std::array<std::size_t, 6> widths{4, 2, 2, 2, 2, 2};
  constexpr std::array<char, 6> separators{'\0', '-', '-', 'T', ':', ':'};
  // Starts at 6, skipping the loop, when the fast read succeeded, and at 0 otherwise. For
  // "2024-1-05T00:00:00" the loop reads 2024, then finds '-' where the second month digit belongs
  // and returns invalid; "2024-01" ends before the next separator and returns too_short.
  for (std::size_t i = in.fixed_fields(fields) ? fields.size() : 0; i < fields.size(); ++i) {
    if (separators[i] != '\0') {
      if (auto ok = in.literal(separators[i]); !ok) return std::unexpected(ok.error());
    }
    auto value = in.digits(widths[i]);
    if (!value) return std::unexpected(value.error());
    fields[i] = *value;
  }

  // The fraction: at least one digit after the point; the first nine count.
  std::uint32_t nanosecond = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    std::size_t count = 0;
    while (!in.at_end() && is_digit(in.peek())) {
      // Digits past the ninth are counted but not added, which keeps the value at most 999999999
      // and within 32 bits.
      if (count < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) return std::unexpected(in.at_end() ? DateTimeError::too_short : DateTimeError::invalid);
    // Scales a short fraction to nanoseconds: ".5" leaves 5 with count 1, and eight
    // multiplications make it 500000000.
    for (; count < 9; ++count) nanosecond *= 10;
  }
  if (!in.at_end()) return std::unexpected(DateTimeError::trailing);

  DateTime value;
  value.year = static_cast<std::int32_t>(fields[0]);
  if (fields[1] < 1 || fields[1] > 12) return std::unexpected(DateTimeError::out_of_range);
  value.month = static_cast<std::uint8_t>(fields[1]);
  // Comes after the month check, which keeps the table look-up in bounds.
  if (fields[2] < 1 || fields[2] > days_in_month(value.year, value.month))
    return std::unexpected(DateTimeError::out_of_range);
  value.day = static_cast<std::uint8_t>(fields[2]);
  // A leap second is written as second 60.
  if (fields[3] > 23 || fields[4] > 59 || fields[5] > 60) return std::unexpected(DateTimeError::out_of_range);
  value.hour = static_cast<std::uint8_t>(fields[3]);
  value.minute = static_cast<std::uint8_t>(fields[4]);
  value.second = static_cast<std::uint8_t>(fields[5]);
  value.nanosecond = nanosecond;
  return value;
}

std::string format_date_time(const DateTime& value) {
  char buffer[40];
  // Even the extreme values of the field types give at most 31 characters, so the buffer holds the
  // text and `length` is its real size.
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u",
                             static_cast<int>(value.year), unsigned{value.month}, unsigned{value.day},
                             unsigned{value.hour}, unsigned{value.minute}, unsigned{value.second});
  std::string out(buffer, static_cast<std::size_t>(length));
  if (value.nanosecond != 0) {
    // Picks the shortest of the three widths that loses nothing: 500000000 becomes ".500", 1500000
    // becomes ".001500" and 1 becomes ".000000001". The zero padding keeps each digit in its
    // decimal place.
    if (value.nanosecond % 1'000'000 == 0)
      length = std::snprintf(buffer, sizeof buffer, ".%03u", value.nanosecond / 1'000'000);
    else if (value.nanosecond % 1'000 == 0)
      length = std::snprintf(buffer, sizeof buffer, ".%06u", value.nanosecond / 1'000);
    else
      length = std::snprintf(buffer, sizeof buffer, ".%09u", value.nanosecond);
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace lemmy
