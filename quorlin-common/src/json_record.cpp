/*
 * Turns parsed JsonValue trees into typed C++ values, returning a JSON error instead of throwing
 * when the kind or range is wrong. The read_json_* functions check one value each, and json_to
 * wraps them into JsonFieldRead callbacks that store the result in a caller's variable.
 * JsonRecordReader is built by chained calls that register those callbacks in order under keys.
 * Its read then matches an object by key or an array by position. The callbacks hold references to
 * their variables, so those must outlive every call to read, and a failed read can leave earlier
 * fields already assigned.
 */
#include "quorlin/common/json_record.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace quorlin {

JsonResult<bool> read_json_bool(const JsonValue& value) {
  if (!value.is_bool()) return std::unexpected(json_invalid_type(value, "a boolean"));
  return value.as_bool();
}

// Floats are a type error, while I64-kind numbers and values above max are a value error; with max
// = UINT32_MAX, 4294967296 is rejected but 4294967295 passes.
JsonResult<uint64_t> read_json_unsigned(const JsonValue& value, uint64_t max, std::string_view expecting) {
  if (!value.is_number() || value.number_kind() == JsonNumberKind::F64) {
    return std::unexpected(json_invalid_type(value, expecting));
  }
  if (value.number_kind() == JsonNumberKind::I64 || value.as_u64() > max) {
    return std::unexpected(json_invalid_value(value, expecting));
  }
  return value.as_u64();
}

JsonResult<uint64_t> read_json_u64(const JsonValue& value, std::string_view expecting) {
  return read_json_unsigned(value, std::numeric_limits<uint64_t>::max(), expecting);
}

JsonResult<uint32_t> read_json_u32(const JsonValue& value, std::string_view expecting) {
  // The narrowing cast below loses nothing because the range check already used the 32-bit
  // maximum.
  JsonResult<uint64_t> read = read_json_unsigned(value, std::numeric_limits<uint32_t>::max(), expecting);
  if (!read) return std::unexpected(std::move(read).error());
  return static_cast<uint32_t>(*read);
}

// U64-kind values are accepted only up to INT64_MAX, so 9223372036854775808 fails, while any
// I64-kind value passes unchanged.
JsonResult<int64_t> read_json_i64(const JsonValue& value, std::string_view expecting) {
  if (!value.is_number() || value.number_kind() == JsonNumberKind::F64) {
    return std::unexpected(json_invalid_type(value, expecting));
  }
  if (value.number_kind() == JsonNumberKind::I64) return value.as_i64();
  if (value.as_u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(json_invalid_value(value, expecting));
  }
  return static_cast<int64_t>(value.as_u64());
}

// Integer kinds are accepted too and converted by as_f64, which can round integers above 2^53.
JsonResult<double> read_json_f64(const JsonValue& value, std::string_view expecting) {
  if (!value.is_number()) return std::unexpected(json_invalid_type(value, expecting));
  return value.as_f64();
}

JsonResult<std::string> read_json_string(const JsonValue& value, std::string_view expecting) {
  if (!value.is_string()) return std::unexpected(json_invalid_type(value, expecting));
  return value.as_string();
}

JsonResult<std::span<const JsonValue>> read_json_array(const JsonValue& value, std::string_view expecting) {
  if (!value.is_array()) return std::unexpected(json_invalid_type(value, expecting));
  return value.elements();
}

// Returns the position of the first equal name, so a repeated name always resolves to its first
// index.
std::optional<size_t> json_variant_index(std::string_view name, std::span<const std::string_view> names) {
  const auto it = std::ranges::find(names, name);
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it - names.begin());
}

// Accepts either the bare name, as "Name", or a map with exactly one key whose value is null or an
// empty map, as {"Name": null}; the result is the index into names.
JsonResult<size_t> read_json_variant(const JsonValue& value, std::span<const std::string_view> names) {
  if (value.is_string()) {
    const std::optional<size_t> index = json_variant_index(value.as_string(), names);
    if (!index) return std::unexpected(json_unknown_variant(value.as_string(), names, value.end()));
    return *index;
  }
  if (!value.is_object()) return std::unexpected(json_invalid_type(value, "string or map"));
  if (value.members().size() != 1) {
    return std::unexpected(json_invalid_value_found("map", "map with a single key", value.end()));
  }
  const JsonMember& member = value.members()[0];
  const std::optional<size_t> index = json_variant_index(member.key, names);
  // An unknown name is reported at the key's end, while the wrong-size-map error above uses the
  // whole map's end.
  if (!index) return std::unexpected(json_unknown_variant(member.key, names, member.key_end));
  const JsonValue& unit = member.value;
  if (!unit.is_null() && !(unit.is_object() && unit.members().empty())) {
    return std::unexpected(json_invalid_type(unit, "unit"));
  }
  return *index;
}

namespace {

// Builds a callback that captures out by reference and read by value; out is assigned only when
// read succeeds, so a failed field leaves it untouched.
template <class T, class Read>
JsonFieldRead field_reader(T& out, Read read) {
  return [&out, read](const JsonValue& value) -> JsonStatus {
    auto item = read(value);
    if (!item) return std::unexpected(std::move(item).error());
    out = std::move(*item);
    return {};
  };
}

}  // namespace

JsonFieldRead json_to(bool& out) { return field_reader(out, [](const JsonValue& v) { return read_json_bool(v); }); }
JsonFieldRead json_to(uint64_t& out) {
  return field_reader(out, [](const JsonValue& v) { return read_json_u64(v); });
}
JsonFieldRead json_to(uint32_t& out) {
  return field_reader(out, [](const JsonValue& v) { return read_json_u32(v); });
}
JsonFieldRead json_to(int64_t& out) {
  return field_reader(out, [](const JsonValue& v) { return read_json_i64(v); });
}
JsonFieldRead json_to(double& out) {
  return field_reader(out, [](const JsonValue& v) { return read_json_f64(v); });
}
JsonFieldRead json_to(std::string& out) {
  return field_reader(out, [](const JsonValue& v) { return read_json_string(v); });
}

JsonRecordReader::JsonRecordReader(std::string expecting) : expecting_(std::move(expecting)) {}

// Fields keep their registration order, which read_array uses as the element order.
JsonRecordReader& JsonRecordReader::add(std::string_view key, Presence presence, JsonFieldRead read) {
  fields_.push_back(Field{key, presence, std::move(read)});
  return *this;
}

JsonRecordReader& JsonRecordReader::required(std::string_view key, JsonFieldRead read) {
  return add(key, Presence::Required, std::move(read));
}

JsonRecordReader& JsonRecordReader::optional(std::string_view key, JsonFieldRead read) {
  return add(key, Presence::Optional, std::move(read));
}

JsonRecordReader& JsonRecordReader::defaulted(std::string_view key, JsonFieldRead read) {
  return add(key, Presence::Defaulted, std::move(read));
}

JsonRecordReader& JsonRecordReader::object_only() {
  object_only_ = true;
  return *this;
}

JsonRecordReader& JsonRecordReader::deny_unknown_fields() {
  deny_unknown_ = true;
  return *this;
}

JsonRecordReader& JsonRecordReader::surplus(JsonSurplus policy) {
  surplus_ = policy;
  return *this;
}

// Objects are always accepted, arrays only while object_only has not been called, and anything
// else is a type error naming expecting_.
JsonStatus JsonRecordReader::read(const JsonValue& value) const {
  if (value.is_object()) return read_object(value);
  if (value.is_array() && !object_only_) return read_array(value);
  return std::unexpected(json_invalid_type(value, expecting_));
}

JsonStatus JsonRecordReader::read_object(const JsonValue& value) const {
  std::vector<bool> seen(fields_.size(), false);
  for (const JsonMember& member : value.members()) {
    const auto field = std::ranges::find(fields_, std::string_view(member.key), &Field::key);
    if (field == fields_.end()) {
      if (deny_unknown_) {
        std::vector<std::string_view> keys;
        for (const Field& f : fields_) keys.push_back(f.key);
        return std::unexpected(json_unknown_field(member.key, keys, member.key_end));
      }
      // When unknown fields are allowed, unknown keys are skipped with no duplicate check.
      continue;
    }
    const auto index = static_cast<size_t>(field - fields_.begin());
    // A repeated known key fails at its second occurrence, after the first one's value has already
    // been stored.
    if (seen[index]) return std::unexpected(json_duplicate_field(field->key, member.key_end));
    seen[index] = true;
    JsonStatus status = field->read(member.value);
    if (!status) return status;
  }
  // Only Required fields are checked here, so Optional and Defaulted behave alike in the object
  // form.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].presence == Presence::Required) {
      return std::unexpected(json_missing_field(fields_[i].key, value.end()));
    }
  }
  return {};
}

// Element i goes to the i-th registered field. Only Defaulted fields may be missing at the end:
// with three fields and the last one Defaulted, a two-element array succeeds, but if that last
// field is Optional the same array is a length error.
JsonStatus JsonRecordReader::read_array(const JsonValue& value) const {
  const std::span<const JsonValue> elements = value.elements();
  const size_t count = fields_.size();
  for (size_t i = 0; i < count; ++i) {
    if (i >= elements.size()) {
      if (fields_[i].presence == Presence::Defaulted) continue;
      return std::unexpected(json_invalid_length(
          i, fmt::format("{} with {} element{}", expecting_, count, count == 1 ? "" : "s"), value.end()));
    }
    JsonStatus status = fields_[i].read(elements[i]);
    if (!status) return status;
  }
  // Extra elements fail in one of two ways: TrailingCharacters points at the first extra element;
  // otherwise a length error gives the full count, e.g. 4 elements against "3 elements in
  // sequence".
  if (elements.size() > count) {
    if (surplus_ == JsonSurplus::TrailingCharacters) {
      return std::unexpected(JsonError("trailing characters", elements[count].start()));
    }
    return std::unexpected(json_invalid_length(
        elements.size(), fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s"), value.end()));
  }
  return {};
}

}  // namespace quorlin
