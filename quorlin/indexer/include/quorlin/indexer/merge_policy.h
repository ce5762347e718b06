// MergePolicy: decides which segments should be merged into one.
// NoMergePolicy never proposes anything (the application installs it);
// LogMergePolicy (log_merge_policy.h) is the engine's default.
//
// The segment updater asks its installed policy twice per merge
// consideration: once with the mergeable uncommitted segments, once with the
// mergeable committed ones. A policy only reads the metas it is given and
// keeps no state between calls.
//
// Thread-safety: policies are immutable and shared between threads through
// std::shared_ptr<const MergePolicy>; every method may run on any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quorlin/index/segment_id.h"
#include "quorlin/index/segment_meta.h"

namespace quorlin {

// Segments proposed to be merged into one new segment, in merge order.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  // The text form used in diagnostics.
  virtual std::string debug() const = 0;
  // Candidates among `segments` (one register's, none already in a merge).
  // Candidates of one call are disjoint.
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

class NoMergePolicy final : public MergePolicy {
 public:
  std::string debug() const override { return "NoMergePolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta>) const override { return {}; }
};

}  // namespace quorlin
