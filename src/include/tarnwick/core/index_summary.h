// IndexSummary: what one indexing run reports, and its JSON form (the answer
// of add_folder, remove_folder and reindex_folders and the payload of
// "index-complete").
//
// Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct IndexSummary {
  uint64_t indexed = 0;
  uint64_t removed = 0;
  uint64_t skipped = 0;
  uint64_t unchanged = 0;
  uint64_t total = 0;
  bool cancelled = false;
  std::vector<std::string> folders;  // the registry after the run
};

// Compact JSON with the keys "indexed", "removed", "skipped", "unchanged",
// "cancelled", "total", "folders" in this order.
std::string index_summary_json(const IndexSummary& summary);

}  // namespace tarnwick
