// PerFieldPostingsWriter: one PostingsWriter per schema field, in field-id
// order, of the kind the field's type and record option call for:
//
//   field type                  | none / Basic | WithFreqs   | WithFreqsAndPositions
//   text                        | basic        | freqs       | positions
//   JSON object                 | JSON, basic  | JSON, freqs | JSON, positions
//   every other type            | basic
//
// Created with the segment writer and used on its thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/postings/postings_writer.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

class PerFieldPostingsWriter {
 public:
  explicit PerFieldPostingsWriter(const Schema& schema);

  PerFieldPostingsWriter(PerFieldPostingsWriter&&) noexcept = default;
  PerFieldPostingsWriter& operator=(PerFieldPostingsWriter&&) noexcept = default;

  // The writer of `field`. Precondition: a field of the schema (panics).
  PostingsWriter& get_for_field(Field field) {
    QUORLIN_ASSERT(field.field_id() < writers_.size());
    return *writers_[field.field_id()];
  }
  const PostingsWriter& get_for_field(Field field) const {
    QUORLIN_ASSERT(field.field_id() < writers_.size());
    return *writers_[field.field_id()];
  }

  size_t num_fields() const { return writers_.size(); }

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;
};

}  // namespace quorlin
