// Dates: RFC 3339 reading (JSON values) and the UTC text of term descriptions.
#include "quorlin/schema/date_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorlin {
namespace {

// Timestamps are counted in nanoseconds, so one second is 10^9 units.
constexpr int64_t kSecond = 1'000'000'000;

// Each case either parses to an exact nanosecond count or is refused. For example, "01:00+01:00"
// is midnight UTC, which gives 0, and "-00:30" puts the instant 1800 s after midnight UTC.
TEST(DateTime, ParsesRfc3339) {
  struct Case {
    const char* text;
    std::optional<int64_t> nanos;
  };
  // The leap second 23:59:60 folds into the last nanosecond of the previous second: 1'483'228'799
  // s plus 999'999'999 ns. The range ends are exactly the int64 nanosecond limits, so one
  // nanosecond past the maximum is refused.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:01z", kSecond},
      {"1970-01-01T00:00:01.5Z", kSecond + 500'000'000},
      {"1970-01-01 01:00:00+01:00", 0},  // any separator; the offset moves the instant
      {"1970-01-01x00:00:00-00:30", 1800 * kSecond},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T00:00:00.1234567891234Z", 123'456'789},  // digits past the ninth are ignored
      {"2000-02-29T12:00:00Z", 951'825'600 * kSecond},
      {"2016-12-31T23:59:60Z", 1'483'228'799 * kSecond + 999'999'999},  // leap second
      {"2017-01-01T00:59:60+01:00", 1'483'228'799 * kSecond + 999'999'999},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<int64_t>::min()},
      // Refused.
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},  // past the range
      {"9999-12-31T23:59:59-23:59", std::nullopt},
      {"1970-01-01T00:00:00", std::nullopt},             // no zone
      {"1970-01-01T00:00:00Zx", std::nullopt},           // trailing text
      {"1970-01-01T00:00:00.Z", std::nullopt},           // no fraction digit
      {"1970-13-01T00:00:00Z", std::nullopt},
      {"1970-00-01T00:00:00Z", std::nullopt},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"1970-04-31T00:00:00Z", std::nullopt},
      {"1970-01-01T24:00:00Z", std::nullopt},
      {"1970-01-01T00:60:00Z", std::nullopt},
      {"1970-01-01T12:00:60Z", std::nullopt},  // a leap second only ends a UTC day
      {"1970-01-01T00:00:00+24:00", std::nullopt},
      {"1970-01-01T00:00:00+0100", std::nullopt},
      {"1970-1-01T00:00:00Z", std::nullopt},
      {"12 apples", std::nullopt},
      {"1970-01-01\xc3\xa9" "00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = DateTime::parse_rfc3339(c.text);
    if (c.nanos) {
      // ASSERT stops the case before parsed is dereferenced on the next line.
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed->into_timestamp_nanos(), *c.nanos) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

// The output prints only the fraction digits needed. For example, -1'500 ns lies 1.5 µs before the
// epoch and prints as .9999985.
TEST(DateTime, Rfc3339Text) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {kSecond + 500'000'000, "1970-01-01T00:00:01.5Z"},
      {-1'500, "1969-12-31T23:59:59.9999985Z"},
      {-kSecond, "1969-12-31T23:59:59Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {951'825'600 * kSecond, "2000-02-29T12:00:00Z"},
      {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
      {std::numeric_limits<int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).to_rfc3339(), c.text);
}

TEST(DateTime, TextReadsBack) {
  // A fixed seed makes the 5000 random instants repeatable. Any int64 is a valid timestamp, so
  // every one must survive formatting and parsing unchanged.
  std::mt19937_64 rng(3339);
  for (int i = 0; i < 5000; ++i) {
    const auto date = DateTime::from_timestamp_nanos(static_cast<int64_t>(rng()));
    ASSERT_EQ(DateTime::parse_rfc3339(date.to_rfc3339()), date) << date.to_rfc3339();
  }
}

// Truncation goes toward zero. -1'500 ns becomes -1 µs, not -2 µs, and -1.5 s becomes -1 s.
TEST(DateTime, UnitsTruncateTowardZero) {
  // A short alias for the nanosecond constructor.
  const auto at = DateTime::from_timestamp_nanos;
  EXPECT_EQ(at(1'500).into_timestamp_micros(), 1);
  EXPECT_EQ(at(-1'500).into_timestamp_micros(), -1);
  EXPECT_EQ(at(-1'500'000'000).truncate(DateTimePrecision::Seconds), at(-kSecond));
  EXPECT_EQ(at(1'999'999'999).truncate(DateTimePrecision::Milliseconds), at(1'999'000'000));
  EXPECT_EQ(at(-1'999).truncate(DateTimePrecision::Microseconds), at(-1'000));
  EXPECT_EQ(at(-1'999).truncate(DateTimePrecision::Nanoseconds), at(-1'999));
  // Going the other way is exact: -1 µs is -1'000 ns.
  EXPECT_EQ(DateTime::from_timestamp_micros(-1).into_timestamp_nanos(), -1'000);
  // Coarse units wrap rather than overflow.
  EXPECT_EQ(DateTime::from_timestamp_micros(std::numeric_limits<int64_t>::max()).into_timestamp_nanos(), -1'000);
}

}  // namespace
}  // namespace quorlin
