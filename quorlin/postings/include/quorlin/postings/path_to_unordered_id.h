// PathToUnorderedId: the JSON paths met in a segment, each with a dense id
// given in order of first appearance.
//
// JSON terms in the segment's term table carry this 4-byte id instead of
// their path text; when the segment is finished the ids are turned into the
// rank of the path in byte order (ordered_paths) so that terms sort by path.
// Paths are byte strings whose segments are joined by 0x01 (JsonPathWriter).
//
// Owned by the segment's IndexingContext; one thread, no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorlin {

class PathToUnorderedId {
 public:
  PathToUnorderedId() = default;
  PathToUnorderedId(PathToUnorderedId&&) noexcept = default;
  PathToUnorderedId& operator=(PathToUnorderedId&&) noexcept = default;

  // The id of `path`; a path not seen before gets the number of paths
  // already present.
  uint32_t get_or_allocate_unordered_id(std::string_view path);

  size_t len() const { return paths_.size(); }

  struct OrderedPaths {
    // Every path in increasing byte order (a prefix first): index = ordered id.
    // The views point into this PathToUnorderedId and stay valid while it lives.
    std::vector<std::string_view> paths;
    // Entry u: the ordered id of the path whose unordered id is u.
    std::vector<uint32_t> unordered_to_ordered;
  };
  OrderedPaths ordered_paths() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids_;
  // By unordered id; the views point at the map's keys, which never move.
  std::vector<std::string_view> paths_;
};

}  // namespace quorlin
