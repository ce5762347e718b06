/*
 * Converts between RFC 3339 text and DateTime's count of nanoseconds since the Unix epoch in UTC.
 * Parsing reads fixed-position fields, checks calendar and clock ranges, folds any offset into UTC
 * and maps a leap second onto the last nanosecond of its minute. Formatting splits the count by
 * floor division into days and seconds and always writes UTC with a Z.
 */
#include "quorlin/schema/date_time.h"

#include <limits>

#include <fmt/format.h>

namespace quorlin {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity so that instants before the epoch fall into the earlier day:
// floor_div(-1, 86'400) has q = 0 and a nonzero remainder with differing signs, so it gives -1.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil; exact over the whole int64 day range we use).
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts February, and any leap day, at the end of the year, so the
  // day-of-year formula needs no leap case.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil; January and February are moved back into the following year, since
// the March-based count placed them in the one before.
constexpr CivilDate civil_from_days(int64_t days) {
  days += 719'468;
  const int64_t era = floor_div(days, 146'097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool is_leap_year(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned days_in_month(int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11'017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool char_at(std::string_view text, size_t pos, char expected) { return pos < text.size() && text[pos] == expected; }

}  // namespace

std::optional<DateTime> DateTime::parse_rfc3339(std::string_view text) {
  const auto year = read_digits(text, 0, 4);
  const auto month = read_digits(text, 5, 2);
  const auto day = read_digits(text, 8, 2);
  const auto hour = read_digits(text, 11, 2);
  const auto minute = read_digits(text, 14, 2);
  const auto second = read_digits(text, 17, 2);
  // Each read checked its end against the size, so from here the text has at least 19 bytes and
  // text[10] is in range.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!char_at(text, 4, '-') || !char_at(text, 7, '-') || !char_at(text, 13, ':') || !char_at(text, 16, ':')) {
    return std::nullopt;
  }
  // Any ASCII byte is accepted between the date and the time; only bytes of 0x80 and above are
  // refused.
  if (static_cast<unsigned char>(text[10]) >= 0x80) return std::nullopt;
  // The day is checked against the real month length, so 2023-02-29 fails and 2024-02-29 passes; a
  // second of 60 is let through for a leap second.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  size_t pos = 19;
  int64_t fraction = 0;
  // Only nine fraction digits are kept and later ones are dropped; fewer are padded, so ".5" gives
  // 5 and then 500'000'000 nanoseconds.
  if (char_at(text, pos, '.')) {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) fraction = fraction * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (size_t d = digits; d < 9; ++d) fraction *= 10;
  }

  // The offset is local time minus UTC: "+05:30" gives 330 minutes, which is subtracted below to
  // reach UTC.
  int64_t offset_minutes = 0;
  if (char_at(text, pos, 'Z') || char_at(text, pos, 'z')) {
    ++pos;
  } else if (char_at(text, pos, '+') || char_at(text, pos, '-')) {
    const bool negative = text[pos] == '-';
    const auto offset_hour = read_digits(text, pos + 1, 2);
    const auto offset_minute = read_digits(text, pos + 4, 2);
    if (!offset_hour || !offset_minute || !char_at(text, pos + 3, ':')) return std::nullopt;
    if (*offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_minutes = static_cast<int64_t>(*offset_hour) * 60 + *offset_minute;
    if (negative) offset_minutes = -offset_minutes;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  int64_t local_minutes = static_cast<int64_t>(*hour) * 60 + *minute;
  unsigned whole_seconds = *second;
  // Example: 00:59:60+01:00 gives (59 - 60) % 1440 = -1, which is lifted to 1439, so it is
  // accepted as the last nanosecond of that minute.
  if (whole_seconds == 60) {
    // A leap second exists only at the end of a UTC day.
    const int64_t utc_minute_of_day = ((local_minutes - offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minute_of_day != 1439) return std::nullopt;
    whole_seconds = 59;
    fraction = kNanosPerSecond - 1;
  }
  const int64_t seconds = days_from_civil(*year, *month, *day) * kSecondsPerDay +
                          (local_minutes - offset_minutes) * 60 + whole_seconds;
  // Wide arithmetic: the earliest instant has a negative whole-second part
  // whose product alone lies below the range.
  const __int128 nanos = static_cast<__int128>(seconds) * kNanosPerSecond + fraction;
  if (nanos < std::numeric_limits<int64_t>::min() || nanos > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return DateTime(static_cast<int64_t>(nanos));
}

void DateTime::append_rfc3339(std::string& out) const {
  // Example: nanos_ = -1 gives seconds -1, sub_nanos 999'999'999, days -1 and second_of_day
  // 86'399, which prints as 1969-12-31T23:59:59.999999999Z.
  const int64_t seconds = floor_div(nanos_, kNanosPerSecond);
  const auto sub_nanos = static_cast<uint32_t>(nanos_ - seconds * kNanosPerSecond);
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                 second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  // Trailing zeros are cut from the nine-digit fraction, so 500'000'000 prints as .5; a zero
  // fraction prints nothing.
  if (sub_nanos != 0) {
    std::string digits = fmt::format("{:09}", sub_nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  out += 'Z';
}

std::string DateTime::to_rfc3339() const {
  std::string out;
  append_rfc3339(out);
  return out;
}

}  // namespace quorlin
