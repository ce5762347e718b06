/*
 * Maps builder nodes to the addresses they were written at. A node's hash picks one line of two
 * cells, and a lookup compares the line's 32-bit tags before any cell. A miss overwrites the cell
 * not used last, and set_address fills in its address once the caller has written the node. reset
 * only advances the epoch, and a line with an older epoch is emptied when entry next reaches it.
 */
#include "fst_registry.h"

#include <algorithm>
#include <utility>

#include "fst_format.h"

namespace quorlin::detail {
namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr uint64_t fnv_step(uint64_t h, uint64_t word) { return (h ^ word) * kFnvPrime; }

}  // namespace

// Every cell starts empty, and every line's epoch equals the registry's starting epoch 0, so no
// line needs clearing before its first use.
FstRegistry::FstRegistry()
    : tags_(kLines, Tags{{}, 0}),
      recent_(kLines, 0),
      cells_(kLines * kCellsPerLine, Cell{kNoneAddress, 0, 0, false, {}, {}, {}}),
      spilled_(kLines * kCellsPerLine) {}

void FstRegistry::reset() {
  // Large nodes are rare; their storage is not kept for the next builder.
  for (size_t cell : spilled_cells_) std::vector<BuilderTransition>().swap(spilled_[cell]);
  spilled_cells_.clear();
  if (++epoch_ == 0) clear_all();  // the epochs wrapped: no line may look current
}

// Each line gets epoch 0, matching the wrapped epoch_, so every line is current and empty.
void FstRegistry::clear_all() {
  std::ranges::fill(tags_, Tags{{}, 0});
  std::ranges::fill(recent_, uint8_t{0});
  for (Cell& cell : cells_) cell.address = kNoneAddress;
}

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

bool FstRegistry::holds(const Cell& cell, const std::vector<BuilderTransition>& spilled, const BuilderNode& node) {
  const size_t n = node.transitions.size();
  if (cell.address == kNoneAddress || cell.is_final != node.is_final || cell.final_output != node.final_output ||
      cell.count != n) {
    return false;
  }
  // The count already matched, so a node with more than kInline transitions was put into the
  // spilled vector by store.
  if (n > kInline) return std::ranges::equal(spilled, node.transitions);
  for (size_t i = 0; i < n; ++i) {
    const BuilderTransition& t = node.transitions[i];
    if (cell.inputs[i] != t.input || cell.outputs[i] != t.output || cell.targets[i] != t.target) return false;
  }
  return true;
}

void FstRegistry::store(size_t cell_index, const BuilderNode& node) {
  Cell& cell = cells_[cell_index];
  const size_t n = node.transitions.size();
  // The address stays empty until set_address, so a node the caller fails to write is never
  // matched.
  cell.address = kNoneAddress;
  cell.final_output = node.final_output;
  cell.count = static_cast<uint16_t>(n);
  cell.is_final = node.is_final;
  if (n > kInline) {
    // Reuses the storage of whatever node this index held before.
    if (spilled_[cell_index].capacity() == 0) spilled_cells_.push_back(cell_index);
    spilled_[cell_index].assign(node.transitions.begin(), node.transitions.end());
    return;
  }
  // Entries past n keep their earlier values; holds reads only the first `count` of them.
  for (size_t i = 0; i < n; ++i) {
    const BuilderTransition& t = node.transitions[i];
    cell.inputs[i] = t.input;
    cell.outputs[i] = t.output;
    cell.targets[i] = t.target;
  }
}

FstRegistry::Entry FstRegistry::entry(const BuilderNode& node) {
  const uint64_t h = hash(node);
  // The hash modulo kLines picks the line and its upper 32 bits serve as the tag; equal tags still
  // have to pass holds.
  const size_t line = h % kLines;
  const size_t first = line * kCellsPerLine;
  const auto tag = static_cast<uint32_t>(h >> 32);
  Tags& tags = tags_[line];
  if (tags.epoch != epoch_) {
    tags = Tags{{}, epoch_};
    recent_[line] = 0;
    for (size_t j = 0; j < kCellsPerLine; ++j) cells_[first + j].address = kNoneAddress;
  }
  for (size_t j = 0; j < kCellsPerLine; ++j) {
    if (tags.tags[j] != tag || !holds(cells_[first + j], spilled_[first + j], node)) continue;
    recent_[line] = static_cast<uint8_t>(j);
    return {true, cells_[first + j].address, first + j};
  }
  // The cell not used last takes the node.
  const size_t j = 1 - recent_[line];
  // A hit marks its cell and each miss marks the cell it fills, so the cell replaced is the one
  // not used more recently: recent 0 gives cell 1.
  recent_[line] = static_cast<uint8_t>(j);
  tags.tags[j] = tag;
  store(first + j, node);
  return {false, 0, first + j};
}

}  // namespace quorlin::detail
