// FieldType: a field's kind together with the options record of that kind.
//
// The kind decides the term code of the field's values, the options record
// the indexing, storing and fast-column flags. Immutable value type;
// thread-safe to share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quorlin/schema/flag_options.h"
#include "quorlin/schema/json_object_options.h"
#include "quorlin/schema/text_options.h"

namespace quorlin {

// The ten kinds in their fixed order; the JSON reader lists the tags in this order.
enum class FieldTypeKind : uint8_t {
  Str = 0,
  U64 = 1,
  I64 = 2,
  F64 = 3,
  Bool = 4,
  Date = 5,
  Facet = 6,
  Bytes = 7,
  JsonObject = 8,
  IpAddr = 9,
};

inline constexpr int kFieldTypeKindCount = 10;

// The JSON tag of the kind: "text", "u64", "i64", "f64", "bool", "date",
// "facet", "bytes", "json_object", "ip_addr".
std::string_view field_type_tag(FieldTypeKind kind);
// The variant name of the diagnostic form: "Str", "U64", ..., "JsonObject", "IpAddr".
std::string_view debug_name(FieldTypeKind kind);
// The display name of the kind's term value type: "Str", "U64", "I64", "F64",
// "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr".
std::string_view value_type_name(FieldTypeKind kind);

class FieldType {
 public:
  static FieldType str(TextOptions options) { return FieldType(FieldTypeKind::Str, std::move(options)); }
  static FieldType u64(NumericOptions options) { return FieldType(FieldTypeKind::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(FieldTypeKind::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(FieldTypeKind::F64, options); }
  static FieldType boolean(NumericOptions options) { return FieldType(FieldTypeKind::Bool, options); }
  static FieldType date(DateOptions options) { return FieldType(FieldTypeKind::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(FieldTypeKind::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(FieldTypeKind::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) {
    return FieldType(FieldTypeKind::JsonObject, std::move(options));
  }
  static FieldType ip_addr(IpAddrOptions options) { return FieldType(FieldTypeKind::IpAddr, options); }

  FieldTypeKind kind() const { return kind_; }

  // The options record of the kind, or null when the field is of another
  // kind. `numeric_options` serves U64, I64, F64 and Bool. Borrowed from this object.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const { return std::get_if<JsonObjectOptions>(&options_); }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }

  // The text-indexing options of a text or JSON-object field that has them; else null.
  const TextFieldIndexing* indexing_options() const;

  bool is_indexed() const;
  bool is_fast() const;
  bool is_stored() const;
  // Field norms are recorded: text by the `fieldnorms` flag of its indexing
  // options; numbers, bools, dates, bytes and IP addresses when both
  // `indexed` and `fieldnorms` are set; facets and JSON objects never.
  bool has_fieldnorms() const;

  // Diagnostic form: the kind's variant with its options record, e.g.
  // Str(TextOptions { .. }) or U64(NumericOptions { .. }).
  void append_debug(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions, JsonObjectOptions,
                               IpAddrOptions>;
  FieldType(FieldTypeKind kind, Options options) : kind_(kind), options_(std::move(options)) {}

  FieldTypeKind kind_;
  Options options_;
};

}  // namespace quorlin
