// The flag-only options records: numbers and booleans (`NumericOptions`),
// dates (`DateOptions`, with the precision kept in fast columns), bytes,
// facets and IP addresses.
//
// Members are in record order (the order of the JSON keys). `indexed`: values
// are indexed as terms; `fieldnorms`: field norms are recorded; `fast`: the
// field has a fast column; `stored`: values are written to the document store.
// Plain value types; thread-safe to share once built. Setters return a
// modified copy: NumericOptions{}.set_indexed().set_fast().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlin {

// Kinds U64, I64, F64 and Bool.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;  // carried and persisted; nothing consults it

  [[nodiscard]] NumericOptions set_indexed() const;
  [[nodiscard]] NumericOptions set_fieldnorms() const;
  [[nodiscard]] NumericOptions set_fast() const;
  [[nodiscard]] NumericOptions set_stored() const;
  [[nodiscard]] NumericOptions set_coerce() const;

  void append_debug(std::string& out) const;
  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

// Persisted by name ("seconds", ...); the values never change.
enum class DateTimePrecision : uint8_t {
  Seconds = 0,
  Milliseconds = 1,
  Microseconds = 2,
  Nanoseconds = 3,
};

// The diagnostic form: "Seconds", "Milliseconds", "Microseconds" or "Nanoseconds".
std::string_view debug_name(DateTimePrecision precision);

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DateTimePrecision precision = DateTimePrecision::Seconds;

  [[nodiscard]] DateOptions set_indexed() const;
  [[nodiscard]] DateOptions set_fieldnorms() const;
  [[nodiscard]] DateOptions set_fast() const;
  [[nodiscard]] DateOptions set_stored() const;
  [[nodiscard]] DateOptions set_precision(DateTimePrecision precision) const;

  void append_debug(std::string& out) const;
  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  [[nodiscard]] BytesOptions set_indexed() const;
  [[nodiscard]] BytesOptions set_fieldnorms() const;
  [[nodiscard]] BytesOptions set_fast() const;
  [[nodiscard]] BytesOptions set_stored() const;

  void append_debug(std::string& out) const;
  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

// A facet field is always indexed and always fast.
struct FacetOptions {
  bool stored = false;

  [[nodiscard]] FacetOptions set_stored() const;

  void append_debug(std::string& out) const;
  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

// Note the member order, unlike the other records: fast, stored, indexed, fieldnorms.
struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;

  [[nodiscard]] IpAddrOptions set_fast() const;
  [[nodiscard]] IpAddrOptions set_stored() const;
  [[nodiscard]] IpAddrOptions set_indexed() const;
  [[nodiscard]] IpAddrOptions set_fieldnorms() const;

  void append_debug(std::string& out) const;
  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

}  // namespace quorlin
