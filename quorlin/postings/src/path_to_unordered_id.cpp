/*
 * Gives each distinct path a dense id in first-seen order. On request it sorts the paths and maps
 * each first-seen id to the path's rank in byte order.
 */
#include "quorlin/postings/path_to_unordered_id.h"

#include <algorithm>
#include <numeric>

namespace quorlin {

uint32_t PathToUnorderedId::get_or_allocate_unordered_id(std::string_view path) {
  // Looks the path up first, so a repeated path returns its original id without building a
  // std::string.
  if (const auto found = ids_.find(path); found != ids_.end()) return found->second;
  // The nth new path gets id n, which is also its index in paths_.
  const auto id = static_cast<uint32_t>(paths_.size());
  const auto inserted = ids_.emplace(std::string(path), id).first;
  paths_.push_back(inserted->first);
  return id;
}

PathToUnorderedId::OrderedPaths PathToUnorderedId::ordered_paths() const {
  std::vector<uint32_t> by_rank(paths_.size());
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  // string_view compares bytes as unsigned chars, a prefix first.
  std::sort(by_rank.begin(), by_rank.end(), [&](uint32_t a, uint32_t b) { return paths_[a] < paths_[b]; });
  OrderedPaths result;
  result.paths.reserve(paths_.size());
  result.unordered_to_ordered.resize(paths_.size());
  // For example, paths "b" then "a" get ids 0 and 1. Sorted, paths becomes a, b and
  // unordered_to_ordered becomes 1, 0.
  for (uint32_t rank = 0; rank < by_rank.size(); ++rank) {
    result.paths.push_back(paths_[by_rank[rank]]);
    result.unordered_to_ordered[by_rank[rank]] = rank;
  }
  return result;
}

}  // namespace quorlin
