// SearcherGeneration: the identity of one read view, the segments it covers
// and the delete state of each, with a number unique within its reader.
//
// warm_searcher_generation builds one per Searcher and tracks it in the
// reader's SearcherGenerationInventory; it stays there while any Searcher
// refers to it, so warmers can learn which views are still in use.
// Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "quorlin/core/segment_reader.h"
#include "quorlin/index/inventory.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_id.h"

namespace quorlin {

class SearcherGeneration {
 public:
  // Segment id -> opstamp of its delete record (absent without deletes),
  // ordered by the id's bytes.
  using Segments = std::map<SegmentId, std::optional<Opstamp>>;

  // The pairs of `readers` in list order (a repeated id keeps the later
  // value) with `generation_id`.
  static SearcherGeneration from_segment_readers(std::span<const SegmentReader> readers, uint64_t generation_id);

  const Segments& segments() const { return segments_; }
  uint64_t generation_id() const { return generation_id_; }

 private:
  SearcherGeneration(Segments segments, uint64_t generation_id)
      : segments_(std::move(segments)), generation_id_(generation_id) {}

  Segments segments_;
  uint64_t generation_id_;
};

// The pairs of `readers` as SearcherGeneration::from_segment_readers maps them.
SearcherGeneration::Segments segments_of_readers(std::span<const SegmentReader> readers);

// A diagnostic form of a segments map: {id: Some(opstamp) | None, ...}.
std::string debug_segments(const SearcherGeneration::Segments& segments);

using SearcherGenerationInventory = Inventory<SearcherGeneration>;
using TrackedSearcherGeneration = TrackedObject<SearcherGeneration>;

}  // namespace quorlin
