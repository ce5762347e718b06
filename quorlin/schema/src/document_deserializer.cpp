// Reader of the stored document form. Layout (codes and payloads in full
// in quorlin/schema/document/document_encoding.h):
//
//   | VInt N | N x ( u32 LE field id | code byte | payload ) |
//
// Payload: VInt length + bytes (text 0, facet 3, bytes 4, pre-tokenized JSON
// 7 0), 8 LE bytes (u64 1, i64 2, date in microseconds 5, f64 image 6),
// 1 byte (bool 9), 16 bytes last octet first (IP 10), nothing (null 11),
// VInt C + C values (array 12), VInt 2E + E (text key, value) (object 13),
// raw JSON object text with no length (old documents, 8).
#include "quorlin/schema/document/document_deserializer.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/common/utf8.h"
#include "quorlin/common/vint.h"
#include "quorlin/schema/document/document_serializer.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {
namespace {

// Smallest encoded (field id, value) pair: 4 bytes of id and a null's code.
constexpr size_t kMinFieldValueLen = 5;

std::unexpected<DeserializeError> unreadable(IoErrorKind kind, std::string message) {
  return std::unexpected(DeserializeError::unreadable_value(IoError(kind, std::move(message))));
}

std::unexpected<DeserializeError> end_of_data() { return unreadable(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

DeserializeResult<uint64_t> read_count(std::span<const uint8_t>& cursor) {
  auto value = read_vint(cursor);
  if (!value) return std::unexpected(DeserializeError::unreadable_value(std::move(value).error()));
  return *value;
}

template <class T>
DeserializeResult<T> read_fixed(std::span<const uint8_t>& cursor) {
  const auto value = read_le<T>(cursor);
  if (!value) return end_of_data();
  return *value;
}

DeserializeResult<uint8_t> read_byte(std::span<const uint8_t>& cursor) {
  if (cursor.empty()) return end_of_data();
  const uint8_t byte = cursor[0];
  cursor = cursor.subspan(1);
  return byte;
}

DeserializeResult<bool> read_bool(std::span<const uint8_t>& cursor) {
  const uint8_t byte = QUORLIN_TRY(read_byte(cursor));
  if (byte > 1) return unreadable(IoErrorKind::InvalidData, "invalid bool value on deserialization, data corrupted");
  return byte == 1;
}

// A length followed by that many bytes, all present.
DeserializeResult<std::span<const uint8_t>> read_length_prefixed(std::span<const uint8_t>& cursor) {
  const uint64_t length = QUORLIN_TRY(read_count(cursor));
  if (length > cursor.size()) return end_of_data();
  const auto bytes = cursor.first(static_cast<size_t>(length));
  cursor = cursor.subspan(static_cast<size_t>(length));
  return bytes;
}

DeserializeResult<StoredValueType> type_of_code(uint8_t code, std::span<const uint8_t>& cursor) {
  switch (static_cast<StoredTypeCode>(code)) {
    case StoredTypeCode::Text: return StoredValueType::String;
    case StoredTypeCode::U64: return StoredValueType::U64;
    case StoredTypeCode::I64: return StoredValueType::I64;
    case StoredTypeCode::Facet: return StoredValueType::Facet;
    case StoredTypeCode::Bytes: return StoredValueType::Bytes;
    case StoredTypeCode::Date: return StoredValueType::DateTime;
    case StoredTypeCode::F64: return StoredValueType::F64;
    case StoredTypeCode::Extended: {
      const uint8_t extended = QUORLIN_TRY(read_byte(cursor));
      if (extended != kPreTokStrExtendedCode) {
        return unreadable(IoErrorKind::InvalidData,
                          fmt::format("No extended field type is associated with code {}", extended));
      }
      return StoredValueType::PreTokStr;
    }
    case StoredTypeCode::JsonObject: return StoredValueType::JSONObject;
    case StoredTypeCode::Bool: return StoredValueType::Bool;
    case StoredTypeCode::IpAddr: return StoredValueType::IpAddr;
    case StoredTypeCode::Null: return StoredValueType::Null;
    case StoredTypeCode::Array: return StoredValueType::Array;
    case StoredTypeCode::Object: return StoredValueType::Object;
  }
  return unreadable(IoErrorKind::InvalidData, fmt::format("No field type is associated with code {}", code));
}

// The end (exclusive) of the JSON value that starts `text` after optional
// whitespace: the matching close of an object or array, the closing quote of
// a string, or the first delimiter after a literal. When the value does not
// end inside `text`, the whole text: the JSON reader then reports where it ran out.
size_t json_value_end(std::string_view text) {
  size_t pos = text.find_first_not_of(" \t\n\r");
  if (pos == std::string_view::npos) return text.size();
  const char first = text[pos];
  if (first != '{' && first != '[' && first != '"') {
    const size_t end = text.find_first_of(" \t\n\r,]}", pos);
    return end == std::string_view::npos ? text.size() : end;
  }
  size_t depth = 0;
  bool in_string = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (in_string) {
      if (c == '\\') {
        ++pos;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return pos + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return pos + 1;
    }
  }
  return text.size();
}

// Error builders of the container readers, out of line so that their
// temporaries stay out of the recursive frames.
[[gnu::noinline, gnu::cold]] std::unexpected<DeserializeError> too_deep() {
  return unreadable(IoErrorKind::InvalidData, fmt::format("value nesting is deeper than {} levels", kMaxStoredValueDepth));
}

[[gnu::noinline, gnu::cold]] std::unexpected<DeserializeError> odd_entry_count(uint64_t count) {
  return unreadable(IoErrorKind::InvalidData, fmt::format("object entry count {} is odd", count));
}

[[gnu::noinline, gnu::cold]] std::unexpected<DeserializeError> key_type_mismatch(StoredValueType key_type) {
  return std::unexpected(DeserializeError::type_mismatch(std::string(stored_value_type_name(StoredValueType::String)),
                                                         std::string(stored_value_type_name(key_type))));
}

class ValueReader {
 public:
  explicit ValueReader(std::span<const uint8_t>& cursor) : cursor_(cursor) {}

  DeserializeResult<OwnedValue> read(StoredValueType type, size_t depth) {
    // Only containers recurse. The leaves decode in a frame of their own, so
    // that a nesting level costs only the small frames of the container
    // readers (under the sanitizers the leaf switch alone took kilobytes).
    if (type == StoredValueType::Array) return read_array(depth);
    if (type == StoredValueType::Object) return read_object(depth);
    return read_leaf(type);
  }

  // Moves past a value of kind `type` without building it: the same walk
  // and the same structural checks as read, but the payloads of texts,
  // facets, keys, bytes and pre-tokenized JSON are stepped over by their
  // lengths, unvalidated and uncopied.
  DeserializeResult<void> skip(StoredValueType type, size_t depth) {
    if (type == StoredValueType::Array) return skip_array(depth);
    if (type == StoredValueType::Object) return skip_object(depth);
    return skip_leaf(type);
  }

 private:
  [[gnu::noinline]] DeserializeResult<void> skip_leaf(StoredValueType type) {
    switch (type) {
      case StoredValueType::Null:
        return {};
      case StoredValueType::String:
      case StoredValueType::Facet:
      case StoredValueType::Bytes:
      case StoredValueType::PreTokStr:
        QUORLIN_TRY(read_length_prefixed(cursor_));
        return {};
      case StoredValueType::U64:
      case StoredValueType::I64:
      case StoredValueType::F64:
      case StoredValueType::DateTime:
        return skip_fixed(8);
      case StoredValueType::IpAddr:
        return skip_fixed(16);
      case StoredValueType::Bool:
        QUORLIN_TRY(read_bool(cursor_));
        return {};
      case StoredValueType::JSONObject:
        // Only the parse finds where an old-form object ends; old documents are rare.
        QUORLIN_TRY(read_json_object());
        return {};
      case StoredValueType::Array:
      case StoredValueType::Object:
        break;
    }
    return std::unexpected(DeserializeError::unsupported_type(std::string(stored_value_type_name(type))));
  }

  DeserializeResult<void> skip_fixed(size_t len) {
    if (cursor_.size() < len) return end_of_data();
    cursor_ = cursor_.subspan(len);
    return {};
  }

  DeserializeResult<void> skip_array(size_t depth) {
    if (depth >= kMaxStoredValueDepth) return too_deep();
    const uint64_t count = QUORLIN_TRY(read_count(cursor_));
    // Each element takes at least its code byte, so a damaged count ends
    // at the end of the bytes.
    for (uint64_t i = 0; i < count; ++i) {
      const StoredValueType type = QUORLIN_TRY(read_value_type(cursor_));
      QUORLIN_TRY(skip(type, depth + 1));
    }
    return {};
  }

  DeserializeResult<void> skip_object(size_t depth) {
    if (depth >= kMaxStoredValueDepth) return too_deep();
    const uint64_t count = QUORLIN_TRY(read_count(cursor_));
    if (count % 2 != 0) return odd_entry_count(count);
    for (uint64_t read_items = 0; read_items < count; read_items += 2) {
      const StoredValueType key_type = QUORLIN_TRY(read_value_type(cursor_));
      if (key_type != StoredValueType::String) return key_type_mismatch(key_type);
      QUORLIN_TRY(read_length_prefixed(cursor_));
      const StoredValueType value_type = QUORLIN_TRY(read_value_type(cursor_));
      QUORLIN_TRY(skip(value_type, depth + 1));
    }
    return {};
  }

  [[gnu::noinline]] DeserializeResult<OwnedValue> read_leaf(StoredValueType type) {
    switch (type) {
      case StoredValueType::Null:
        return OwnedValue::null();
      case StoredValueType::String:
        return OwnedValue::str(QUORLIN_TRY(read_stored_text(cursor_)));
      case StoredValueType::U64:
        return OwnedValue::u64(QUORLIN_TRY(read_fixed<uint64_t>(cursor_)));
      case StoredValueType::I64:
        return OwnedValue::i64(static_cast<int64_t>(QUORLIN_TRY(read_fixed<uint64_t>(cursor_))));
      case StoredValueType::F64:
        return OwnedValue::f64(u64_to_f64(QUORLIN_TRY(read_fixed<uint64_t>(cursor_))));
      case StoredValueType::DateTime:
        return OwnedValue::date(
            DateTime::from_timestamp_micros(static_cast<int64_t>(QUORLIN_TRY(read_fixed<uint64_t>(cursor_)))));
      case StoredValueType::Facet:
        return OwnedValue::facet(Facet::from_encoded(QUORLIN_TRY(read_stored_text(cursor_))));
      case StoredValueType::Bytes: {
        const auto bytes = QUORLIN_TRY(read_length_prefixed(cursor_));
        return OwnedValue::bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
      case StoredValueType::IpAddr: {
        if (cursor_.size() < 16) return end_of_data();
        std::array<uint8_t, 16> octets;
        std::reverse_copy(cursor_.begin(), cursor_.begin() + 16, octets.begin());
        cursor_ = cursor_.subspan(16);
        return OwnedValue::ip_addr(Ipv6Addr(octets));
      }
      case StoredValueType::Bool:
        return OwnedValue::boolean(QUORLIN_TRY(read_bool(cursor_)));
      case StoredValueType::PreTokStr: {
        const std::string json = QUORLIN_TRY(read_stored_text(cursor_));
        auto value = PreTokenizedText::from_json(json);
        if (!value) return unreadable(IoErrorKind::Other, "Failed to parse string data as PreTokenizedString.");
        return OwnedValue::pre_tok_str(std::move(*value));
      }
      case StoredValueType::JSONObject:
        return read_json_object();
      case StoredValueType::Array:
      case StoredValueType::Object:
        break;
    }
    return std::unexpected(DeserializeError::unsupported_type(std::string(stored_value_type_name(type))));
  }

  DeserializeResult<OwnedValue> read_array(size_t depth) {
    if (depth >= kMaxStoredValueDepth) return too_deep();
    const uint64_t count = QUORLIN_TRY(read_count(cursor_));
    OwnedValue::Array elements;
    // Every element takes at least its code byte: a damaged count cannot
    // reserve more than the remaining bytes could fill.
    elements.reserve(static_cast<size_t>(std::min<uint64_t>(count, cursor_.size())));
    for (uint64_t i = 0; i < count; ++i) {
      const StoredValueType type = QUORLIN_TRY(read_value_type(cursor_));
      elements.push_back(QUORLIN_TRY(read(type, depth + 1)));
    }
    return OwnedValue::array(std::move(elements));
  }

  DeserializeResult<OwnedValue> read_object(size_t depth) {
    if (depth >= kMaxStoredValueDepth) return too_deep();
    const uint64_t count = QUORLIN_TRY(read_count(cursor_));
    if (count % 2 != 0) return odd_entry_count(count);
    OwnedValue::Object entries;
    for (uint64_t read_items = 0; read_items < count; read_items += 2) {
      const StoredValueType key_type = QUORLIN_TRY(read_value_type(cursor_));
      if (key_type != StoredValueType::String) return key_type_mismatch(key_type);
      std::string key = QUORLIN_TRY(read_stored_text(cursor_));
      const StoredValueType value_type = QUORLIN_TRY(read_value_type(cursor_));
      entries.insert_or_assign(std::move(key), QUORLIN_TRY(read(value_type, depth + 1)));
    }
    return OwnedValue::object(std::move(entries));
  }

  // Old documents hold JSON objects as raw JSON text. The object is taken
  // through the current stored form, so its dates keep microseconds only,
  // exactly as if it had been written in that form.
  DeserializeResult<OwnedValue> read_json_object() {
    const std::string_view text(reinterpret_cast<const char*>(cursor_.data()), cursor_.size());
    const size_t end = json_value_end(text);
    const auto json = parse_json(text.substr(0, end));
    if (!json) return std::unexpected(DeserializeError::custom(json.error().to_string()));
    if (!json->is_object()) {
      return std::unexpected(DeserializeError::custom(json_invalid_type(*json, "a map").to_string()));
    }
    cursor_ = cursor_.subspan(end);

    std::vector<uint8_t> scratch;
    if (auto status = serialize_document_value(OwnedValue::from_json(*json), scratch); !status) {
      return std::unexpected(DeserializeError::unreadable_value(std::move(status).error()));
    }
    std::span<const uint8_t> scratch_cursor(scratch);
    scratch_cursor = scratch_cursor.subspan(1);  // the object's code
    return ValueReader(scratch_cursor).read_object(0);
  }

  std::span<const uint8_t>& cursor_;
};

}  // namespace

DeserializeResult<StoredValueType> read_value_type(std::span<const uint8_t>& cursor) {
  const uint8_t code = QUORLIN_TRY(read_byte(cursor));
  return type_of_code(code, cursor);
}

DeserializeResult<std::string> read_stored_text(std::span<const uint8_t>& cursor) {
  // A declared length beyond the remaining bytes is damage, not a shorter text.
  const auto bytes = QUORLIN_TRY(read_length_prefixed(cursor));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return unreadable(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return text;
}

DeserializeResult<OwnedValue> deserialize_document_value(std::span<const uint8_t>& cursor, StoredValueType type) {
  return ValueReader(cursor).read(type, 0);
}

DeserializeResult<Document> deserialize_document(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> cursor = bytes;
  const uint64_t count = QUORLIN_TRY(read_count(cursor));
  Document document;
  document.reserve(static_cast<size_t>(std::min<uint64_t>(count, cursor.size() / kMinFieldValueLen)));
  ValueReader reader(cursor);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t field_id = QUORLIN_TRY(read_fixed<uint32_t>(cursor));
    const StoredValueType type = QUORLIN_TRY(read_value_type(cursor));
    document.add_value(Field(field_id), QUORLIN_TRY(reader.read(type, 0)));
  }
  return document;
}

DeserializeResult<Document> deserialize_document_fields(std::span<const uint8_t> bytes, std::span<const Field> fields) {
  std::span<const uint8_t> cursor = bytes;
  const uint64_t count = QUORLIN_TRY(read_count(cursor));
  Document document;
  ValueReader reader(cursor);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t field_id = QUORLIN_TRY(read_fixed<uint32_t>(cursor));
    const StoredValueType type = QUORLIN_TRY(read_value_type(cursor));
    if (std::ranges::find(fields, Field(field_id)) != fields.end()) {
      document.add_value(Field(field_id), QUORLIN_TRY(reader.read(type, 0)));
    } else {
      QUORLIN_TRY(reader.skip(type, 0));
    }
  }
  return document;
}

}  // namespace quorlin
