// Reads a finished segment's files back with the format readers, for tests
// that compare a segment with a model: the terms and postings of a field,
// its field norms, the stored documents.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorlin/directory/composite_file.h"
#include "quorlin/index/segment.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/index_record_option.h"

namespace quorlin::test {

// Per dictionary key (the term's value bytes): per document its positions;
// with fewer options, as many zeros as the frequency (one without frequencies).
using FieldPostings = std::map<std::string, std::map<DocId, std::vector<uint32_t>>>;

class SegmentFiles {
 public:
  // Opens the segment's ".term", ".idx", ".pos" and ".fieldnorm"; test
  // failures are reported for files that do not open.
  explicit SegmentFiles(const Segment& segment);

  bool has_terms(Field field) const { return terms_.open_read(field.field_id()).has_value(); }
  // Every term of the field, checked to come in strictly increasing order.
  FieldPostings read_field(Field field, IndexRecordOption option) const;
  uint64_t total_num_tokens(Field field) const;
  // The field's fieldnorm ids, one per document; empty without a sub-file.
  std::vector<uint8_t> fieldnorm_ids(Field field) const;
  // Every document of ".store" (or of `component`), in doc-id order.
  std::vector<Document> stored_documents(SegmentComponent component = SegmentComponent::Store) const;

 private:
  Segment segment_;
  CompositeFile terms_;
  CompositeFile postings_;
  CompositeFile positions_;
  CompositeFile fieldnorms_;
};

std::string key_text(std::span<const uint8_t> bytes);

// The documents of `postings` with their positions (or frequency zeros), as
// FieldPostings holds them.
std::map<DocId, std::vector<uint32_t>> collect_postings(SegmentPostings& postings, IndexRecordOption option);

}  // namespace quorlin::test
