// Merged column indexes; see column_index_merge.h.
#include "quorlin/columnar/column_index_merge.h"

#include <limits>
#include <optional>

#include "quorlin/common/panic.h"

namespace quorlin {

// For a stacked layout, the merged row count is the last cumulative end. For a shuffled layout,
// each entry of new_row_ids is one merged row.
uint32_t MergedRowLayout::num_rows() const {
  if (const Stacked* stacked = as_stacked()) {
    return stacked->cumulated_row_ends.empty() ? 0 : stacked->cumulated_row_ends.back();
  }
  return static_cast<uint32_t>(std::get<Shuffled>(value_).new_row_ids.size());
}

// Builds running totals of input row counts; for example, [3, 0, 5] becomes [3, 3, 8].
MergedRowLayout MergedRowLayout::stacked(std::span<const uint32_t> num_rows_per_input) {
  std::vector<uint32_t> ends;
  ends.reserve(num_rows_per_input.size());
  uint32_t end = 0;
  for (const uint32_t rows : num_rows_per_input) {
    end += rows;
    ends.push_back(end);
  }
  return MergedRowLayout(Stacked{std::move(ends)});
}

namespace {

constexpr const char* kMultivaluedWhenStacking = "No multivalued index is allowed when stacking column index";

// An input starts where the previous one ended; with ends [3, 3, 8], input 2 starts at merged row
// 3.
uint32_t input_start(const MergedRowLayout::Stacked& layout, size_t input) {
  return input == 0 ? 0 : layout.cumulated_row_ends[input - 1];
}

// Alive rows with a value decide: none → Optional, one → Full, more →
// Multivalued; the walk stops once `limit` is reached.
Cardinality alive_rows_cardinality(const ColumnIndex& index, const ReadOnlyBitSet& alive, Cardinality limit) {
  Cardinality cardinality = Cardinality::Full;
  for (const uint32_t row : alive.iter_set_bits()) {
    const uint32_t count = index.value_count(row);
    const Cardinality row_cardinality =
        count == 0 ? Cardinality::Optional : (count == 1 ? Cardinality::Full : Cardinality::Multivalued);
    cardinality = max_cardinality(cardinality, row_cardinality);
    // limit is the input's own cardinality, which alive rows can only lower, so once it is reached
    // scanning further cannot change the result.
    if (cardinality >= limit) break;
  }
  return cardinality;
}

// Inputs that have an alive bitset and are not Full are re-judged on their alive rows only, so
// deleting rows can lower the merged cardinality; for example, an Optional input whose missing
// rows are all deleted counts as Full. Inputs beyond the bitset list are ignored.
Cardinality shuffled_cardinality(std::span<const ColumnIndex> inputs, const MergedRowLayout::Shuffled& layout) {
  Cardinality result = Cardinality::Full;
  const size_t considered = std::min(inputs.size(), layout.alive_bitsets.size());
  for (size_t i = 0; i < considered; ++i) {
    const ColumnIndex& index = inputs[i];
    Cardinality cardinality = index.cardinality();
    if (layout.alive_bitsets[i] && cardinality != Cardinality::Full) {
      cardinality = alive_rows_cardinality(index, *layout.alive_bitsets[i], cardinality);
    }
    // Multivalued is the highest cardinality, so the remaining inputs cannot change the answer.
    if (cardinality == Cardinality::Multivalued) return cardinality;
    result = max_cardinality(result, cardinality);
  }
  return result;
}

// Yields, in ascending order, the merged row ids that hold a value. A Full input yields every row
// of its range, an Optional input yields each non-null row shifted by the input's start, and an
// Empty input yields nothing.
class StackedOptionalRowsIter final : public U32Iterator {
 public:
  StackedOptionalRowsIter(std::span<const ColumnIndex> inputs, const MergedRowLayout::Stacked& layout)
      : inputs_(inputs), layout_(&layout) {}

  std::optional<uint32_t> next() override {
    while (input_ < inputs_.size()) {
      // Each input's state is set up lazily the first time it is reached, and the loop moves on to
      // the next input once the current one runs out.
      if (!started_) begin_input();
      if (const std::optional<uint32_t> row = next_in_input()) return row;
      ++input_;
      started_ = false;
    }
    return std::nullopt;
  }

  U32SizeHint size_hint() const override {
    if (input_ >= inputs_.size()) return {0, 0};
    size_t left = 0;
    if (started_) {
      left = remaining_;
    } else if (inputs_[input_].is_full()) {
      left = input_end() - input_start(*layout_, input_);
    } else if (const OptionalIndex* optional = inputs_[input_].optional_index()) {
      left = optional->num_non_null_rows();
    }
    // The count is exact only on the last input; earlier inputs leave the upper bound unknown.
    if (input_ + 1 == inputs_.size()) return {left, left};
    return {left, std::nullopt};
  }

 private:
  uint32_t input_end() const { return layout_->cumulated_row_ends[input_]; }

  // Stacked optional rows exist only when no input is multivalued, which the assertion enforces
  // for each input as it begins.
  void begin_input() {
    started_ = true;
    start_ = input_start(*layout_, input_);
    next_ = 0;
    cursor_.reset();
    const ColumnIndex& index = inputs_[input_];
    QUORLIN_ASSERT_MSG(index.multivalued_index() == nullptr, kMultivaluedWhenStacking);
    if (index.is_full()) {
      remaining_ = input_end() - start_;
    } else if (const OptionalIndex* optional = index.optional_index()) {
      cursor_.emplace(optional->select_cursor());
      remaining_ = optional->num_non_null_rows();
    } else {
      remaining_ = 0;
    }
  }

  std::optional<uint32_t> next_in_input() {
    if (remaining_ == 0) return std::nullopt;
    --remaining_;
    const uint32_t k = next_++;
    // select(k) gives the k-th non-null row inside this input, and start_ turns it into a merged
    // row id.
    if (cursor_) return start_ + cursor_->select(k);
    return start_ + k;
  }

  std::span<const ColumnIndex> inputs_;
  const MergedRowLayout::Stacked* layout_;
  size_t input_ = 0;
  bool started_ = false;
  uint32_t start_ = 0;
  uint32_t next_ = 0;
  uint32_t remaining_ = 0;
  std::optional<SelectCursor> cursor_;
};

// The offset sequence of one input of n rows: n + 1 values.
uint32_t input_offset(const ColumnIndex& index, uint32_t j, uint32_t n) {
  switch (index.variant().index()) {
    case 0:  // Empty
      return 0;
    case 1:  // Full
      return j;
    case 2: {
      const OptionalIndex& optional = *index.optional_index();
      return j < n ? optional.rank(j) : optional.num_non_null_rows();
    }
    default:
      return index.multivalued_index()->start_offsets->get_val(j);
  }
}

// Concatenates each input's start-offset sequence into one sequence of total rows + 1 values.
// Example: a Full input of 2 rows [0, 1, 2] followed by a multivalued input of 1 row [0, 3] gives
// [0, 1, 2, 5].
class StackedStartOffsetsIter final : public U32Iterator {
 public:
  StackedStartOffsetsIter(std::span<const ColumnIndex> inputs, const MergedRowLayout::Stacked& layout)
      : inputs_(inputs), layout_(&layout) {}

  std::optional<uint32_t> next() override {
    while (input_ < inputs_.size()) {
      const uint32_t n = layout_->cumulated_row_ends[input_] - input_start(*layout_, input_);
      // Each input has n + 1 offsets, so j runs through n inclusive.
      if (j_ <= n) {
        const uint32_t value = base_ + input_offset(inputs_[input_], j_, n);
        ++j_;
        last_ = value;
        return value;
      }
      // Later inputs drop their leading value and continue from the last.
      ++input_;
      // Later inputs start at j = 1 and are shifted by the last emitted value, so the value at j =
      // 0 is not repeated.
      j_ = 1;
      base_ = last_;
    }
    return std::nullopt;
  }

  U32SizeHint size_hint() const override { return {0, std::nullopt}; }

 private:
  std::span<const ColumnIndex> inputs_;
  const MergedRowLayout::Stacked* layout_;
  size_t input_ = 0;
  uint32_t j_ = 0;
  uint32_t base_ = 0;
  uint32_t last_ = 0;
};

// Maps a row address to its source input, asserting that the segment ordinal is in range.
const ColumnIndex& input_of(std::span<const ColumnIndex> inputs, const RowAddr& addr) {
  QUORLIN_ASSERT(addr.segment_ord < inputs.size());
  return inputs[addr.segment_ord];
}

// Walks the merged rows in order and yields each merged row whose source row has at least one
// value.
class ShuffledOptionalRowsIter final : public U32Iterator {
 public:
  ShuffledOptionalRowsIter(std::span<const ColumnIndex> inputs, const MergedRowLayout::Shuffled& layout)
      : inputs_(inputs), rows_(layout.new_row_ids) {}

  std::optional<uint32_t> next() override {
    while (next_ < rows_.size()) {
      const auto merged_row = static_cast<uint32_t>(next_);
      const RowAddr& addr = rows_[next_++];
      if (input_of(inputs_, addr).value_count(addr.row_id) > 0) return merged_row;
    }
    return std::nullopt;
  }

  // Any of the remaining rows may be skipped, so the hint is 0 up to the remaining count.
  U32SizeHint size_hint() const override { return {0, rows_.size() - next_}; }

 private:
  std::span<const ColumnIndex> inputs_;
  std::span<const RowAddr> rows_;
  size_t next_ = 0;
};

// Emits 0 and then the running total of value counts in merged-row order, giving rows + 1 values;
// for example, counts 2, 0, 1 give 0, 2, 2, 3.
class ShuffledStartOffsetsIter final : public U32Iterator {
 public:
  ShuffledStartOffsetsIter(std::span<const ColumnIndex> inputs, const MergedRowLayout::Shuffled& layout)
      : inputs_(inputs), rows_(layout.new_row_ids) {}

  std::optional<uint32_t> next() override {
    if (!gave_zero_) {
      gave_zero_ = true;
      return 0;
    }
    if (next_ >= rows_.size()) return std::nullopt;
    const RowAddr& addr = rows_[next_++];
    total_ += input_of(inputs_, addr).value_count(addr.row_id);
    return total_;
  }

  U32SizeHint size_hint() const override {
    const size_t left = (gave_zero_ ? 0 : 1) + (rows_.size() - next_);
    return {left, left};
  }

 private:
  std::span<const ColumnIndex> inputs_;
  std::span<const RowAddr> rows_;
  size_t next_ = 0;
  bool gave_zero_ = false;
  uint32_t total_ = 0;
};

}  // namespace

std::unique_ptr<U32Iterator> StackedOptionalRows::new_iter() const {
  return std::make_unique<StackedOptionalRowsIter>(inputs_, *layout_);
}

std::unique_ptr<U32Iterator> StackedStartOffsets::new_iter() const {
  return std::make_unique<StackedStartOffsetsIter>(inputs_, *layout_);
}

std::unique_ptr<U32Iterator> ShuffledOptionalRows::new_iter() const {
  return std::make_unique<ShuffledOptionalRowsIter>(inputs_, *layout_);
}

std::unique_ptr<U32Iterator> ShuffledStartOffsets::new_iter() const {
  return std::make_unique<ShuffledStartOffsetsIter>(inputs_, *layout_);
}

// A stacked layout takes the maximum of each whole input's cardinality. A shuffled layout looks at
// alive rows as well. Full needs no data, Optional carries the row count and a non-null-row
// source, and Multivalued carries a start-offset source. The sources keep spans and pointers into
// inputs and layout, so those must outlive the descriptor.
ColumnIndexDescriptor merged_cardinality(std::span<const ColumnIndex> inputs, const MergedRowLayout& layout) {
  if (const MergedRowLayout::Stacked* stacked = layout.as_stacked()) {
    // The stacked layout must hold exactly one cumulative end per input.
    QUORLIN_ASSERT(stacked->cumulated_row_ends.size() == inputs.size());
    Cardinality cardinality = Cardinality::Full;
    for (const ColumnIndex& index : inputs) cardinality = max_cardinality(cardinality, index.cardinality());
    switch (cardinality) {
      case Cardinality::Full:
        return ColumnIndexDescriptor::full();
      case Cardinality::Optional:
        return ColumnIndexDescriptor::optional(layout.num_rows(),
                                               std::make_unique<StackedOptionalRows>(inputs, *stacked));
      case Cardinality::Multivalued:
        break;
    }
    return ColumnIndexDescriptor::multivalued(std::make_unique<StackedStartOffsets>(inputs, *stacked));
  }
  const MergedRowLayout::Shuffled& shuffled = *layout.as_shuffled();
  switch (shuffled_cardinality(inputs, shuffled)) {
    case Cardinality::Full:
      return ColumnIndexDescriptor::full();
    case Cardinality::Optional:
      return ColumnIndexDescriptor::optional(layout.num_rows(),
                                             std::make_unique<ShuffledOptionalRows>(inputs, shuffled));
    case Cardinality::Multivalued:
      break;
  }
  return ColumnIndexDescriptor::multivalued(std::make_unique<ShuffledStartOffsets>(inputs, shuffled));
}

}  // namespace quorlin
