#include "fst_registry.h"

#include <utility>

#include "fst_format.h"

namespace quorlin::detail {
namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr uint64_t fnv_step(uint64_t h, uint64_t word) { return (h ^ word) * kFnvPrime; }

}  // namespace

FstRegistry::FstRegistry() : cells_(kLines * kCellsPerLine, Cell{{}, kNoneAddress}), hashes_(cells_.size(), 0) {}

uint64_t FstRegistry::hash(const BuilderNode& node) {
  uint64_t h = kFnvOffsetBasis;
  h = fnv_step(h, node.is_final ? 1 : 0);
  h = fnv_step(h, node.final_output);
  for (const BuilderTransition& t : node.transitions) {
    h = fnv_step(h, t.input);
    h = fnv_step(h, t.output);
    h = fnv_step(h, t.target);
  }
  return h;
}

FstRegistry::Entry FstRegistry::entry(const BuilderNode& node) {
  const uint64_t h = hash(node);
  const size_t first = (h % kLines) * kCellsPerLine;
  for (size_t j = 0; j < kCellsPerLine; ++j) {
    if (hashes_[first + j] != h) continue;
    Cell& cell = cells_[first + j];
    if (cell.address != kNoneAddress && cell.node == node) {
      const uint64_t address = cell.address;
      // Move to the front; the cells before it shift back by one.
      for (size_t k = j; k > 0; --k) {
        std::swap(cells_[first + k], cells_[first + k - 1]);
        std::swap(hashes_[first + k], hashes_[first + k - 1]);
      }
      return {true, address, first};
    }
  }
  // The last cell of the line takes the node and moves to the front. Copying
  // into its vector reuses the storage of the node it drops.
  const size_t last = first + kCellsPerLine - 1;
  Cell& victim = cells_[last];
  victim.node.is_final = node.is_final;
  victim.node.final_output = node.final_output;
  victim.node.transitions.assign(node.transitions.begin(), node.transitions.end());
  victim.address = kNoneAddress;
  hashes_[last] = h;
  for (size_t k = last; k > first; --k) {
    std::swap(cells_[k], cells_[k - 1]);
    std::swap(hashes_[k], hashes_[k - 1]);
  }
  return {false, 0, first};
}

}  // namespace quorlin::detail
