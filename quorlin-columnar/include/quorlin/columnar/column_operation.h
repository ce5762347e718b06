// Column operations: the in-memory log a ColumnarWriter keeps per column
// while a segment is built, and the numerical values recorded into it.
//
// A column's log is a sequence of operations, each one metadata byte then a
// payload of 0 to 63 bytes:
//   metadata  bit 7 = 0, bit 6 = kind (0 NewRow, 1 Value), bits 0..5 = payload length
//   NewRow(r)       r little-endian, significant bytes only (none for 0)
//   Value(u32 id)   the id, significant bytes only
//   Value(bool)     1 byte: 1 true, 0 false
//   Value(IPv6)     the 16 address bytes, network order
//   Value(I64 v)    type byte 0, zigzag(v) significant bytes
//   Value(U64 v)    type byte 1, v significant bytes
//   Value(F64 v)    type byte 2, the 8 bytes of v's bit pattern
// Integers are little-endian. Nothing of this reaches disk: the columnar
// serializer and the segment writer's sort step read the logs back with the
// decoders here. A log that does not follow this form was not written by us,
// so decoding it stops the thread.
//
// Pure value types and functions; thread-safe.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorlin/columnar/column_type.h"
#include "quorlin/schema/ip_addr.h"

namespace quorlin {

// The three numerical column types; codes equal the first three ColumnType
// codes.
enum class NumericalType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
};

// "I64", "U64" or "F64".
std::string_view numerical_type_name(NumericalType type);

inline constexpr ColumnType column_type_of(NumericalType type) { return static_cast<ColumnType>(type); }

// One numerical value: I64, U64 or F64. Stores the 64 bits of the value (two's
// complement, plain, or the float's bit pattern), so equality is bitwise.
struct NumericalValue {
  NumericalType type = NumericalType::U64;
  uint64_t bits = 0;

  static constexpr NumericalValue i64(int64_t value) {
    return {NumericalType::I64, static_cast<uint64_t>(value)};
  }
  static constexpr NumericalValue u64(uint64_t value) { return {NumericalType::U64, value}; }
  static constexpr NumericalValue f64(double value) { return {NumericalType::F64, std::bit_cast<uint64_t>(value)}; }

  constexpr int64_t as_i64() const { return static_cast<int64_t>(bits); }
  constexpr uint64_t as_u64() const { return bits; }
  constexpr double as_f64() const { return std::bit_cast<double>(bits); }

  // The kind's name and the value in parentheses: "U64(7)", "I64(-5)", "F64(1.5)".
  std::string debug() const;

  friend constexpr bool operator==(const NumericalValue&, const NumericalValue&) = default;
};

// Payload codecs of the value kinds. Each writes at most 16 bytes.
template <class V>
struct ColumnOperationValue;

namespace detail {

// Bytes needed for `value` without its leading zero bytes (0 for 0).
constexpr size_t significant_bytes(uint64_t value) { return (static_cast<size_t>(std::bit_width(value)) + 7) / 8; }

inline size_t write_significant(uint64_t value, uint8_t* out) {
  const size_t n = significant_bytes(value);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return n;
}

// Little-endian integer of up to `max_len` bytes; longer payloads stop the thread.
uint64_t read_le_payload(std::span<const uint8_t> payload, size_t max_len);

struct OperationPayload {
  bool is_value;
  std::span<const uint8_t> payload;
};
// Checks the metadata byte at the front of non-empty `bytes`, moves `bytes`
// past the whole operation and returns its kind and payload.
OperationPayload take_operation_payload(std::span<const uint8_t>& bytes);

}  // namespace detail

template <>
struct ColumnOperationValue<uint32_t> {
  static size_t encode(uint32_t id, uint8_t* out) { return detail::write_significant(id, out); }
  static uint32_t decode(std::span<const uint8_t> payload) {
    return static_cast<uint32_t>(detail::read_le_payload(payload, 4));
  }
};

template <>
struct ColumnOperationValue<bool> {
  static size_t encode(bool value, uint8_t* out) {
    out[0] = value ? 1 : 0;
    return 1;
  }
  static bool decode(std::span<const uint8_t> payload);
};

template <>
struct ColumnOperationValue<Ipv6Addr> {
  static size_t encode(const Ipv6Addr& addr, uint8_t* out) {
    std::memcpy(out, addr.octets().data(), 16);
    return 16;
  }
  static Ipv6Addr decode(std::span<const uint8_t> payload);
};

template <>
struct ColumnOperationValue<NumericalValue> {
  static size_t encode(const NumericalValue& value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value.type);
    switch (value.type) {
      case NumericalType::I64: {
        const int64_t v = value.as_i64();
        const uint64_t zigzag = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
        return 1 + detail::write_significant(zigzag, out + 1);
      }
      case NumericalType::U64:
        return 1 + detail::write_significant(value.bits, out + 1);
      case NumericalType::F64:
        for (size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(value.bits >> (8 * i));
        return 9;
    }
    return 1;
  }
  static NumericalValue decode(std::span<const uint8_t> payload);
};

// One operation of a column's log over the value kind V: uint32_t (dictionary
// id of a bytes or str column), NumericalValue (numerical and date-time
// columns), bool, or Ipv6Addr.
template <class V>
struct ColumnOperation {
  // The longest encoding: metadata byte and a 16-byte address.
  static constexpr size_t kMaxLen = 17;
  static constexpr uint8_t kValueFlag = 0x40;

  // True: NewRow(row), the values that follow belong to `row`. False: Value(value).
  bool is_new_row = false;
  uint32_t row = 0;
  V value{};

  static ColumnOperation new_row(uint32_t row) { return {true, row, V{}}; }
  static ColumnOperation of_value(const V& value) { return {false, 0, value}; }

  // Writes the encoding at `out` (room for kMaxLen bytes); returns its length.
  size_t serialize(uint8_t* out) const {
    const size_t n = is_new_row ? detail::write_significant(row, out + 1)
                                : ColumnOperationValue<V>::encode(value, out + 1);
    out[0] = static_cast<uint8_t>(n) | (is_new_row ? 0 : kValueFlag);
    return 1 + n;
  }
  void append_to(std::vector<uint8_t>& out) const {
    uint8_t buffer[kMaxLen];
    const size_t n = serialize(buffer);
    out.insert(out.end(), buffer, buffer + n);
  }

  // Decodes the operation at the front of `bytes` and moves `bytes` past it;
  // nothing when `bytes` is empty. A malformed operation stops the thread
  // ("Invalid op metadata byte: InvalidData" for a set bit 7).
  static std::optional<ColumnOperation> deserialize(std::span<const uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    const detail::OperationPayload op = detail::take_operation_payload(bytes);
    if (!op.is_value) return new_row(static_cast<uint32_t>(detail::read_le_payload(op.payload, 4)));
    return of_value(ColumnOperationValue<V>::decode(op.payload));
  }

  friend bool operator==(const ColumnOperation&, const ColumnOperation&) = default;
};

}  // namespace quorlin
