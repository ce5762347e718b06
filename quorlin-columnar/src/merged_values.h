// Re-walkable iterators over the values of a merged column, in merged
// order: Stacked, every value of each input in stored order; Shuffled, the
// values of each listed old row, read by position. Nothing is collected:
// each pass fetches the values again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/codec_source.h"
#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/merged_row_layout.h"

namespace quorlin::detail {

// get(input, position) reads one stored value; value_counts[i] is input i's
// number of values (0 for an input without values). Borrows everything.
// The getter is a template parameter so that its call inlines: through a
// std::function a stacked merge of 2^20 rows ran 6% more instructions
// (callgrind, columnar_merge_bench).
template <class T, class Get>
class MergedValueCursor {
 public:
  MergedValueCursor(std::span<const ColumnIndex> indexes, std::span<const uint32_t> value_counts,
                    const MergedRowLayout& layout, const Get& get)
      : indexes_(indexes), counts_(value_counts), layout_(&layout), get_(&get) {}

  std::optional<T> next() {
    if (const MergedRowLayout::Stacked* stacked = layout_->as_stacked()) {
      (void)stacked;
      while (input_ < counts_.size()) {
        if (position_ < counts_[input_]) return (*get_)(input_, position_++);
        ++input_;
        position_ = 0;
      }
      return std::nullopt;
    }
    const std::vector<RowAddr>& rows = layout_->as_shuffled()->new_row_ids;
    while (true) {
      if (position_ < end_) return (*get_)(input_, position_++);
      if (next_row_ >= rows.size()) return std::nullopt;
      const RowAddr addr = rows[next_row_++];
      input_ = addr.segment_ord;
      position_ = end_ = 0;
      if (input_ >= counts_.size() || counts_[input_] == 0) continue;
      const RowIdRange range = indexes_[input_].value_row_ids(addr.row_id);
      // Damaged offsets must not read past the stored values.
      position_ = range.start;
      end_ = std::min(range.end, counts_[input_]);
    }
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const uint32_t> counts_;
  const MergedRowLayout* layout_;
  const Get* get_;
  size_t input_ = 0;
  uint32_t position_ = 0;
  uint32_t end_ = 0;
  size_t next_row_ = 0;
};

template <class Get>
class MergedU64Source final : public U64Source {
 public:
  MergedU64Source(std::span<const ColumnIndex> indexes, std::span<const uint32_t> value_counts,
                  const MergedRowLayout& layout, Get get)
      : indexes_(indexes), counts_(value_counts), layout_(&layout), get_(std::move(get)) {}

  std::unique_ptr<U64Iterator> new_iter() const override {
    struct Iter final : U64Iterator {
      explicit Iter(MergedValueCursor<uint64_t, Get> c) : cursor(c) {}
      std::optional<uint64_t> next() override { return cursor.next(); }
      MergedValueCursor<uint64_t, Get> cursor;
    };
    return std::make_unique<Iter>(MergedValueCursor<uint64_t, Get>(indexes_, counts_, *layout_, get_));
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const uint32_t> counts_;
  const MergedRowLayout* layout_;
  Get get_;
};

}  // namespace quorlin::detail
