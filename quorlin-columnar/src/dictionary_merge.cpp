// Merging bytes and text columns: a k-way merge of the inputs' sorted
// dictionaries writes each surviving value once and records, per input,
// the new ordinal of every old one; the ordinal column is then written
// through those remaps.
#include <algorithm>
#include <queue>

#include "merge_column.h"
#include "merged_values.h"
#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/codec_type.h"
#include "quorlin/columnar/column_index_merge.h"
#include "quorlin/columnar/column_index_writer.h"
#include "quorlin/common/bitset.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/sstable_streamer.h"
#include "quorlin/sstable/sstable_writer.h"
#include "quorlin/sstable/value_void.h"

namespace quorlin::detail {
namespace {

using TermStream = SSTableStreamer<VoidValueReader>;

// Steps every input's term stream in key order; `holders` are the inputs
// on the current key, in increasing input ordinal.
class TermMerger {
 public:
  // An input's ordinal and its term stream; the stream points into merge_bytes_column's `streams`
  // vector.
  struct Holder {
    uint32_t input;
    TermStream* stream;
  };

  explicit TermMerger(std::vector<Holder> streams) : holders_(std::move(streams)) {}

  // Advances the streams on the current key (on the first call, all of them), puts those with a
  // next term on the heap, then pops every entry sharing the smallest key. Streams on later keys
  // wait on the heap untouched. Returns false once every stream is exhausted.
  IoResult<bool> advance() {
    for (const Holder& holder : holders_) {
      if (QUORLIN_TRY(holder.stream->advance())) heap_.push(holder);
    }
    holders_.clear();
    if (heap_.empty()) return false;
    holders_.push_back(heap_.top());
    heap_.pop();
    // Gathering all heap tops with an equal key collects every input holding the term; ties leave
    // the heap in increasing input order.
    while (!heap_.empty() && std::ranges::equal(heap_.top().stream->key(), key())) {
      holders_.push_back(heap_.top());
      heap_.pop();
    }
    return true;
  }

  std::span<const uint8_t> key() const { return holders_.front().stream->key(); }
  std::span<const Holder> holders() const { return holders_; }

 private:
  // std::priority_queue puts the greatest element on top, so ordering by larger key, then larger
  // input, brings the smallest key and lowest input out first.
  struct Later {
    bool operator()(const Holder& a, const Holder& b) const {
      const auto order = std::lexicographical_compare_three_way(a.stream->key().begin(), a.stream->key().end(),
                                                                b.stream->key().begin(), b.stream->key().end());
      if (order != 0) return order > 0;
      return a.input > b.input;
    }
  };
  std::priority_queue<Holder, std::vector<Holder>, Later> heap_;
  std::vector<Holder> holders_;
};

// Per input with an alive bitset: the ordinals some alive row uses.
std::vector<std::optional<BitSet>> alive_term_ordinals(std::span<const std::optional<DynamicColumn>> columns,
                                                       const MergedRowLayout::Shuffled& shuffled) {
  // Marks, for each input with a column and an alive bitset, every ordinal some alive row uses; an
  // input without a bitset stays empty, meaning all its terms survive.
  QUORLIN_ASSERT_MSG(shuffled.alive_bitsets.size() == columns.size(), "one alive bitset per merge input");
  std::vector<std::optional<BitSet>> out(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i] || !shuffled.alive_bitsets[i]) continue;
    const BytesColumn& column = std::get<BytesColumn>(columns[i]->data);
    const uint64_t num_terms = column.dictionary.num_terms();
    const uint32_t num_vals = column.ordinals.values()->num_vals();
    BitSet marked = BitSet::with_max_value(static_cast<uint32_t>(num_terms));
    for (const uint32_t row : shuffled.alive_bitsets[i]->iter_set_bits()) {
      const RowIdRange range = column.ordinals.value_row_ids(row);
      // Positions past num_vals and ordinals past num_terms are skipped, keeping damaged data from
      // reaching outside the bitset.
      for (uint32_t position = range.start; position < std::min(range.end, num_vals); ++position) {
        const uint64_t ordinal = column.ordinals.values()->get_val(position);
        if (ordinal < num_terms) marked.insert(static_cast<uint32_t>(ordinal));
      }
    }
    out[i] = std::move(marked);
  }
  return out;
}

}  // namespace

IoResult<void> merge_bytes_column(std::span<const uint32_t> row_counts,
                                  std::span<const std::optional<DynamicColumn>> columns,
                                  const MergedRowLayout& layout, ByteSink& out) {
  QUORLIN_ASSERT_MSG(row_counts.size() == columns.size(), "one row count per merge input");
  // Only Bytes and Str columns carry a dictionary; any other or missing input gets an empty index
  // and zero values for its rows.
  const auto is_dictionary = [](ColumnType type) { return type == ColumnType::Bytes || type == ColumnType::Str; };
  std::vector<ColumnIndex> indexes;
  std::vector<uint32_t> counts;
  std::vector<std::vector<uint64_t>> remaps(columns.size());
  std::vector<TermStream> streams;
  // The reservation keeps the stream pointers stored in `holders` valid while later streams are
  // appended.
  streams.reserve(columns.size());
  std::vector<TermMerger::Holder> holders;
  std::vector<const BytesColumn*> bytes_columns(columns.size(), nullptr);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] && is_dictionary(columns[i]->type)) {
      const BytesColumn& column = std::get<BytesColumn>(columns[i]->data);
      bytes_columns[i] = &column;
      indexes.push_back(column.ordinals.index());
      counts.push_back(column.ordinals.values()->num_vals());
      remaps[i].assign(column.dictionary.num_terms(), 0);
      streams.push_back(QUORLIN_TRY(column.dictionary.stream()));
      holders.push_back({static_cast<uint32_t>(i), &streams.back()});
    } else {
      indexes.push_back(ColumnIndex::empty(row_counts[i]));
      counts.push_back(0);
    }
  }
  const ColumnIndexDescriptor descriptor = merged_cardinality(indexes, layout);

  std::vector<std::optional<BitSet>> alive_ordinals;
  // Only a shuffled layout carries alive bitsets; otherwise alive_ordinals stays empty and every
  // term survives.
  if (const MergedRowLayout::Shuffled* shuffled = layout.as_shuffled()) {
    alive_ordinals = alive_term_ordinals(columns, *shuffled);
  }
  CountingSink dictionary_out(out);
  {
    SSTableWriter<VoidValueWriter> table(dictionary_out);
    TermMerger merger(std::move(holders));
    uint64_t new_ordinal = 0;
    while (QUORLIN_TRY(merger.advance())) {
      // A term survives when any input holding it has no bitset or uses it in an alive row; e.g. a
      // term held only by input 1, whose rows are all deleted, is dropped and its remap slot stays
      // 0.
      const bool survives = alive_ordinals.empty() || std::ranges::any_of(merger.holders(), [&](const auto& holder) {
                              const std::optional<BitSet>& marked = alive_ordinals[holder.input];
                              return !marked || marked->contains(static_cast<uint32_t>(holder.stream->term_ord()));
                            });
      if (!survives) continue;
      QUORLIN_TRY(table.insert(merger.key()));
      for (const TermMerger::Holder& holder : merger.holders()) {
        std::vector<uint64_t>& remap = remaps[holder.input];
        const uint64_t old = holder.stream->term_ord();
        // A term ordinal past the dictionary's own count would write outside the remap, so it
        // fails as invalid data.
        if (old >= remap.size()) return std::unexpected(IoError(IoErrorKind::InvalidData, "Dictionary holds more terms than it counts"));
        remap[old] = new_ordinal;
      }
      // Only written terms take a number, so new ordinals are dense and follow merged key order.
      ++new_ordinal;
    }
    QUORLIN_TRY(table.finish());
  }

  // After the dictionary comes the same tail as a single-segment column: column index, remapped
  // ordinal values, index length, dictionary length.
  const uint32_t index_len = QUORLIN_TRY(serialize_column_index(descriptor, out));
  const MergedU64Source source(indexes, counts, layout, [&](uint32_t input, uint32_t position) -> uint64_t {
    const uint64_t ordinal = bytes_columns[input]->ordinals.values()->get_val(position);
    const std::vector<uint64_t>& remap = remaps[input];
    // A damaged ordinal maps to 0 rather than reading past the remap.
    return ordinal < remap.size() ? remap[ordinal] : 0;
  });
  QUORLIN_TRY(serialize_u64_based_column_values(source, kColumnValuesCodecs, out));
  QUORLIN_TRY(write_merged_u32(index_len, out));
  return write_merged_u32(static_cast<uint32_t>(dictionary_out.written()), out);
}

}  // namespace quorlin::detail
