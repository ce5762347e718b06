// Bm25Statistics: the corpus figures BM25 needs, summed over the segments of
// one read view: a field's total token count, the document count and a
// term's document frequency. Deleted documents are counted in all three.
//
// Implemented by Searcher; a term weight asks it once when it is built.
// Implementations are immutable and may be called from any thread.
#pragma once

#include <cstdint>

#include "quorlin/common/error.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"

namespace quorlin {

class Bm25Statistics {
 public:
  virtual ~Bm25Statistics() = default;

  // The sum of the field's token counts over every segment.
  // Errors: the first segment whose inverted index of `field` fails to open.
  [[nodiscard]] virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // The sum of the segments' max_doc.
  [[nodiscard]] virtual Result<uint64_t> total_doc_count() const = 0;
  // The sum of the term's document frequency in each segment (0 where the
  // term is absent).
  // Errors: the first segment whose inverted index of the term's field fails
  // to open or whose term lookup fails.
  [[nodiscard]] virtual Result<uint64_t> document_frequency(const Term& term) const = 0;
};

}  // namespace quorlin
