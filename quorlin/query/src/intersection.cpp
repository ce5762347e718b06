/*
 * Seeks every docset to a shared candidate doc, raising the candidate whenever one lands past it,
 * until all sit on the same doc.
 */
#include "quorlin/query/intersection.h"

namespace quorlin {

DocId align_to_common_doc(std::span<DocSet* const> docsets) {
  QUORLIN_ASSERT_MSG(!docsets.empty(), "assertion failed: !docsets.is_empty()");
  DocId candidate = 0;
  for (const DocSet* docset : docsets) candidate = std::max(candidate, docset->doc());
  for (size_t i = 0; i < docsets.size();) {
    const DocId landed = docsets[i]->seek(candidate);
    if (landed > candidate) {
      candidate = landed;
      // Restarts the scan, since docsets already checked now sit below the raised candidate.
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

}  // namespace quorlin
