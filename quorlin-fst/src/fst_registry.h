// FstRegistry: the builder's table of recently written nodes, through which
// identical nodes are written once.
//
// 10000 lines of 2 cells; a node hashes to one line, and each line keeps the
// two nodes of that line used last. A node that fell out is written again
// when it recurs, so memory stays bounded whatever the number of keys.
// Owned and used by one FstBuilder.
#pragma once

#include <array>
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

  // Makes the registry what a new one is (every cell empty) without
  // touching its megabyte of cells: each line is cleared when next used.
  // A builder takes a used registry instead of a new one because making and
  // filling one per dictionary, for every field of every small segment, was
  // a third of the application's indexing time.
  void reset();

  // Looks `node` up; a hit or the newly taken cell becomes the first of its
  // line. On a miss the caller writes the node, then calls set_address.
  Entry entry(const BuilderNode& node);
  void set_address(size_t cell, uint64_t address) { cells_[cell].address = address; }

  // FNV-1a over the node's 64-bit words: is_final, final_output, then each
  // transition's input, output and target.
  static uint64_t hash(const BuilderNode& node);

 private:
  // Transitions kept inside a cell; most nodes of a term dictionary have one
  // or two. A node with more keeps them in `spilled_` under its cell's index.
  static constexpr size_t kInline = 2;

  // A node, its address and its transitions in 56 bytes. Not aligned to a
  // cache line: the over-aligned allocation of the cells, made and freed for
  // every field of every segment, raised the application's peak indexing
  // memory from 37 to 47-55 MiB.
  struct Cell {
    uint64_t address;  // kNoneAddress: empty
    uint64_t final_output;
    uint16_t count;  // transitions
    bool is_final;
    std::array<uint8_t, kInline> inputs;
    std::array<uint64_t, kInline> outputs;
    std::array<uint64_t, kInline> targets;
  };
  static_assert(sizeof(Cell) == 56);

  // What a lookup reads before it touches a cell: the upper 32 bits of the
  // hash of each cell's node, and which cell of the line was used last.
  // Four out of five lookups of a term dictionary miss, and this part of
  // the table (90 KB) stays in the core's cache, where the cells (1.1 MB)
  // do not; a line's order is this index, not the place of its cells, so
  // neither a hit nor a miss moves a cell.
  // `epoch` is the registry's epoch when the line was last cleared; a line
  // of an older epoch is empty whatever its cells hold.
  struct Tags {
    std::array<uint32_t, kCellsPerLine> tags;
    uint32_t epoch;
  };
  static_assert(kCellsPerLine == 2);

  static bool holds(const Cell& cell, const std::vector<BuilderTransition>& spilled, const BuilderNode& node);
  void store(size_t cell_index, const BuilderNode& node);

  void clear_all();

  uint32_t epoch_ = 0;
  std::vector<Tags> tags_;
  std::vector<uint8_t> recent_;  // per line: the cell used last
  std::vector<Cell> cells_;
  std::vector<std::vector<BuilderTransition>> spilled_;  // by cell index
  std::vector<size_t> spilled_cells_;  // cells whose `spilled_` holds storage, freed at reset
};

}  // namespace quorlin::detail
