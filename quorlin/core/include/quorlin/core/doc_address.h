// DocAddress: where a document lives in a searcher's view: the ordinal of
// its segment among the searcher's segment readers, and its doc id there.
//
// Returned by collectors, passed back to Searcher::doc. Plain value type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "quorlin/postings/doc_set.h"

namespace quorlin {

struct DocAddress {
  uint32_t segment_ord = 0;
  DocId doc_id = 0;

  // "DocAddress { segment_ord: S, doc_id: D }".
  std::string debug() const;

  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

}  // namespace quorlin
