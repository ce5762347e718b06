#include "quorlin/postings/indexing_context.h"

#include <fmt/format.h>

namespace quorlin {

Result<size_t> initial_term_table_capacity(uint64_t memory_budget) {
  // From 2^19 slots (4 MiB) down: a table past that starts at 2^19 and
  // doubles as terms come.
  const uint64_t limit = memory_budget / 3;
  for (int k = 19; k >= 10; --k) {
    const uint64_t capacity = uint64_t{1} << k;
    if (capacity * SharedArenaHashMap::kSlotBytes < limit) return static_cast<size_t>(capacity);
  }
  return std::unexpected(EngineError::invalid_argument(fmt::format(
      "per thread memory budget (={}) is too small. Raise the memory budget or lower the number of threads.",
      memory_budget)));
}

}  // namespace quorlin
