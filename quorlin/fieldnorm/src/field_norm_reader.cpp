/*
 * Opens fieldnorm data. A single reader either reads one sub-file into shared bytes, optionally
 * after a length check against the segment, or is built as a constant. FieldNormReaders keeps the
 * opened composite file behind a shared pointer and hands out per-field readers.
 */
#include "quorlin/fieldnorm/field_norm_reader.h"

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"

namespace quorlin {

Result<FieldNormReader> FieldNormReader::open(const FileSlice& slice) {
  SharedBytes bytes = QUORLIN_TRY(slice.read_all());
  return FieldNormReader(std::move(bytes));
}

Result<FieldNormReader> FieldNormReader::open_for_segment(const FileSlice& slice, uint32_t max_doc) {
  // The length is compared before anything is read, so a sub-file whose size differs from max_doc
  // is never read.
  if (slice.len() != max_doc) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("field norms hold {} documents, the segment {}", slice.len(), max_doc)));
  }
  return open(slice);
}

FieldNormReader FieldNormReader::constant(uint32_t num_docs, uint32_t length) {
  const uint8_t id = length_to_fieldnorm_id(length);
  // The reader stores the table length of the rounded id, not the given length: constant(n, 41)
  // keeps id 40 and length 40.
  return FieldNormReader(num_docs, id, fieldnorm_id_to_length(id));
}

Result<FieldNormReaders> FieldNormReaders::open(const FileSlice& body) {
  CompositeFile composite = QUORLIN_TRY(CompositeFile::open(body));
  return FieldNormReaders(std::make_shared<const CompositeFile>(std::move(composite)));
}

Result<FieldNormReader> FieldNormReaders::get_field(Field field, const Schema& schema) const {
  std::optional<FileSlice> slice = open_read(field);
  if (!slice) {
    return std::unexpected(EngineError::schema_error("Field norm not found for field " +
                                                     debug_quoted(schema.get_field_entry(field).name) +
                                                     ". Was the field set to record norm during indexing?"));
  }
  return FieldNormReader::open(*slice);
}

}  // namespace quorlin
