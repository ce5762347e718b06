// Typed reading of JsonValue trees: the layer that record readers ("meta.json",
// ".managed.json", the schema, pre-tokenized text, the folder registry) are
// written in, so that each reports the standard message frames of
// json_error.h at the position of the value concerned.
//
// Scalar readers check the JSON kind and range. JsonRecordReader reads one
// record given as an object (keys in any order) or as an array (values in
// key order), from a table of its keys:
//
//   bool indexed = false, stored = false, fast = false;
//   std::optional<bool> fieldnorms;
//   JsonStatus status = JsonRecordReader("struct NumericOptionsDeser")
//                           .required("indexed", json_to(indexed))
//                           .defaulted("fieldnorms", json_to(fieldnorms))
//                           .defaulted("fast", json_to(fast))
//                           .required("stored", json_to(stored))
//                           .read(value);
//
// Stateless functions are thread-safe; a JsonRecordReader is used by one
// thread at a time (its `read` is const and may be repeated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/common/json_error.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_value.h"

namespace quorlin {

// Scalars. A wrong JSON kind fails with "invalid type: <found>, expected
// <expecting>"; an integer outside the range with "invalid value: integer
// `N`, expected <expecting>". Errors sit at the end of `value`.
JsonResult<bool> read_json_bool(const JsonValue& value);  // "a boolean"
// A non-negative JSON integer at most `max`; fractions and exponent forms are
// "invalid type" (floating point).
JsonResult<uint64_t> read_json_unsigned(const JsonValue& value, uint64_t max, std::string_view expecting);
JsonResult<uint64_t> read_json_u64(const JsonValue& value, std::string_view expecting = "u64");
JsonResult<uint32_t> read_json_u32(const JsonValue& value, std::string_view expecting = "u32");
JsonResult<int64_t> read_json_i64(const JsonValue& value, std::string_view expecting = "i64");
// Any JSON number; integers are converted.
JsonResult<double> read_json_f64(const JsonValue& value, std::string_view expecting = "f64");
JsonResult<std::string> read_json_string(const JsonValue& value, std::string_view expecting = "a string");
// The elements of an array. The span borrows from `value`.
JsonResult<std::span<const JsonValue>> read_json_array(const JsonValue& value,
                                                      std::string_view expecting = "a sequence");

// Each element of an array read with `read`, a callable taking the one
// argument const JsonValue& and returning JsonResult<T> (wrap the scalar
// readers, whose expectation parameter has a default, in a lambda).
template <class T, class F>
JsonResult<std::vector<T>> read_json_vector(const JsonValue& value, F read,
                                            std::string_view expecting = "a sequence");

// An enumeration name among `names`, given as a JSON string, or as an object
// with exactly one key (the name) whose value is null or an empty object.
// Returns the index in `names`. Errors: an unknown name, "unknown variant
// `x`, expected ..."; an object of another size, "invalid value: map,
// expected map with a single key"; another value under the key, "invalid
// type: <found>, expected unit"; any other kind, "invalid type: <found>,
// expected string or map".
JsonResult<size_t> read_json_variant(const JsonValue& value, std::span<const std::string_view> names);
// The index of `name` in `names`, if present.
std::optional<size_t> json_variant_index(std::string_view name, std::span<const std::string_view> names);

// Reads one member value into a caller's variable.
using JsonFieldRead = std::function<JsonStatus(const JsonValue&)>;

// Readers into a variable, with the scalar readers' expectations. For a
// std::optional, null (and, in a record, absence) leaves it empty.
JsonFieldRead json_to(bool& out);
JsonFieldRead json_to(uint64_t& out);
JsonFieldRead json_to(uint32_t& out);
JsonFieldRead json_to(int64_t& out);
JsonFieldRead json_to(double& out);
JsonFieldRead json_to(std::string& out);
template <class T>
JsonFieldRead json_to(std::optional<T>& out);

// Reads with `read` (JsonResult<T>(const JsonValue&)) into `out`; into a
// std::optional<T>, null gives an empty optional without calling `read`.
template <class T, class F>
JsonFieldRead json_into(T& out, F read);
template <class T, class F>
JsonFieldRead json_into(std::optional<T>& out, F read);

// What an array form with too many values reports.
enum class JsonSurplus : uint8_t {
  // "invalid length <given>, expected <N> elements in sequence" at the end
  // of the array (records read from a buffered value, e.g. schema options).
  InvalidLength,
  // "trailing characters" at the first surplus value (records read straight
  // from the text, e.g. "meta.json").
  TrailingCharacters,
};

// One record: its keys in declaration order, each with its reader.
//
// Object form: members are walked once in document order; a known key is
// read when met (so errors come in document order), a known key met twice
// fails with "duplicate field `k`" at that key, unknown keys are skipped
// (or refused, see deny_unknown_fields). After the walk the first absent
// required key in declaration order fails with "missing field `k`" at the
// end of the object.
// Array form: the values in declaration order. Values may be left off at the
// end only where the key is `defaulted`; otherwise "invalid length <i>,
// expected <expecting> with <N> elements" at the end of the array, <i> the
// position of the first missing value. Surplus values: see JsonSurplus.
// Any other kind fails with "invalid type: <found>, expected <expecting>".
//
// Keys are borrowed: they must outlive the reader (literals in practice).
class JsonRecordReader {
 public:
  // `expecting` names the record, as "struct IndexSettings".
  explicit JsonRecordReader(std::string expecting);

  // Absent: "missing field" (object) or "invalid length" (array).
  JsonRecordReader& required(std::string_view key, JsonFieldRead read);
  // Absent from an object: not read (the variable keeps its value); in the
  // array form the value is needed like a required one. (An optional value
  // without a default.)
  JsonRecordReader& optional(std::string_view key, JsonFieldRead read);
  // Absent from either form: not read (the variable keeps its default).
  JsonRecordReader& defaulted(std::string_view key, JsonFieldRead read);

  // Arrays fail as "invalid type ... expected <expecting>".
  JsonRecordReader& object_only();
  // Unknown keys fail with "unknown field `x`, expected ..." at that key.
  JsonRecordReader& deny_unknown_fields();
  JsonRecordReader& surplus(JsonSurplus policy);

  [[nodiscard]] JsonStatus read(const JsonValue& value) const;

 private:
  enum class Presence : uint8_t { Required, Optional, Defaulted };
  struct Field {
    std::string_view key;
    Presence presence;
    JsonFieldRead read;
  };
  JsonRecordReader& add(std::string_view key, Presence presence, JsonFieldRead read);
  JsonStatus read_object(const JsonValue& value) const;
  JsonStatus read_array(const JsonValue& value) const;

  std::string expecting_;
  std::vector<Field> fields_;
  bool object_only_ = false;
  bool deny_unknown_ = false;
  JsonSurplus surplus_ = JsonSurplus::InvalidLength;
};

// Parses `text` (parse_json) and reads the value with `read`
// (JsonResult<T>(const JsonValue&)).
template <class F>
auto parse_json_as(std::string_view text, F read) -> decltype(read(std::declval<const JsonValue&>()));

// ---- templates ----

template <class T, class F>
JsonResult<std::vector<T>> read_json_vector(const JsonValue& value, F read, std::string_view expecting) {
  auto elements = read_json_array(value, expecting);
  if (!elements) return std::unexpected(std::move(elements).error());
  std::vector<T> out;
  out.reserve(elements->size());
  for (const JsonValue& element : *elements) {
    JsonResult<T> item = read(element);
    if (!item) return std::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T, class F>
JsonFieldRead json_into(T& out, F read) {
  return [&out, read = std::move(read)](const JsonValue& value) -> JsonStatus {
    JsonResult<T> item = read(value);
    if (!item) return std::unexpected(std::move(item).error());
    out = std::move(*item);
    return {};
  };
}

template <class T, class F>
JsonFieldRead json_into(std::optional<T>& out, F read) {
  return [&out, read = std::move(read)](const JsonValue& value) -> JsonStatus {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    JsonResult<T> item = read(value);
    if (!item) return std::unexpected(std::move(item).error());
    out = std::move(*item);
    return {};
  };
}

template <class T>
JsonFieldRead json_to(std::optional<T>& out) {
  return [&out](const JsonValue& value) -> JsonStatus {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    T item{};
    JsonStatus status = json_to(item)(value);
    if (!status) return status;
    out = std::move(item);
    return {};
  };
}

template <class F>
auto parse_json_as(std::string_view text, F read) -> decltype(read(std::declval<const JsonValue&>())) {
  JsonResult<JsonValue> value = parse_json(text);
  if (!value) return std::unexpected(std::move(value).error());
  return read(*value);
}

}  // namespace quorlin
