// DocumentEncoding: the bytes in which the stored values of one document
// live in a segment's document store.
//
//   count   VInt N, the number of (field, value) pairs that follow
//   N x     field id, u32 little-endian
//           value: a StoredTypeCode byte and its payload
//
// Payloads (fixed-width integers little-endian, lengths and counts VInt):
//   0  text         length L, L bytes of UTF-8
//   1  u64          8 bytes
//   2  i64          8 bytes, two's complement
//   3  facet        length L, the encoded path (steps joined by 0x00)
//   4  bytes        length L, L bytes
//   5  date         8 bytes, signed microseconds since the epoch
//   6  f64          8 bytes of f64_to_u64 (order-preserving image)
//   7  extended     one more byte; 0 = pre-tokenized text: length L and
//                   L bytes of its compact JSON form
//   8  JSON object  a JSON object text with no length (old documents; read only)
//   9  bool         1 byte, 0 or 1
//   10 IP address   16 bytes: the address as a 128-bit number, little-endian
//   11 null         nothing
//   12 array        count C, C values
//   13 object       2 x E, then E times a key (as a code-0 value) and a value
//
// The codes are on disk: never renumber them. Writer: document_serializer.h;
// reader: document_deserializer.h. Pure definitions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorlin {

enum class StoredTypeCode : uint8_t {
  Text = 0,
  U64 = 1,
  I64 = 2,
  Facet = 3,
  Bytes = 4,
  Date = 5,
  F64 = 6,
  Extended = 7,
  JsonObject = 8,
  Bool = 9,
  IpAddr = 10,
  Null = 11,
  Array = 12,
  Object = 13,
};

// The extended code (after StoredTypeCode::Extended) of pre-tokenized text.
inline constexpr uint8_t kPreTokStrExtendedCode = 0;

// Arrays and objects nest at most this deep, in writing and in reading, so
// that a damaged document cannot exhaust the stack of the thread that
// decodes it (a JSON value read by the JSON reader nests at most 128 deep).
inline constexpr size_t kMaxStoredValueDepth = 256;

// The kind of a stored value, as the reader derives it from its code.
enum class StoredValueType : uint8_t {
  Null,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};

// The name that messages print: "Null", "String", "U64", "I64", "F64",
// "DateTime", "Facet", "Bytes", "IpAddr", "Bool", "PreTokStr", "Array",
// "Object", "JSONObject".
std::string_view stored_value_type_name(StoredValueType type);

}  // namespace quorlin
