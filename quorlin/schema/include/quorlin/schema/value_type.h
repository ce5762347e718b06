// ValueType: the one-letter code at byte 4 of every term, naming the kind of
// the term's value.
//
// The codes are written into every term dictionary and must never change.
// The segment writer picks the code of a field's terms from the field's kind
// (value_type_of); the term's text form and several messages print the name.
// Pure functions; thread-safe.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorlin/schema/field_type.h"

namespace quorlin {

enum class ValueType : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Bool = 'o',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
  IpAddr = 'p',
};

constexpr uint8_t to_code(ValueType type) { return static_cast<uint8_t>(type); }

// The type of a code byte; empty for every byte that is not one of the ten codes.
std::optional<ValueType> value_type_from_code(uint8_t code);

// The display name: "Str", "U64", "I64", "F64", "Bool", "Date", "Facet",
// "Bytes", "Json", "IpAddr".
std::string_view value_type_name(ValueType type);

// The code of the terms of a field of this kind (JsonObject fields give Json).
ValueType value_type_of(FieldTypeKind kind);

// Order-preserving maps of numbers onto unsigned 64-bit values: comparing
// the images (or their big-endian bytes) compares the numbers.
// Signed: the sign bit inverted, so -2^63 maps to 0 and 2^63-1 to 2^64-1.
constexpr uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }
constexpr int64_t u64_to_i64(uint64_t value) { return static_cast<int64_t>(value ^ (uint64_t{1} << 63)); }
// Floats: the sign bit set on positive bits, every bit inverted on negative
// ones; -0.0 sorts just below +0.0 and NaNs beyond the infinity of their sign.
constexpr uint64_t f64_to_u64(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) == 0 ? bits | (uint64_t{1} << 63) : ~bits;
}
constexpr double u64_to_f64(uint64_t value) {
  return std::bit_cast<double>((value >> 63) != 0 ? value & ~(uint64_t{1} << 63) : ~value);
}

}  // namespace quorlin
