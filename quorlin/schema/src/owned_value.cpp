/*
 * Converts a parsed JSON tree into an OwnedValue, recursing through arrays and objects. Each
 * scalar gets a specific kind: digit-led strings that parse as RFC 3339 become dates, and unsigned
 * numbers become I64 unless they exceed the signed range. Also names each OwnedValue kind for
 * messages.
 */
#include "quorlin/schema/document/owned_value.h"

#include <array>
#include <limits>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

OwnedValue from_json_string(const std::string& text) {
  // The digit test skips the date parse for most text. A digit-led string that fails to parse,
  // such as "12abc", stays a string.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    if (const auto date = DateTime::parse_rfc3339(text)) return OwnedValue::date(*date);
  }
  return OwnedValue::str(text);
}

OwnedValue from_json_number(const JsonValue& json) {
  switch (json.number_kind()) {
    case JsonNumberKind::U64: {
      const uint64_t value = json.as_u64();
      // Example: 5 becomes I64 5, while 2^63 is too large for int64_t and stays U64.
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return OwnedValue::i64(static_cast<int64_t>(value));
      }
      return OwnedValue::u64(value);
    }
    case JsonNumberKind::I64:
      return OwnedValue::i64(json.as_i64());
    case JsonNumberKind::F64:
      break;
  }
  return OwnedValue::f64(json.as_f64());
}

}  // namespace

OwnedValue OwnedValue::from_json(const JsonValue& json) {
  switch (json.kind()) {
    case JsonKind::Null:
      return null();
    case JsonKind::Bool:
      return boolean(json.as_bool());
    case JsonKind::Number:
      return from_json_number(json);
    case JsonKind::String:
      return from_json_string(json.as_string());
    case JsonKind::Array: {
      Array elements;
      elements.reserve(json.elements().size());
      for (const JsonValue& element : json.elements()) elements.push_back(from_json(element));
      return array(std::move(elements));
    }
    case JsonKind::Object: {
      Object entries;
      // insert_or_assign makes a repeated key keep its last value.
      for (const JsonMember& member : json.members()) entries.insert_or_assign(member.key, from_json(member.value));
      return object(std::move(entries));
    }
  }
  panic("unknown JSON kind");
}

std::string_view kind_name(OwnedValue::Kind kind) {
  // Looked up by the kind's numeric value, so the order must match OwnedValue::Kind.
  static constexpr std::array<std::string_view, 13> kNames = {
      "Null", "Str", "PreTokStr", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Array", "Object", "IpAddr"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace quorlin
