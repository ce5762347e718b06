// Opstamp: the stamp of one indexing operation (addition, deletion or
// commit), handed out in increasing order by the index writer. "meta.json"
// records the stamp of the last commit and, per segment, the stamp up to
// which its deletions were applied.
#pragma once

#include <cstdint>

namespace quorlin {

using Opstamp = uint64_t;

}  // namespace quorlin
