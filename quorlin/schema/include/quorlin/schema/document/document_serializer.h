// The writer of the stored form of documents (document_encoding.h).
//
// The indexing worker calls serialize_document once per added document,
// appending straight into the document store's current block buffer.
// Pure functions over the caller's buffer; one thread per buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/document/owned_value.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

// Appends the values of `document` whose field `schema` marks as stored, in
// document order, to `out` (values of other fields, and of ids the schema
// does not know, are skipped). A pre-tokenized text directly under a field
// is written as a plain text of its text alone; nested ones keep their
// tokens. Errors (I/O errors of kind Other or InvalidInput): an array or
// object nested deeper than kMaxStoredValueDepth; the count check
// "Unexpected number of entries written to serializer, expected N entries,
// got M entries". On error `out` is left as it was.
[[nodiscard]] IoResult<void> serialize_document(const Schema& schema, const Document& document,
                                                std::vector<uint8_t>& out);

// Appends one value: its code and payload, arrays and objects recursively.
// Errors as above; on error `out` may hold part of the value.
[[nodiscard]] IoResult<void> serialize_document_value(const OwnedValue& value, std::vector<uint8_t>& out);

}  // namespace quorlin
