// DateTime: an instant, as a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC (late 1677 to early 2262).
//
// Date values of documents, date terms and the stored form of dates use it;
// the text form (RFC 3339 in UTC) shows dates in term descriptions, and the
// parser recognises date-time texts in JSON values.
// Plain value type; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorlin/schema/flag_options.h"

namespace quorlin {

class DateTime {
 public:
  // The epoch.
  constexpr DateTime() = default;

  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  // The coarser units wrap around on overflow (the stored form's reader
  // relies on it: a damaged microsecond count still gives some instant).
  static constexpr DateTime from_timestamp_micros(int64_t micros) { return DateTime(wrapping_mul(micros, 1'000)); }
  static constexpr DateTime from_timestamp_millis(int64_t millis) { return DateTime(wrapping_mul(millis, 1'000'000)); }
  static constexpr DateTime from_timestamp_secs(int64_t secs) { return DateTime(wrapping_mul(secs, 1'000'000'000)); }

  constexpr int64_t into_timestamp_nanos() const { return nanos_; }
  // Truncated toward zero: -1500 ns is -1 microsecond.
  constexpr int64_t into_timestamp_micros() const { return nanos_ / 1'000; }
  constexpr int64_t into_timestamp_millis() const { return nanos_ / 1'000'000; }
  constexpr int64_t into_timestamp_secs() const { return nanos_ / 1'000'000'000; }

  // The instant cut toward zero to a whole unit of `precision`: 1.5 s
  // before the epoch gives 1 s before the epoch, not 2.
  constexpr DateTime truncate(DateTimePrecision precision) const {
    const int64_t unit = precision == DateTimePrecision::Seconds        ? 1'000'000'000
                         : precision == DateTimePrecision::Milliseconds ? 1'000'000
                         : precision == DateTimePrecision::Microseconds ? 1'000
                                                                        : 1;
    return DateTime(nanos_ - nanos_ % unit);
  }

  // Reads an RFC 3339 date-time: four-digit year "-" month "-" day, any one
  // ASCII character as separator, hour ":" minute ":" second, an optional
  // "." with one or more digits (the first nine are the nanoseconds, later
  // ones are ignored), then "Z", "z" or a sign with hh ":" mm; nothing may
  // follow. Fields are range-checked (a leap second 60 only where the UTC
  // time is 23:59, read as the minute's last nanosecond). Result: the
  // instant in UTC; empty when the text does not parse or the instant lies
  // outside the representable range.
  static std::optional<DateTime> parse_rfc3339(std::string_view text);

  // The instant in UTC: YYYY-MM-DDThh:mm:ss, then "." and the nanoseconds
  // as nine digits less their trailing zeros when they are not zero, then
  // "Z" (1970-01-01T00:00:01.5Z).
  void append_rfc3339(std::string& out) const;
  std::string to_rfc3339() const;

  friend constexpr bool operator==(DateTime, DateTime) = default;
  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}
  static constexpr int64_t wrapping_mul(int64_t value, int64_t factor) {
    return static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
  }

  int64_t nanos_ = 0;
};

}  // namespace quorlin
