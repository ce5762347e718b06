// IndexProgress: the payload of every "index-progress" event of an indexing
// run, and its JSON form. Plain value type.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

struct IndexProgress {
  uint64_t indexed = 0;
  uint64_t skipped = 0;
  uint64_t unchanged = 0;
  uint64_t total = 0;
  std::string current_path;  // lossy text of the file just handled
};

// Compact JSON with the keys "indexed", "skipped", "unchanged", "total",
// "current_path" in this order.
std::string index_progress_json(const IndexProgress& progress);

}  // namespace tarnwick
