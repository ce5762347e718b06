// IndexingContext: the in-memory term index of a segment being built.
//
// The term table maps the bytes of every term of the segment (header, value)
// to its recorder (recorder.h); the table's own arena holds those key
// records, and the postings arena holds the recorders' growing byte lists.
// JSON terms carry a path id from `path_to_unordered_id` in place of their
// path. Every PostingsWriter of the segment works on this one context.
//
// Owned by the segment writer on its indexing thread; no locking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorlin/common/error.h"
#include "quorlin/postings/path_to_unordered_id.h"
#include "quorlin/stacker/arena_hash_map.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

struct IndexingContext {
  // A term table of `table_capacity` empty slots (a power of two of at
  // least 2) and two arenas of one page each.
  explicit IndexingContext(size_t table_capacity) : term_index(table_capacity) {}

  IndexingContext(IndexingContext&&) noexcept = default;
  IndexingContext& operator=(IndexingContext&&) noexcept = default;

  // Allocated room, not used bytes: table capacity x 8 + (pages of the
  // table's arena + pages of the postings arena) x 1 MiB.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }

  ArenaHashMap term_index;
  MemoryArena arena;
  PathToUnorderedId path_to_unordered_id;
};

// The initial capacity of a segment's term table for a per-thread memory
// budget: the largest 2^k, 10 <= k <= 19, whose 8-byte slots take strictly
// less than a third of the budget. Errors: InvalidArgument "per thread
// memory budget (=<budget>) is too small. Raise the memory budget or lower
// the number of threads." below 24579 bytes, where no k fits.
[[nodiscard]] Result<size_t> initial_term_table_capacity(uint64_t memory_budget);

}  // namespace quorlin
