// GenerationWatch: the cancellation test of one search. Every newer search
// and cancel_work increment the shared counter; a search whose noted value
// no longer matches stops at its next check and answers an empty list.
//
// Only reads the counter (atomic loads). Copyable; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarnwick {

struct GenerationWatch {
  std::shared_ptr<const std::atomic<uint64_t>> generation;  // never null
  uint64_t noted = 0;

  bool moved() const { return generation->load() != noted; }
};

}  // namespace tarnwick
