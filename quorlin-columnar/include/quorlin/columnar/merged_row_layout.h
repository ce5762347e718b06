// MergedRowLayout: where the rows of a merged columnar come from, one per
// merge, shared by every column of it.
//   Stacked   the inputs' rows follow each other unchanged (no input has a
//             deleted row and the index is not sorted): the cumulated row
//             ends, entry i = rows of inputs 0..i
//   Shuffled  every other merge: one RowAddr per merged row in merged
//             order (deleted rows left out), and per input its alive rows
//             (none when it has no deleted row)
// Built by the columnar merge from the merger's document mapping; read by
// the column index merge. Immutable once built; shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorlin/common/bitset.h"

namespace quorlin {

// A row of one merge input: the input's ordinal and the row there.
struct RowAddr {
  uint32_t segment_ord = 0;
  uint32_t row_id = 0;
  friend bool operator==(const RowAddr&, const RowAddr&) = default;
};

class MergedRowLayout {
 public:
  struct Stacked {
    std::vector<uint32_t> cumulated_row_ends;
  };
  struct Shuffled {
    std::vector<RowAddr> new_row_ids;
    // Per input: bit r set when row r is alive; only bits below the set's
    // max value are rows.
    std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets;
  };
  using Variant = std::variant<Stacked, Shuffled>;

  // The inputs' row counts, in input order, stacked.
  static MergedRowLayout stacked(std::span<const uint32_t> num_rows_per_input);
  static MergedRowLayout shuffled(std::vector<RowAddr> new_row_ids,
                                  std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets) {
    return MergedRowLayout(Shuffled{std::move(new_row_ids), std::move(alive_bitsets)});
  }
  explicit MergedRowLayout(Variant value) : value_(std::move(value)) {}

  const Variant& variant() const { return value_; }
  const Stacked* as_stacked() const { return std::get_if<Stacked>(&value_); }
  const Shuffled* as_shuffled() const { return std::get_if<Shuffled>(&value_); }

  // Rows of the merged columnar: the last cumulated end (0 without input),
  // or the length of the new-row list.
  uint32_t num_rows() const;

 private:
  Variant value_;
};

}  // namespace quorlin
