// SegmentComponent: the kinds of files of a segment, and their file names.
//
// A segment's files are named by its SegmentId's 32-digit uuid_string and an
// extension per kind; the delete file also carries the opstamp up to which
// its deletions were applied ("<uuid>.<opstamp>.del"). The codes are the
// order in which every listing of the components goes.
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_id.h"

namespace quorlin {

enum class SegmentComponent : uint8_t {
  Postings = 0,    // ".idx"
  Positions = 1,   // ".pos"
  FastFields = 2,  // ".fast"
  FieldNorms = 3,  // ".fieldnorm"
  Terms = 4,       // ".term"
  Store = 5,       // ".store"
  TempStore = 6,   // ".store.temp": unsorted store while a sorted segment is built
  Delete = 7,      // ".<opstamp>.del": alive bitset of a segment with deletions
};

inline constexpr std::array<SegmentComponent, 8> kAllSegmentComponents = {
    SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
    SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store,
    SegmentComponent::TempStore, SegmentComponent::Delete,
};

// The relative path of a component of segment `id`. For Delete,
// `delete_opstamp` is the segment's delete opstamp; none gives 0 (the name a
// segment without deletes would use, though no such file is written).
std::string segment_component_path(const SegmentId& id, SegmentComponent component,
                                   std::optional<Opstamp> delete_opstamp = std::nullopt);

// Whether `path` is a name segment_component_path gives: 32 lower-case hex
// digits, then a component's extension (".<opstamp>.del" with the opstamp
// in decimal, as written).
bool is_segment_component_path(std::string_view path);

}  // namespace quorlin
