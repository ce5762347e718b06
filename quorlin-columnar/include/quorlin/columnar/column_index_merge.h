// The column index of a merged column: its cardinality, decided from the
// inputs' column indexes and the merged row layout, and a descriptor whose
// sources walk the inputs' indexes on demand, each time the column-index
// writer asks, without building any list of rows or offsets.
//
// Used by the columnar merge for numeric, IP-address, bytes and text
// columns. Runs on the merge thread; sources and iterators only read the
// inputs' indexes and the layout.
#pragma once

#include <span>

#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/column_index_descriptor.h"
#include "quorlin/columnar/merged_row_layout.h"

namespace quorlin {

// The descriptor of the merged column index of `inputs` (one per merge
// input, in input order; ColumnIndex::empty for an input without the
// column) under `layout`:
//   Stacked   the largest of the inputs' own cardinalities (Full without
//             input)
//   Shuffled  per input, the largest value count among its alive rows when
//             it has an alive bitset (Optional and Multivalued inputs whose
//             alive rows hold at most one value each count lower), else its
//             own cardinality
// The descriptor's sources borrow `inputs` and `layout`, which must outlive
// it. Preconditions (panics otherwise): a Stacked layout has one row end per
// input; every input ordinal of a Shuffled layout is below the number of
// inputs; a Stacked optional merge meets no Multivalued input ("No
// multivalued index is allowed when stacking column index").
ColumnIndexDescriptor merged_cardinality(std::span<const ColumnIndex> inputs, const MergedRowLayout& layout);

// The four sources behind the merged descriptor, for direct use and tests.
// Each borrows `inputs` and `layout`.
template <typename Layout>
class MergedIndexSource : public U32Source {
 public:
  MergedIndexSource(std::span<const ColumnIndex> inputs, const Layout& layout) : inputs_(inputs), layout_(&layout) {}

 protected:
  std::span<const ColumnIndex> inputs_;
  const Layout* layout_;
};

// The non-null merged rows of a Stacked merge: input i's non-null rows
// shifted by the rows of inputs 0..i−1.
class StackedOptionalRows final : public MergedIndexSource<MergedRowLayout::Stacked> {
 public:
  using MergedIndexSource::MergedIndexSource;
  std::unique_ptr<U32Iterator> new_iter() const override;
};

// The merged start offsets of a Stacked merge: each input's offsets shifted
// by the values of the inputs before it.
class StackedStartOffsets final : public MergedIndexSource<MergedRowLayout::Stacked> {
 public:
  using MergedIndexSource::MergedIndexSource;
  std::unique_ptr<U32Iterator> new_iter() const override;
};

// The merged rows of a Shuffled merge whose old row has a value.
class ShuffledOptionalRows final : public MergedIndexSource<MergedRowLayout::Shuffled> {
 public:
  using MergedIndexSource::MergedIndexSource;
  std::unique_ptr<U32Iterator> new_iter() const override;
};

// 0, then the running total of the value counts of the merged rows' old
// rows.
class ShuffledStartOffsets final : public MergedIndexSource<MergedRowLayout::Shuffled> {
 public:
  using MergedIndexSource::MergedIndexSource;
  std::unique_ptr<U32Iterator> new_iter() const override;
};

}  // namespace quorlin
