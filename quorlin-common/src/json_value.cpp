/*
 * Holds one JSON value as a tagged record: kind_ says which member is live, and for numbers
 * number_kind_ says whether u64_, i64_ or f64_ holds it. Factories start from a default value and
 * overwrite only the tag and that member. Accessors assert the tag before reading, so calling the
 * wrong one fails the assertion instead of returning a stale member. Numbers can also carry their
 * source text in text_, which same_content never compares.
 */
#include "quorlin/common/json_value.h"

#include <algorithm>
#include <bit>

#include "quorlin/common/panic.h"

namespace quorlin {

JsonValue JsonValue::null() { return JsonValue(); }

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = JsonKind::Bool;
  v.boolean_ = value;
  return v;
}

JsonValue JsonValue::u64(uint64_t value) {
  JsonValue v;
  v.kind_ = JsonKind::Number;
  v.number_kind_ = JsonNumberKind::U64;
  v.u64_ = value;
  return v;
}

JsonValue JsonValue::i64(int64_t value) {
  JsonValue v;
  v.kind_ = JsonKind::Number;
  v.number_kind_ = JsonNumberKind::I64;
  v.i64_ = value;
  return v;
}

JsonValue JsonValue::f64(double value) {
  JsonValue v;
  v.kind_ = JsonKind::Number;
  v.number_kind_ = JsonNumberKind::F64;
  v.f64_ = value;
  return v;
}

JsonValue JsonValue::string(std::string value) {
  JsonValue v;
  v.kind_ = JsonKind::String;
  v.text_ = std::move(value);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> elements) {
  JsonValue v;
  v.kind_ = JsonKind::Array;
  v.elements_ = std::move(elements);
  return v;
}

JsonValue JsonValue::object(std::vector<JsonMember> members) {
  JsonValue v;
  v.kind_ = JsonKind::Object;
  v.members_ = std::move(members);
  return v;
}

// Keeps the kind and value of number and attaches text, readable later through number_text.
JsonValue JsonValue::number_with_text(JsonValue number, std::string text) {
  QUORLIN_ASSERT(number.kind_ == JsonKind::Number);
  number.text_ = std::move(text);
  return number;
}

bool JsonValue::as_bool() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Bool);
  return boolean_;
}

JsonNumberKind JsonValue::number_kind() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Number);
  return number_kind_;
}

uint64_t JsonValue::as_u64() const {
  // Only the U64 kind passes; an I64 or F64 number fails the assertion even when its value would
  // fit.
  QUORLIN_ASSERT(kind_ == JsonKind::Number && number_kind_ == JsonNumberKind::U64);
  return u64_;
}

int64_t JsonValue::as_i64() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Number && number_kind_ == JsonNumberKind::I64);
  return i64_;
}

// Unlike as_u64 and as_i64, this accepts every number kind, converting integers to double.
double JsonValue::as_f64() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Number);
  switch (number_kind_) {
    case JsonNumberKind::U64: return static_cast<double>(u64_);
    case JsonNumberKind::I64: return static_cast<double>(i64_);
    case JsonNumberKind::F64: break;
  }
  return f64_;
}

const std::string& JsonValue::as_string() const {
  QUORLIN_ASSERT(kind_ == JsonKind::String);
  return text_;
}

std::span<const JsonValue> JsonValue::elements() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Array);
  return elements_;
}

std::span<const JsonMember> JsonValue::members() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Object);
  return members_;
}

std::string_view JsonValue::number_text() const {
  QUORLIN_ASSERT(kind_ == JsonKind::Number);
  return text_;
}

// A linear scan in member order, so with repeated keys the first one wins; nullptr means the key
// is absent.
const JsonValue* JsonValue::find(std::string_view key) const {
  QUORLIN_ASSERT(kind_ == JsonKind::Object);
  for (const JsonMember& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// The comparison is strict: U64 1 and I64 1 differ because number kinds must match, and objects
// compare members in order, so {"a":1,"b":2} differs from {"b":2,"a":1}.
bool JsonValue::same_content(const JsonValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case JsonKind::Null: return true;
    case JsonKind::Bool: return boolean_ == other.boolean_;
    case JsonKind::Number:
      if (number_kind_ != other.number_kind_) return false;
      switch (number_kind_) {
        case JsonNumberKind::U64: return u64_ == other.u64_;
        case JsonNumberKind::I64: return i64_ == other.i64_;
        case JsonNumberKind::F64: break;
      }
      // Bitwise, so that -0.0 and 0.0 differ and a NaN equals itself.
      return std::bit_cast<uint64_t>(f64_) == std::bit_cast<uint64_t>(other.f64_);
    case JsonKind::String: return text_ == other.text_;
    case JsonKind::Array:
      return std::ranges::equal(elements_, other.elements_,
                                [](const JsonValue& a, const JsonValue& b) { return a.same_content(b); });
    case JsonKind::Object:
      return std::ranges::equal(members_, other.members_, [](const JsonMember& a, const JsonMember& b) {
        return a.key == b.key && a.value.same_content(b.value);
      });
  }
  // Reached only for a kind_ outside the enumerators handled above.
  return false;
}

}  // namespace quorlin
