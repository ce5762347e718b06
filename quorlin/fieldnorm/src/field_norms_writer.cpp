/*
 * Collects fieldnorm ids per field during indexing and writes them out. The constructor creates a
 * vector for each field that records norms, record appends one id per document, fill_up_to_max_doc
 * evens all vectors to max_doc, and serialize writes them in field id order, optionally reordered.
 * Call fill_up_to_max_doc before serialize so that every sub-file holds max_doc bytes.
 */
#include "quorlin/fieldnorm/field_norms_writer.h"

#include "quorlin/common/panic.h"
#include "quorlin/fieldnorm/fieldnorm_id.h"

namespace quorlin {

std::vector<Field> fields_with_fieldnorms(const Schema& schema) {
  std::vector<Field> fields;
  for (auto [field, entry] : schema.fields()) {
    if (entry.has_fieldnorms()) fields.push_back(field);
  }
  return fields;
}

FieldNormsWriter::FieldNormsWriter(const Schema& schema) : fieldnorms_(schema.num_fields()) {
  for (Field field : fields_with_fieldnorms(schema)) {
    auto& ids = fieldnorms_[field.field_id()].emplace();
    ids.reserve(kInitialCapacity);
  }
}

void FieldNormsWriter::record(uint32_t doc, Field field, uint32_t length) {
  if (field.field_id() >= fieldnorms_.size()) return;
  auto& slot = fieldnorms_[field.field_id()];
  if (!slot) return;
  std::vector<uint8_t>& ids = *slot;
  // Gaps become id 0. Once the vector is longer than doc, the assert fails: after recording doc 3
  // (size 4), a second record of doc 3 or a record of doc 1 panics.
  if (ids.size() < doc) ids.resize(doc, 0);
  QUORLIN_ASSERT_MSG(ids.size() == doc, "Cannot register a given fieldnorm twice");
  ids.push_back(length_to_fieldnorm_id(length));
}

void FieldNormsWriter::fill_up_to_max_doc(uint32_t max_doc) {
  for (auto& slot : fieldnorms_) {
    if (slot) slot->resize(max_doc, 0);
  }
}

IoResult<void> FieldNormsWriter::serialize(CompositeWrite writer,
                                           std::optional<std::span<const uint32_t>> new_to_old) const {
  // Reused across fields. Each field's span points into it only until write_field returns, which
  // is before the next clear.
  std::vector<uint8_t> remapped;
  for (uint32_t id = 0; id < fieldnorms_.size(); ++id) {
    const auto& slot = fieldnorms_[id];
    if (!slot) continue;
    std::span<const uint8_t> bytes = *slot;
    if (new_to_old) {
      remapped.clear();
      remapped.reserve(new_to_old->size());
      for (uint32_t old_doc : *new_to_old) {
        QUORLIN_ASSERT(old_doc < slot->size());
        remapped.push_back((*slot)[old_doc]);
      }
      bytes = remapped;
    }
    QUORLIN_TRY(writer.write_field(id, bytes));
  }
  return std::move(writer).close();
}

const std::vector<uint8_t>* FieldNormsWriter::field_ids(Field field) const {
  if (field.field_id() >= fieldnorms_.size() || !fieldnorms_[field.field_id()]) return nullptr;
  return &*fieldnorms_[field.field_id()];
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const auto& slot : fieldnorms_) {
    if (slot) total += slot->capacity();
  }
  return total;
}

}  // namespace quorlin
