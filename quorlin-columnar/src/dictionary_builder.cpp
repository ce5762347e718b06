/*
 * Collects each distinct value with its id from the arena-backed table, where the id sits as a u32
 * at the entry's value address, and sorts them by bytes so that position gives ordinal.
 */
#include "quorlin/columnar/dictionary_builder.h"

#include <algorithm>

namespace quorlin {

std::vector<DictionaryBuilder::Entry> DictionaryBuilder::sorted_entries(const MemoryArena& arena) const {
  std::vector<Entry> entries;
  entries.reserve(table_.len());
  for (const ArenaHashMapEntry entry : table_.iter(arena)) {
    entries.push_back({entry.key, arena.read<uint32_t>(entry.value_addr)});
  }
  // Values are distinct, so the order is total.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return compare_bytes(a.value, b.value) < 0; });
  return entries;
}

}  // namespace quorlin
