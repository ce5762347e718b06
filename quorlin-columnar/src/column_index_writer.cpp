// Writing side of the column index; layout in column_index_writer.h.
#include "quorlin/columnar/column_index_writer.h"

#include <array>
#include <bit>
#include <vector>

#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/codec_source.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

namespace {

// Writes the value little-endian, low byte first.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Describes one non-empty block: how many of its rows are non-null, and the block's number.
struct BlockMeta {
  uint32_t count;
  uint16_t block_id;
};

// The start offsets widened to u64 for the codecs.
class WidenedIterator final : public U64Iterator {
 public:
  explicit WidenedIterator(std::unique_ptr<U32Iterator> inner) : inner_(std::move(inner)) {}
  std::optional<uint64_t> next() override {
    const std::optional<uint32_t> value = inner_->next();
    if (!value) return std::nullopt;
    return uint64_t{*value};
  }

 private:
  std::unique_ptr<U32Iterator> inner_;
};

class WidenedSource final : public U64Source {
 public:
  explicit WidenedSource(const U32Source& inner) : inner_(&inner) {}
  std::unique_ptr<U64Iterator> new_iter() const override {
    return std::make_unique<WidenedIterator>(inner_->new_iter());
  }

 private:
  const U32Source* inner_;
};

// Writes the row count as a vint and then each non-empty block of non-null rows in ascending
// order. A tail follows: 4 bytes per block (u16 block id, u16 count - 1), then a u16 block count.
// A block is flushed whenever the block number changes, so the rows must arrive ascending.
IoResult<void> serialize_optional_index(const ColumnIndexDescriptor::Optional& optional, ByteSink& out) {
  std::array<uint8_t, kMaxVIntU32Len> num_rows;
  QUORLIN_TRY(out.write(std::span(num_rows).first(serialize_vint_u32(optional.num_rows, num_rows))));
  std::unique_ptr<U32Iterator> rows = optional.non_null_rows->new_iter();
  std::optional<uint32_t> row = rows->next();
  std::vector<BlockMeta> metas;
  std::vector<uint16_t> in_block_rows;
  if (row) {
    // A row's block is the quotient by kOptionalBlockRows, and its position inside the block is
    // the remainder.
    uint32_t current_block = *row / kOptionalBlockRows;
    for (; row; row = rows->next()) {
      const uint32_t block = *row / kOptionalBlockRows;
      if (block != current_block) {
        QUORLIN_TRY(serialize_optional_block(in_block_rows, out));
        metas.push_back({static_cast<uint32_t>(in_block_rows.size()), static_cast<uint16_t>(current_block)});
        in_block_rows.clear();
        current_block = block;
      }
      in_block_rows.push_back(static_cast<uint16_t>(*row % kOptionalBlockRows));
    }
    QUORLIN_TRY(serialize_optional_block(in_block_rows, out));
    metas.push_back({static_cast<uint32_t>(in_block_rows.size()), static_cast<uint16_t>(current_block)});
  }
  // 65536 non-empty blocks would wrap the u16 block count to 0 and lose
  // every row; it takes about 2^32 rows, beyond any segment.
  QUORLIN_ASSERT(metas.size() <= 0xFFFF);
  std::vector<uint8_t> tail(4 * metas.size() + 2);
  for (size_t i = 0; i < metas.size(); ++i) {
    QUORLIN_ASSERT_MSG(metas[i].count > 0, "assertion failed: self.num_non_null_rows > 0");
    put_u16(tail.data() + 4 * i, metas[i].block_id);
    // The count is stored minus one; the assertion above guarantees it is at least 1, so this
    // never underflows.
    put_u16(tail.data() + 4 * i + 2, static_cast<uint16_t>(metas[i].count - 1));
  }
  put_u16(tail.data() + 4 * metas.size(), static_cast<uint16_t>(metas.size()));
  return out.write(tail);
}

}  // namespace

// Writes nothing for an empty block. Up to kMaxSparseBlockRows rows are stored as a sparse list of
// u16 positions. Larger blocks use a dense form: kDenseBlockEntries entries, each a u64 bitmap of
// 64 positions followed by a u16 rank counting the set bits in all earlier entries. Example:
// positions 3 and 70 give entry 0 with bit 3 and rank 0, and entry 1 with bit 6 and rank 1.
IoResult<void> serialize_optional_block(std::span<const uint16_t> in_block_rows, ByteSink& out) {
  const size_t n = in_block_rows.size();
  if (n == 0) return {};
  if (n <= kMaxSparseBlockRows) {
    std::vector<uint8_t> bytes(2 * n);
    for (size_t i = 0; i < n; ++i) put_u16(bytes.data() + 2 * i, in_block_rows[i]);
    return out.write(bytes);
  }
  std::vector<uint8_t> bytes(kDenseBlockLen);
  uint32_t entry = 0;
  uint64_t word = 0;
  uint32_t rank = 0;
  // Entries never written keep their zero word; only their rank is set.
  auto write_entry = [&](uint32_t e, uint64_t w) {
    put_u64(bytes.data() + size_t{e} * kDenseBlockEntryLen, w);
    put_u16(bytes.data() + size_t{e} * kDenseBlockEntryLen + 8, static_cast<uint16_t>(rank));
  };
  for (const uint16_t x : in_block_rows) {
    const uint32_t e = x / 64;
    // Moving to a later entry flushes the current word and then fills any skipped entries with
    // zero words that carry the updated rank.
    if (e > entry) {
      write_entry(entry, word);
      rank += static_cast<uint32_t>(std::popcount(word));
      for (uint32_t skipped = entry + 1; skipped < e; ++skipped) write_entry(skipped, 0);
      word = 0;
      entry = e;
    }
    word |= uint64_t{1} << (x % 64);
  }
  write_entry(entry, word);
  rank += static_cast<uint32_t>(std::popcount(word));
  // Entries after the last non-empty one are zero words carrying the final rank, so lookups past
  // the last row still see the full count.
  for (uint32_t rest = entry + 1; rest < kDenseBlockEntries; ++rest) write_entry(rest, 0);
  return out.write(bytes);
}

// Writes the cardinality code byte and then the body, which is nothing for Full, optional blocks
// for Optional, and start offsets for Multivalued. It returns the total bytes written, counted
// through the wrapping sink.
IoResult<uint32_t> serialize_column_index(const ColumnIndexDescriptor& descriptor, ByteSink& out) {
  CountingSink counter(out);
  const uint8_t code = cardinality_code(descriptor.cardinality());
  QUORLIN_TRY(counter.write(std::span(&code, 1)));
  if (const auto* optional = std::get_if<ColumnIndexDescriptor::Optional>(&descriptor.value)) {
    QUORLIN_TRY(serialize_optional_index(*optional, counter));
  } else if (const auto* multivalued = std::get_if<ColumnIndexDescriptor::Multivalued>(&descriptor.value)) {
    // The start offsets are widened to u64 because the shared column-value codecs consume u64
    // sequences.
    QUORLIN_TRY(serialize_u64_based_column_values(WidenedSource(*multivalued->start_offsets), kStartOffsetsCodecs,
                                                  counter));
  }
  return static_cast<uint32_t>(counter.written());
}

}  // namespace quorlin
