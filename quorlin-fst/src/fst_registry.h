// FstRegistry: the builder's table of recently written nodes, through which
// identical nodes are written once.
//
// 10000 lines of 2 cells; a node hashes to one line, and each line keeps the
// two nodes of that line used last. A node that fell out is written again
// when it recurs, so memory stays bounded whatever the number of keys.
// Owned and used by one FstBuilder.
#pragma once

#include <cstdint>
#include <vector>

#include "quorlin/fst/fst_builder.h"

namespace quorlin::detail {

class FstRegistry {
 public:
  static constexpr size_t kLines = 10000;
  static constexpr size_t kCellsPerLine = 2;

  struct Entry {
    bool found;
    uint64_t address;  // found: the node's address
    size_t cell;       // not found: the cell that now holds the node
  };

  FstRegistry();

  // Looks `node` up; a hit or the newly taken cell becomes the first of its
  // line. On a miss the caller writes the node, then calls set_address.
  Entry entry(const BuilderNode& node);
  void set_address(size_t cell, uint64_t address) { cells_[cell].address = address; }

  // FNV-1a over the node's 64-bit words: is_final, final_output, then each
  // transition's input, output and target.
  static uint64_t hash(const BuilderNode& node);

 private:
  struct Cell {
    BuilderNode node;
    uint64_t address;  // kNoneAddress: empty
  };

  std::vector<Cell> cells_;
  // hash(node) of each cell, apart from the cells: a lookup compares these
  // first and touches a cell (and its transitions, elsewhere on the heap)
  // only when the hash matches. Building the term dictionaries of 74.5 MB of
  // English text, comparing the nodes directly spent most of the lookup
  // waiting on those two loads.
  std::vector<uint64_t> hashes_;
};

}  // namespace quorlin::detail
