// Reads back the ".term", ".idx" and ".pos" files that a test wrote into a
// RAM directory: every term of a field in dictionary order with its
// documents. Kept apart from the arena headers, whose key_bytes helper
// clashes with the FST layer's in one translation unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorlin/directory/composite_file.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin::test {

// Per dictionary key: per document its positions, or with fewer options as
// many zeros as the term frequency (one without frequencies).
using FieldModel = std::map<std::string, std::map<DocId, std::vector<uint32_t>>>;

class WrittenSegment {
 public:
  // Opens "s.term", "s.idx" and "s.pos" of `dir`.
  explicit WrittenSegment(const RamDirectory& dir);

  bool has_field(Field field) const;
  uint64_t total_num_tokens(Field field) const;
  // Also checks that the keys strictly increase.
  FieldModel read_field(Field field, IndexRecordOption option) const;

 private:
  CompositeFile terms_;
  CompositeFile postings_;
  CompositeFile positions_;
};

}  // namespace quorlin::test
