// OwnedValue: one value of a document, of any of the thirteen kinds, owning
// everything inside it (copying a value copies its texts, lists and maps).
//
// The application builds documents of text values; stored documents come
// back as OwnedValues (document_deserializer.h); JSON values convert through
// from_json. Walkers (the stored-document writer, the indexer) read a value
// through `const OwnedValue&` and kind(): an array's elements in order, an
// object's entries in key order.
// Value type; thread-safe to share once built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorlin/common/json_value.h"
#include "quorlin/schema/date_time.h"
#include "quorlin/schema/document/pre_tokenized_text.h"
#include "quorlin/schema/facet.h"
#include "quorlin/schema/ip_addr.h"

namespace quorlin {

class OwnedValue {
 public:
  // The kinds in their fixed order.
  enum class Kind : uint8_t { Null, Str, PreTokStr, U64, I64, F64, Bool, Date, Facet, Bytes, Array, Object, IpAddr };

  using Array = std::vector<OwnedValue>;
  // Keys unique, in ascending byte order (a prefix before its extensions);
  // inserting a present key replaces its value. Walks follow this order.
  using Object = std::map<std::string, OwnedValue>;

  // Null.
  OwnedValue() = default;

  static OwnedValue null() { return OwnedValue(); }
  static OwnedValue str(std::string text) { return OwnedValue(Storage(std::in_place_index<1>, std::move(text))); }
  static OwnedValue pre_tok_str(PreTokenizedText value) { return OwnedValue(Storage(std::move(value))); }
  static OwnedValue u64(uint64_t value) { return OwnedValue(Storage(std::in_place_index<3>, value)); }
  static OwnedValue i64(int64_t value) { return OwnedValue(Storage(std::in_place_index<4>, value)); }
  static OwnedValue f64(double value) { return OwnedValue(Storage(std::in_place_index<5>, value)); }
  static OwnedValue boolean(bool value) { return OwnedValue(Storage(std::in_place_index<6>, value)); }
  static OwnedValue date(DateTime value) { return OwnedValue(Storage(value)); }
  static OwnedValue facet(Facet value) { return OwnedValue(Storage(std::move(value))); }
  static OwnedValue bytes(std::vector<uint8_t> value) { return OwnedValue(Storage(std::move(value))); }
  static OwnedValue array(Array elements) { return OwnedValue(Storage(std::move(elements))); }
  static OwnedValue object(Object entries) { return OwnedValue(Storage(std::move(entries))); }
  static OwnedValue ip_addr(Ipv6Addr value) { return OwnedValue(Storage(value)); }

  // Converts parsed JSON: null to Null, booleans to Bool; integers that fit
  // a signed 64-bit integer to I64 (positive ones too), larger ones up to
  // 2^64-1 to U64, every other number to F64; a string that starts with an
  // ASCII digit and parses as an RFC 3339 date-time (DateTime::parse_rfc3339)
  // to a Date in UTC, any other string to Str; arrays element by element;
  // objects entry by entry into key order (a repeated key keeps its last value).
  static OwnedValue from_json(const JsonValue& json);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }

  // The payload of the kind, or empty (null) when the value is of another
  // kind. Borrowed results live as long as this value is unchanged.
  const std::string* as_str() const { return std::get_if<1>(&storage_); }
  const PreTokenizedText* as_pre_tok_str() const { return std::get_if<2>(&storage_); }
  std::optional<uint64_t> as_u64() const { return get<3>(); }
  std::optional<int64_t> as_i64() const { return get<4>(); }
  std::optional<double> as_f64() const { return get<5>(); }
  std::optional<bool> as_bool() const { return get<6>(); }
  std::optional<DateTime> as_date() const { return get<7>(); }
  const Facet* as_facet() const { return std::get_if<8>(&storage_); }
  const std::vector<uint8_t>* as_bytes() const { return std::get_if<9>(&storage_); }
  const Array* as_array() const { return std::get_if<10>(&storage_); }
  const Object* as_object() const { return std::get_if<11>(&storage_); }
  const Ipv6Addr* as_ip_addr() const { return std::get_if<12>(&storage_); }

  // Same kind and equal payloads; floats compare as numbers (NaN differs
  // from itself, -0.0 equals 0.0).
  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

 private:
  // Alternatives in Kind order.
  using Storage = std::variant<std::monostate, std::string, PreTokenizedText, uint64_t, int64_t, double, bool, DateTime,
                               Facet, std::vector<uint8_t>, Array, Object, Ipv6Addr>;

  explicit OwnedValue(Storage storage) : storage_(std::move(storage)) {}
  template <size_t I>
  auto get() const -> std::optional<std::variant_alternative_t<I, Storage>> {
    if (const auto* value = std::get_if<I>(&storage_)) return *value;
    return std::nullopt;
  }

  Storage storage_;
};

// The kind's name ("Null", "Str", "PreTokStr", ..., "IpAddr").
std::string_view kind_name(OwnedValue::Kind kind);

}  // namespace quorlin
