// FstTermMerger: the ordered union of the term streams of several segments'
// dictionaries of one field. Each step gives the next smallest term once,
// with every segment that holds it and the term's ordinal there.
//
// The segment merger walks the merged terms this way and fetches each
// segment's `TermInfo` by ordinal. Owns its streams; one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/fst/op_union.h"
#include "quorlin/termdict/term_streamer.h"

namespace quorlin {

// A segment holding the current term: its position in the merge and the
// term's ordinal in its dictionary.
struct MatchingSegment {
  uint64_t segment_ord;
  uint64_t term_ord;
  friend bool operator==(const MatchingSegment&, const MatchingSegment&) = default;
};

class FstTermMerger {
 public:
  // One streamer per segment, in merge order (the segment ordinal is the
  // position in the list). Streamers that have already advanced give only
  // their remaining terms. Errors: DataCorrupted (a damaged FST node met
  // while reading the first term of a stream).
  [[nodiscard]] static Result<FstTermMerger> create(std::vector<TermStreamer> streamers);

  FstTermMerger(FstTermMerger&&) noexcept = default;
  FstTermMerger& operator=(FstTermMerger&&) noexcept = default;

  // Moves to the next term of the union: true, or false once every stream
  // has ended. Errors: DataCorrupted; the merger must not be advanced again.
  [[nodiscard]] Result<bool> advance();

  // The current term; valid until the next advance.
  std::span<const uint8_t> key() const { return key_; }
  // The segments holding the current term, by increasing segment ordinal.
  std::span<const MatchingSegment> matching_segments() const { return matching_segments_; }

 private:
  explicit FstTermMerger(OpUnion union_stream) : union_(std::move(union_stream)) {}

  OpUnion union_;
  std::vector<uint8_t> key_;
  std::vector<MatchingSegment> matching_segments_;
};

}  // namespace quorlin
