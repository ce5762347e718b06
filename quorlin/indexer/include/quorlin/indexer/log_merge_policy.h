// LogMergePolicy: the size-level merge policy. Segments are sorted by
// max_doc, largest first, and cut into levels of similar size (log2 of the
// live document count, small counts raised to min_layer_size); a level is
// proposed once it holds min_num_segments segments, or holds a segment whose
// deleted ratio exceeds del_docs_ratio_before_merge.
//
// Immutable value; thread-safe.
#pragma once

#include <cstdint>

#include "quorlin/indexer/merge_policy.h"

namespace quorlin {

class LogMergePolicy final : public MergePolicy {
 public:
  // A level with at least this many segments is merged.
  uint64_t min_num_segments = 8;
  // Segments with more live documents take no part (compared on its low 32 bits).
  uint64_t max_docs_before_merge = 10'000'000;
  // Smaller live document counts count as this size when levels are formed.
  uint32_t min_layer_size = 10'000;
  // Width of a level, in units of log2 of the document count.
  double level_log_size = 0.75;
  // A level holding a segment whose deleted ratio is above this is merged.
  float del_docs_ratio_before_merge = 1.0F;

  // "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000,
  // min_layer_size: 10000, level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }"
  std::string debug() const override;
  // The proposed levels, the level of the largest segments first; each
  // candidate lists its segments in level order.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

}  // namespace quorlin
