// OptionalIndex: the opened index of a column with at most one value per
// row. Its non-null rows are kept per block of 65536 rows (sparse: sorted
// u16 in-block rows; dense: 1024 entries of a 64-bit word and the rank
// before it), and a row's value position is its rank among the non-null
// rows. Layout: column_index_writer.h.
//
// Opening builds one 12-byte entry per block and reads the block data in
// place from the column's shared bytes. Immutable; shared between threads.
// A SelectCursor is one user's forward-only state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

enum class OptionalBlockKind : uint16_t {
  Dense = 0,
  Sparse = 1,  // also every block that holds no row
};

struct OptionalBlockMeta {
  OptionalBlockKind kind = OptionalBlockKind::Sparse;
  // Non-null rows of the block; read for sparse blocks only.
  uint16_t count = 0;
  // Non-null rows in all earlier blocks.
  uint32_t rank_offset = 0;
  // Where the block's data starts within the block data.
  uint32_t data_offset = 0;
  friend bool operator==(const OptionalBlockMeta&, const OptionalBlockMeta&) = default;
};

class SelectCursor;

class OptionalIndex {
 public:
  // Opens the optional index held by `bytes` (the index less its
  // cardinality byte). Errors (IoError InvalidData): "Reach end of buffer
  // while reading VInt" for a cut num_rows; "Optional index too short" when
  // the block count or metas do not fit; "Optional index block ids not
  // increasing"; "Optional index block data out of range" when a block's
  // data reaches past the block data; "Optional index dense block ranks
  // inconsistent" when a dense entry's rank is not the count of the set bits
  // before it or the words do not hold the block's count; "Optional index
  // counts more than 2^32 rows". Every block is checked here, so lookups
  // within their preconditions read inside the bytes and never panic.
  [[nodiscard]] static IoResult<OptionalIndex> open(const SharedBytes& bytes);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t num_non_null_rows() const { return num_non_null_rows_; }
  // One entry per block from block 0: ⌈num_rows ÷ 65536⌉ entries, or more
  // when a stored block id lies beyond.
  std::span<const OptionalBlockMeta> block_metas() const { return *block_metas_; }

  // The number of non-null rows below `row`; num_non_null_rows from
  // num_rows on.
  uint32_t rank(uint32_t row) const;
  // The rank of `row` when it is non-null: its value position.
  std::optional<uint32_t> rank_if_exists(uint32_t row) const;
  // Whether `row` is non-null. Precondition: row's block has an entry
  // (every row below num_rows has); panics otherwise.
  bool contains(uint32_t row) const;
  // A cursor that selects non-null rows by rank, ranks not decreasing.
  // Borrows this index.
  SelectCursor select_cursor() const;

 private:
  friend class SelectCursor;
  OptionalIndex(uint32_t num_rows, uint32_t num_non_null_rows,
                std::shared_ptr<const std::vector<OptionalBlockMeta>> block_metas, SharedBytes block_data)
      : num_rows_(num_rows),
        num_non_null_rows_(num_non_null_rows),
        block_metas_(std::move(block_metas)),
        block_data_(std::move(block_data)) {}

  std::span<const uint8_t> block_bytes(const OptionalBlockMeta& meta) const;

  uint32_t num_rows_;
  uint32_t num_non_null_rows_;
  std::shared_ptr<const std::vector<OptionalBlockMeta>> block_metas_;
  SharedBytes block_data_;
};

// Walks the non-null rows of an OptionalIndex by rank without searching: it
// keeps the current block and, in a dense block, the current entry.
class SelectCursor {
 public:
  explicit SelectCursor(const OptionalIndex& index) : index_(&index) {}

  // The non-null row of rank `rank`. Preconditions: rank below
  // num_non_null_rows and not below the rank of an earlier call (panics
  // when either shows).
  uint32_t select(uint32_t rank);

 private:
  void load_block(uint32_t rank);

  const OptionalIndex* index_;
  // The current block's bytes: sparse u16 rows, or the 1024 dense entries.
  std::span<const uint8_t> block_;
  bool dense_ = false;
  uint16_t word_cursor_ = 0;
  uint32_t next_block_rank_ = 0;
  uint32_t block_start_row_ = 0;
  uint32_t block_rank_ = 0;
  uint32_t block_count_ = 0;
  uint16_t block_number_ = 0;
};

inline SelectCursor OptionalIndex::select_cursor() const { return SelectCursor(*this); }

}  // namespace quorlin
