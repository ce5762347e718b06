// FieldNormReader: the fieldnorm id of each document for one field of a
// segment, read from the field's sub-file of ".fieldnorm" (layout in
// field_norms_writer.h), or one constant id for every document.
// FieldNormReaders: a segment's ".fieldnorm" composite file, opened once.
//
// Users: the postings writer (block maxima), the term scorer, the merger.
// Immutable; the bytes are shared, so copies are cheap and usable from any
// thread without locks.
#pragma once

#include <cstdint>
#include <memory>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

class FieldNormReader {
 public:
  // The bytes of one field's sub-file, all read. No length check is made:
  // the caller compares num_docs() with the segment's max_doc if it cares.
  // Errors: the slice's read error, as the I/O error.
  [[nodiscard]] static Result<FieldNormReader> open(const FileSlice& slice);
  // open, then a check that the sub-file holds exactly `max_doc` ids, so that
  // id_at of any document of the segment stays inside it. Errors: those of
  // open; DataCorrupted when the length differs.
  [[nodiscard]] static Result<FieldNormReader> open_for_segment(const FileSlice& slice, uint32_t max_doc);
  // The ids themselves, byte d for document d.
  static FieldNormReader from_bytes(SharedBytes bytes) { return FieldNormReader(std::move(bytes)); }
  // The same id for every one of `num_docs` documents: the id of `length`
  // (and the table length of that id).
  static FieldNormReader constant(uint32_t num_docs, uint32_t length);

  // The id of `doc`. Precondition: doc < num_docs() for the data form
  // (panics otherwise); any doc for the constant form.
  uint8_t id_at(uint32_t doc) const {
    if (is_constant_) return constant_id_;
    QUORLIN_ASSERT(doc < bytes_.len());
    return bytes_.data()[doc];
  }
  uint32_t length_at(uint32_t doc) const {
    if (is_constant_) return constant_length_;
    return fieldnorm_id_to_length(id_at(doc));
  }
  uint32_t num_docs() const { return is_constant_ ? constant_num_docs_ : static_cast<uint32_t>(bytes_.len()); }
  bool is_constant() const { return is_constant_; }
  // The ids (empty for the constant form).
  const SharedBytes& bytes() const { return bytes_; }

 private:
  explicit FieldNormReader(SharedBytes bytes) : bytes_(std::move(bytes)) {}
  FieldNormReader(uint32_t num_docs, uint8_t id, uint32_t length)
      : is_constant_(true), constant_id_(id), constant_num_docs_(num_docs), constant_length_(length) {}

  SharedBytes bytes_;
  bool is_constant_ = false;
  uint8_t constant_id_ = 0;
  uint32_t constant_num_docs_ = 0;
  uint32_t constant_length_ = 0;
};

class FieldNormReaders {
 public:
  // No sub-file.
  FieldNormReaders() : composite_(std::make_shared<const CompositeFile>()) {}

  // Opens the body of a ".fieldnorm" file (footer stripped) as a composite
  // file. Errors: its I/O errors.
  [[nodiscard]] static Result<FieldNormReaders> open(const FileSlice& body);

  // The reader of `field`. Errors: SchemaError "Field norm not found for
  // field <quoted name>. Was the field set to record norm during
  // indexing?" when the file has no sub-file for it (the name comes from
  // `schema`); the sub-file's read error.
  [[nodiscard]] Result<FieldNormReader> get_field(Field field, const Schema& schema) const;

  // The sub-file of `field`, if any.
  std::optional<FileSlice> open_read(Field field) const { return composite_->open_read(field.field_id()); }

 private:
  explicit FieldNormReaders(std::shared_ptr<const CompositeFile> composite) : composite_(std::move(composite)) {}

  std::shared_ptr<const CompositeFile> composite_;  // never null
};

}  // namespace quorlin
