/*
 * Decodes column operation records and formats numerical values for debug output. Each record is a
 * metadata byte followed by a little-endian payload. The metadata byte's top bit must be clear,
 * bit 6 is a flag, and the low six bits give the payload length. take_operation_payload splits one
 * record off the front of the log and advances it, and the decode specializations turn a payload
 * into a bool, an IPv6 address or a numerical value.
 */
#include "quorlin/columnar/column_operation.h"

#include <fmt/format.h>

#include <cmath>

#include "quorlin/common/panic.h"

namespace quorlin {

std::string_view numerical_type_name(NumericalType type) {
  switch (type) {
    case NumericalType::I64:
      return "I64";
    case NumericalType::U64:
      return "U64";
    case NumericalType::F64:
      return "F64";
  }
  return "?";
}

namespace {

// A float as a debug form shows it: always with a fraction or an exponent.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  const size_t exponent = text.find('e');
  if (exponent == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
  } else if (text[exponent + 1] == '+') {
    text.erase(exponent + 1, 1);
  }
  return text;
}

}  // namespace

std::string NumericalValue::debug() const {
  switch (type) {
    case NumericalType::I64:
      return fmt::format("I64({})", as_i64());
    case NumericalType::U64:
      return fmt::format("U64({})", as_u64());
    case NumericalType::F64:
      return fmt::format("F64({})", float_text(as_f64()));
  }
  return {};
}

namespace detail {

// Missing high bytes stay zero; for example, {0x34, 0x12} gives 0x1234.
uint64_t read_le_payload(std::span<const uint8_t> payload, size_t max_len) {
  QUORLIN_ASSERT_MSG(payload.size() <= max_len, "column operation payload too long");
  uint64_t value = 0;
  for (size_t i = 0; i < payload.size(); ++i) value |= uint64_t{payload[i]} << (8 * i);
  return value;
}

OperationPayload take_operation_payload(std::span<const uint8_t>& bytes) {
  // The log must be non-empty when this is called, because byte 0 is read unchecked.
  const uint8_t meta = bytes[0];
  QUORLIN_ASSERT_MSG((meta & 0x80) == 0, "Invalid op metadata byte: InvalidData");
  // Payloads are therefore at most 63 bytes long.
  const size_t len = meta & 0x3F;
  QUORLIN_ASSERT_MSG(bytes.size() - 1 >= len, "column operation payload past the end of the log");
  const std::span<const uint8_t> payload = bytes.subspan(1, len);
  bytes = bytes.subspan(1 + len);
  // Bit 6 of the metadata byte is returned as a flag alongside the payload, and the log span now
  // starts at the next record.
  return {(meta & 0x40) != 0, payload};
}

}  // namespace detail

bool ColumnOperationValue<bool>::decode(std::span<const uint8_t> payload) {
  QUORLIN_ASSERT_MSG(!payload.empty(), "bool column operation without payload");
  // Only a first byte of exactly 1 decodes as true.
  return payload[0] == 1;
}

Ipv6Addr ColumnOperationValue<Ipv6Addr>::decode(std::span<const uint8_t> payload) {
  QUORLIN_ASSERT_MSG(payload.size() >= 16, "IP address column operation shorter than 16 bytes");
  std::array<uint8_t, 16> octets;
  std::memcpy(octets.data(), payload.data(), octets.size());
  return Ipv6Addr(octets);
}

NumericalValue ColumnOperationValue<NumericalValue>::decode(std::span<const uint8_t> payload) {
  QUORLIN_ASSERT_MSG(!payload.empty(), "numerical column operation without payload");
  // The first byte is the numeric type tag, cast directly to NumericalType, and up to 8
  // little-endian value bytes follow it.
  const uint8_t type = payload[0];
  QUORLIN_ASSERT_MSG(type <= 2, "numerical column operation of unknown type");
  const uint64_t raw = detail::read_le_payload(payload.subspan(1), 8);
  switch (static_cast<NumericalType>(type)) {
    case NumericalType::I64:
      // Zigzag decoding: raw 3 gives 1 XOR all-ones, which is -2, and raw 4 gives 2 XOR 0, which
      // is 2.
      return NumericalValue::i64(static_cast<int64_t>((raw >> 1) ^ (~(raw & 1) + 1)));
    case NumericalType::U64:
      return NumericalValue::u64(raw);
    case NumericalType::F64:
      // For F64 the raw bits are kept as they are and reinterpreted as a double.
      return {NumericalType::F64, raw};
  }
  return {};
}

}  // namespace quorlin
