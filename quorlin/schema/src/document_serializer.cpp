// Writer of the stored document form. Layout (codes and payloads in full
// in quorlin/schema/document/document_encoding.h):
//
//   | VInt N | N x ( u32 LE field id | code byte | payload ) |
//
// Payload: VInt length + bytes (text 0, facet 3, bytes 4, pre-tokenized JSON
// 7 0), 8 LE bytes (u64 1, i64 2, date in microseconds 5, f64 image 6),
// 1 byte (bool 9), 16 bytes last octet first (IP 10), nothing (null 11),
// VInt C + C values (array 12), VInt 2E + E (text key, value) (object 13).
#include "quorlin/schema/document/document_serializer.h"

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/vint.h"
#include "quorlin/schema/document/document_encoding.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {
namespace {

void write_code(std::vector<uint8_t>& out, StoredTypeCode code) { out.push_back(static_cast<uint8_t>(code)); }

void write_length_prefixed(std::vector<uint8_t>& out, std::string_view text) {
  write_vint(text.size(), out);
  out.insert(out.end(), text.begin(), text.end());
}

void write_text(std::vector<uint8_t>& out, std::string_view text) {
  write_code(out, StoredTypeCode::Text);
  write_length_prefixed(out, text);
}

IoError count_mismatch(uint64_t expected, uint64_t written) {
  return IoError(IoErrorKind::Other, fmt::format("Unexpected number of entries written to serializer, expected {} "
                                                 "entries, got {} entries",
                                                 expected, written));
}

// Writes a value of any kind but array and object.
[[gnu::noinline]] void write_leaf(const OwnedValue& value, std::vector<uint8_t>& out) {
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      write_code(out, StoredTypeCode::Null);
      return;
    case OwnedValue::Kind::Str:
      write_text(out, *value.as_str());
      return;
    case OwnedValue::Kind::PreTokStr:
      write_code(out, StoredTypeCode::Extended);
      out.push_back(kPreTokStrExtendedCode);
      write_length_prefixed(out, value.as_pre_tok_str()->json());
      return;
    case OwnedValue::Kind::U64:
      write_code(out, StoredTypeCode::U64);
      append_u64_le(out, *value.as_u64());
      return;
    case OwnedValue::Kind::I64:
      write_code(out, StoredTypeCode::I64);
      append_u64_le(out, static_cast<uint64_t>(*value.as_i64()));
      return;
    case OwnedValue::Kind::F64:
      write_code(out, StoredTypeCode::F64);
      append_u64_le(out, f64_to_u64(*value.as_f64()));
      return;
    case OwnedValue::Kind::Bool:
      write_code(out, StoredTypeCode::Bool);
      out.push_back(*value.as_bool() ? 1 : 0);
      return;
    case OwnedValue::Kind::Date:
      write_code(out, StoredTypeCode::Date);
      append_u64_le(out, static_cast<uint64_t>(value.as_date()->into_timestamp_micros()));
      return;
    case OwnedValue::Kind::Facet:
      write_code(out, StoredTypeCode::Facet);
      write_length_prefixed(out, value.as_facet()->encoded_str());
      return;
    case OwnedValue::Kind::Bytes: {
      const auto& bytes = *value.as_bytes();
      write_code(out, StoredTypeCode::Bytes);
      write_vint(bytes.size(), out);
      out.insert(out.end(), bytes.begin(), bytes.end());
      return;
    }
    case OwnedValue::Kind::IpAddr: {
      // The address as a 128-bit number, little-endian: the last octet first.
      const auto& octets = value.as_ip_addr()->octets();
      write_code(out, StoredTypeCode::IpAddr);
      out.insert(out.end(), octets.rbegin(), octets.rend());
      return;
    }
    case OwnedValue::Kind::Array:
    case OwnedValue::Kind::Object:
      break;
  }
}

[[gnu::noinline, gnu::cold]] IoError too_deep() {
  return IoError(IoErrorKind::InvalidInput, fmt::format("value nesting is deeper than {} levels", kMaxStoredValueDepth));
}

// Only containers recurse; the leaves are written in a frame of their own so
// that each nesting level stays small.
IoResult<void> write_value(const OwnedValue& value, std::vector<uint8_t>& out, size_t depth) {
  const OwnedValue::Kind kind = value.kind();
  if (kind != OwnedValue::Kind::Array && kind != OwnedValue::Kind::Object) {
    write_leaf(value, out);
    return {};
  }
  if (depth >= kMaxStoredValueDepth) return std::unexpected(too_deep());
  uint64_t written = 0;
  uint64_t expected = 0;
  if (const auto* elements = value.as_array()) {
    expected = elements->size();
    write_code(out, StoredTypeCode::Array);
    write_vint(expected, out);
    for (const OwnedValue& element : *elements) {
      QUORLIN_TRY(write_value(element, out, depth + 1));
      ++written;
    }
  } else {
    const auto& entries = *value.as_object();
    expected = 2 * static_cast<uint64_t>(entries.size());
    write_code(out, StoredTypeCode::Object);
    write_vint(expected, out);
    for (const auto& [key, entry] : entries) {
      write_text(out, key);
      QUORLIN_TRY(write_value(entry, out, depth + 1));
      written += 2;
    }
  }
  if (written != expected) return std::unexpected(count_mismatch(expected, written));
  return {};
}

}  // namespace

IoResult<void> serialize_document_value(const OwnedValue& value, std::vector<uint8_t>& out) {
  return write_value(value, out, 0);
}

IoResult<void> serialize_document(const Schema& schema, const Document& document, std::vector<uint8_t>& out) {
  const auto is_stored = [&schema](Field field) {
    const FieldEntry* entry = schema.find_field_entry(field);
    return entry != nullptr && entry->is_stored();
  };
  uint64_t expected = 0;
  for (const FieldValue& field_value : document) expected += is_stored(field_value.field) ? 1 : 0;

  const size_t start = out.size();
  const auto fail = [&out, start](IoError error) -> IoResult<void> {
    out.resize(start);
    return std::unexpected(std::move(error));
  };
  write_vint(expected, out);
  uint64_t written = 0;
  for (const FieldValue& field_value : document) {
    if (!is_stored(field_value.field)) continue;
    append_u32_le(out, field_value.field.field_id());
    // Directly under a field a pre-tokenized text keeps only its text.
    if (const PreTokenizedText* pre_tokenized = field_value.value.as_pre_tok_str()) {
      write_text(out, pre_tokenized->text());
    } else if (auto status = write_value(field_value.value, out, 0); !status) {
      return fail(std::move(status).error());
    }
    ++written;
  }
  if (written != expected) return fail(count_mismatch(expected, written));
  return {};
}

}  // namespace quorlin
