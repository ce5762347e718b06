// Term: the key of the inverted index, one value of one field as a byte
// string whose byte order is the order of the values.
//
//   bytes 0..3  field id, unsigned 32-bit big-endian
//   byte  4     ValueType code (value_type.h)
//   bytes 5..   value bytes:
//     Str    the UTF-8 text, no length, no terminator
//     U64    8 bytes big-endian
//     I64    8 bytes big-endian of i64_to_u64 (sign bit inverted)
//     F64    8 bytes big-endian of f64_to_u64
//     Bool   8 bytes big-endian, 1 or 0
//     Date   the nanosecond count, encoded as I64
//     Facet  the encoded path (steps joined by 0x00)
//     Bytes  the bytes as they are
//     Json   path (segments joined by 0x01), 0x00, then a leaf code and its value bytes
//     IpAddr the 16 octets of the IPv6 address, first octet first
//
// The segment writer builds terms for every indexed value, queries build
// them to look values up, and the term dictionary stores them as plain byte
// strings: terms compare, sort and hash by their bytes.
// A Term is a plain value (not synchronised); ValueBytes borrows.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/schema/date_time.h"
#include "quorlin/schema/facet.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/ip_addr.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {

inline constexpr size_t kTermHeaderLen = 5;
inline constexpr uint8_t kJsonPathEnd = 0x00;

// The Json term's parts after its code: the path and the leaf.
struct JsonTermParts {
  std::string_view path;          // segments joined by 0x01
  std::span<const uint8_t> leaf;  // the leaf's code byte and value bytes; empty when nothing follows the path
};

// A view of a term's code byte and value bytes (the term from byte 4), or
// of a Json term's leaf. Borrows the bytes, which must outlive it.
class ValueBytes {
 public:
  // Precondition: `bytes` holds at least the code byte.
  explicit ValueBytes(std::span<const uint8_t> bytes);

  uint8_t code() const { return bytes_[0]; }
  // The type of the code; an invalid code is a broken invariant and panics
  // with "The term has an invalid type code".
  ValueType typ() const;
  std::span<const uint8_t> value_bytes() const { return bytes_.subspan(1); }

  // The decoded value; empty when the type is another one or the bytes do
  // not decode (a wrong length, invalid UTF-8, a Json term without its path
  // end). An invalid code gives empty too.
  std::optional<std::string_view> as_str() const;
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;  // any non-zero value is true
  std::optional<DateTime> as_date() const;
  std::optional<std::string_view> as_facet() const;  // the encoded path
  std::optional<std::span<const uint8_t>> as_bytes() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  std::optional<JsonTermParts> as_json() const;

  // "type=<name>, <value>" of the term's text form (Term::debug). Panics on
  // an invalid code like typ().
  void append_debug(std::string& out) const;

 private:
  std::optional<std::span<const uint8_t>> fixed_value(ValueType type, size_t len) const;
  // The value part of the text form for a type other than Json.
  void append_leaf_debug(std::string& out, ValueType type) const;

  std::span<const uint8_t> bytes_;
};

class Term {
 public:
  // The header alone: the field and the type, no value bytes yet.
  static Term with_type_and_field(ValueType type, Field field);

  // A Str term of exactly 5 + text.size() bytes, allocated once.
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_i64(Field field, int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  // The instant exactly as given (the layout holds any nanosecond count).
  static Term from_field_date(Field field, DateTime value);
  // The instant truncated toward zero to a whole second: the form in which
  // the segment writer indexes every date, whatever the field's precision.
  static Term from_field_date_seconds(Field field, DateTime value);
  static Term from_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const uint8_t> bytes);
  static Term from_field_ip_addr(Field field, const Ipv6Addr& addr);
  // A Json term up to its leaf: the header, the path (segments joined by
  // 0x01, as JsonPathWriter builds it) and the path end 0x00. Append the
  // leaf with append_type_code and one of the value appenders.
  // Precondition: the path holds no 0x00 byte (it would end the path early).
  static Term from_field_json_path(Field field, std::string_view json_path);

  // Takes bytes read back from an index. Precondition: at least the 5-byte header.
  static Term wrap(std::vector<uint8_t> bytes);

  // Reuse of a buffer: drops the value bytes and rewrites the header.
  void set_field_and_type(Field field, ValueType type);
  // Keeps the header and the first `len` value bytes. Precondition: len <= value_bytes().size().
  void truncate_value_bytes(size_t len);

  // Appenders of value bytes, in the encodings of the layout above.
  void append_type_code(ValueType type) { bytes_.push_back(to_code(type)); }
  void append_u64(uint64_t value);
  void append_i64(int64_t value) { append_u64(i64_to_u64(value)); }
  void append_f64(double value) { append_u64(f64_to_u64(value)); }
  void append_bool(bool value) { append_u64(value ? 1 : 0); }
  void append_date(DateTime value) { append_i64(value.into_timestamp_nanos()); }
  void append_text(std::string_view text);
  void append_bytes(std::span<const uint8_t> bytes);
  void append_ip_addr(const Ipv6Addr& addr);

  Field field() const;
  // Panics with "The term has an invalid type code" on a code outside the table.
  ValueType typ() const { return value().typ(); }
  ValueBytes value() const { return ValueBytes(std::span(bytes_).subspan(kTermHeaderLen - 1)); }
  std::span<const uint8_t> value_bytes() const { return std::span(bytes_).subspan(kTermHeaderLen); }
  // The whole term; borrowed, valid until the next change.
  std::span<const uint8_t> serialized_term() const { return bytes_; }

  // The text form: Term(field=2, type=Str, "Hi"). A value whose bytes do not
  // decode is left out: Term(field=1, type=U64, ). Panics with "The term
  // has an invalid type code" on an invalid code.
  std::string debug() const;

  friend bool operator==(const Term&, const Term&) = default;
  // Byte order, a prefix first. (memcmp rather than the standard three-way
  // algorithm, which g++ 12 warns about falsely at -O2.)
  friend std::strong_ordering operator<=>(const Term& a, const Term& b) {
    const size_t common = std::min(a.bytes_.size(), b.bytes_.size());
    const int order = common == 0 ? 0 : std::memcmp(a.bytes_.data(), b.bytes_.data(), common);
    if (order != 0) return order <=> 0;
    return a.bytes_.size() <=> b.bytes_.size();
  }

 private:
  explicit Term(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void write_header(Field field, ValueType type);

  std::vector<uint8_t> bytes_;
};

inline std::ostream& operator<<(std::ostream& os, const Term& term) { return os << term.debug(); }

// The text of a float in term descriptions: the shortest decimal that reads
// back to the same double, with at least one digit after the point (1.0,
// 0.25); from 1e16 up and below 1e-4 (zero aside) the shortest scientific
// form with "e" and no plus sign (1e16, 2.5e-5); "NaN", "inf", "-inf", "-0.0".
void append_f64_text(std::string& out, double value);

}  // namespace quorlin

template <>
struct std::hash<quorlin::Term> {
  size_t operator()(const quorlin::Term& term) const noexcept {
    const auto bytes = term.serialized_term();
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
