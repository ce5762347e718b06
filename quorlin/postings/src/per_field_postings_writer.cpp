/*
 * Builds one postings writer per schema field, in the order of the schema's field entries. The
 * writer is chosen by the field's kind and by how much it records: docs only, docs with
 * frequencies, or frequencies with positions. Str and JsonObject fields get writers for all three
 * levels; every other kind gets the docs-only writer.
 */
#include "quorlin/postings/per_field_postings_writer.h"

#include "quorlin/postings/json_postings_writer.h"

namespace quorlin {

namespace {

IndexRecordOption record_option(const FieldType& type) {
  const TextFieldIndexing* indexing = type.indexing_options();
  // Field types without text indexing options count as Basic.
  return indexing != nullptr ? indexing->record : IndexRecordOption::Basic;
}

std::unique_ptr<PostingsWriter> writer_for(const FieldType& type) {
  const IndexRecordOption option = record_option(type);
  switch (type.kind()) {
    case FieldTypeKind::Str:
      switch (option) {
        case IndexRecordOption::Basic:
          return std::make_unique<BasicPostingsWriter>();
        case IndexRecordOption::WithFreqs:
          return std::make_unique<FreqsPostingsWriter>();
        case IndexRecordOption::WithFreqsAndPositions:
          return std::make_unique<PositionsPostingsWriter>();
      }
      // Reached only for an option outside the three cases, which then falls back like an unlisted
      // kind.
      break;
    case FieldTypeKind::JsonObject:
      switch (option) {
        case IndexRecordOption::Basic:
          return std::make_unique<JsonPostingsWriter<BasicRecorder>>();
        case IndexRecordOption::WithFreqs:
          return std::make_unique<JsonPostingsWriter<WithFreqsRecorder>>();
        case IndexRecordOption::WithFreqsAndPositions:
          return std::make_unique<JsonPostingsWriter<WithFreqsAndPositionsRecorder>>();
      }
      break;
    default:
      break;
  }
  // Every other field kind, and any unmatched option, gets the docs-only writer regardless of its
  // record option.
  return std::make_unique<BasicPostingsWriter>();
}

}  // namespace

PerFieldPostingsWriter::PerFieldPostingsWriter(const Schema& schema) {
  writers_.reserve(schema.num_fields());
  // writers_ follows the field-entry order, so a field's index into the schema also selects its
  // writer.
  for (const FieldEntry& entry : schema.field_entries()) writers_.push_back(writer_for(entry.field_type));
}

}  // namespace quorlin
