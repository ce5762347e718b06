// FieldNormsWriter: collects, while documents are added to a segment, the
// fieldnorm id of every document for every field that records norms, and
// writes them as the segment's ".fieldnorm" file.
//
// ".fieldnorm" layout: a composite file (composite_file.h) with one sub-file
// {field, 0} per field that records norms, in increasing field id order.
// Each sub-file is exactly max_doc bytes, byte d the fieldnorm id of document
// d; no header, no length prefix. Read by field_norm_reader.h.
//
// Owned by the segment writer of one indexing worker; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

// The fields that record norms, in increasing id order.
std::vector<Field> fields_with_fieldnorms(const Schema& schema);

class FieldNormsWriter {
 public:
  // Room reserved per field for this many documents.
  static constexpr size_t kInitialCapacity = 1000;

  // One entry per field of `schema`; a vector for each field that records norms.
  explicit FieldNormsWriter(const Schema& schema);

  // Records the length of `field` in document `doc`. Fields outside the
  // schema or without norms are ignored. Documents skipped since the last
  // record of the field get id 0. Precondition: `doc` is past the last
  // recorded document of the field (panics "Cannot register a given
  // fieldnorm twice").
  void record(uint32_t doc, Field field, uint32_t length);

  // Pads every vector with id 0 to exactly `max_doc` bytes (shortens longer ones).
  void fill_up_to_max_doc(uint32_t max_doc);

  // Writes one sub-file per present vector, in field order, then closes the
  // composite writer. With `new_to_old`, byte n of a sub-file is the
  // vector's byte at new_to_old[n] (every entry must lie below the vector's
  // length). Errors: the writer's first I/O error.
  [[nodiscard]] IoResult<void> serialize(CompositeWrite writer,
                                         std::optional<std::span<const uint32_t>> new_to_old = std::nullopt) const;

  // The ids recorded for `field`, or null when it records none. Borrowed.
  const std::vector<uint8_t>* field_ids(Field field) const;

  // Allocated room of the vectors, in bytes (memory budget accounting).
  size_t mem_usage() const;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> fieldnorms_;  // index = field id
};

}  // namespace quorlin
