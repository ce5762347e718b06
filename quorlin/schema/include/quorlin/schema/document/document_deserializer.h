// The reader of the stored form of documents (document_encoding.h).
//
// Searcher::doc decodes the bytes that the document store hands out for one
// document. The bytes are untrusted: every length and count is checked
// against what remains before anything is reserved, nesting is bounded by
// kMaxStoredValueDepth, and any failure is a DeserializeError (the caller
// abandons the whole document). Each read advances a byte cursor; after a
// failure the cursor's position is unspecified.
// Pure functions; any number of threads may decode at once, each with its
// own cursor.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quorlin/common/error.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/document/document_encoding.h"
#include "quorlin/schema/document/owned_value.h"

namespace quorlin {

template <class T>
using DeserializeResult = std::expected<T, DeserializeError>;

// The errors, each UnreadableValue with an IoError:
//   bytes end inside a VInt       InvalidData "Reach end of buffer while reading VInt"
//   bytes end inside a fixed-width item, or before the declared length of
//   a text, facet, key, JSON text or bytes value
//                                 UnexpectedEof "failed to fill whole buffer"
//   code above 13                 InvalidData "No field type is associated with code N"
//   extended code other than 0    InvalidData "No extended field type is associated with code N"
//   boolean byte other than 0, 1  InvalidData "invalid bool value on deserialization, data corrupted"
//   text not valid UTF-8          InvalidData "stream did not contain valid UTF-8"
//   pre-tokenized JSON refused    Other "Failed to parse string data as PreTokenizedString."
//   object count odd              InvalidData "object entry count N is odd"
//   nesting too deep              InvalidData "value nesting is deeper than 256 levels"
// and besides: an object key of another kind than String gives TypeMismatch
// (expected String); an old-form JSON object that does not parse gives
// Message with the JSON reader's "<message> at line L column C".

// Reads a code (and the extended code after 7).
[[nodiscard]] DeserializeResult<StoredValueType> read_value_type(std::span<const uint8_t>& cursor);

// Reads the payload of a value of kind `type`.
[[nodiscard]] DeserializeResult<OwnedValue> deserialize_document_value(std::span<const uint8_t>& cursor,
                                                                       StoredValueType type);

// Reads a length and the UTF-8 text that follows (texts, facets, object
// keys and the JSON text of pre-tokenized values).
[[nodiscard]] DeserializeResult<std::string> read_stored_text(std::span<const uint8_t>& cursor);

// Decodes a whole document: the count N, then N times a field id (taken as
// it is, with no schema lookup) and a value. Bytes after the N-th value are
// ignored.
[[nodiscard]] DeserializeResult<Document> deserialize_document(std::span<const uint8_t> bytes);

// The values of `fields` only, in stored order, as deserialize_document
// gives them; the other values are stepped over by their encoded lengths
// without being built, so a hit's short fields cost nothing for the long
// body beside them. Errors: those of deserialize_document, but for damage
// confined to the payload of a value stepped over (text that is not UTF-8,
// pre-tokenized JSON that does not parse), which goes unseen.
[[nodiscard]] DeserializeResult<Document> deserialize_document_fields(std::span<const uint8_t> bytes,
                                                                      std::span<const Field> fields);

}  // namespace quorlin
