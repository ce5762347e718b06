// Reader of the store skip index. Byte layout in skip_index.h.
#include "quorlin/store/skip_index.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "store_corruption.h"

namespace quorlin {

LayerCursor::LayerCursor() = default;
LayerCursor::~LayerCursor() = default;
LayerCursor::LayerCursor(LayerCursor&&) noexcept = default;
LayerCursor& LayerCursor::operator=(LayerCursor&&) noexcept = default;

// An offset equal to the layer length is accepted and gives a cursor that is already at the end.
Result<LayerCursor> LayerCursor::open(SharedBytes layer, uint64_t offset) {
  if (offset > layer.len()) {
    return detail::store_corrupted(
        fmt::format("skip index checkpoint points at byte {} of a layer of {} bytes", offset, layer.len()));
  }
  LayerCursor cursor;
  cursor.layer_ = std::move(layer);
  cursor.offset_ = offset;
  return cursor;
}

Result<std::optional<Checkpoint>> LayerCursor::next() {
  // Serves the rest of the last decoded block before decoding the next one.
  if (next_in_block_ < block_.len()) return block_[next_in_block_++];
  if (offset_ >= layer_.len()) return std::nullopt;
  std::span<const uint8_t> rest = layer_.as_slice().subspan(offset_);
  if (auto decoded = block_.deserialize(rest); !decoded) {
    // Moving to the end and clearing the block makes every later call return none instead of
    // retrying the bad bytes.
    offset_ = layer_.len();
    block_.clear();
    return std::unexpected(std::move(decoded).error());
  }
  // deserialize advanced rest past the block, so the remaining size gives the next block's start.
  // block_[0] is returned now, hence next_in_block_ is 1.
  offset_ = layer_.len() - rest.size();
  next_in_block_ = 1;
  return block_[0];
}

Result<SkipIndex> SkipIndex::open(SharedBytes bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  const uint64_t num_layers = QUORLIN_TRY(detail::read_bounded_vint<32>(cursor, "layer count"));
  // Every layer end takes at least one byte.
  if (num_layers > cursor.size()) {
    return detail::store_corrupted(fmt::format("skip index declares {} layers in {} bytes", num_layers, bytes.len()));
  }
  std::vector<uint64_t> ends;
  ends.reserve(num_layers);
  for (uint64_t i = 0; i < num_layers; ++i) {
    const uint64_t end = QUORLIN_TRY(detail::read_bounded_vint<64>(cursor, "layer end"));
    // Ends must strictly increase, starting above 0, so no layer is empty.
    if (end <= (ends.empty() ? 0 : ends.back())) {
      return detail::store_corrupted(fmt::format("skip index layer {} is empty or ends before the previous one", i));
    }
    ends.push_back(end);
  }
  const size_t header_len = bytes.len() - cursor.size();
  const uint64_t data_len = cursor.size();
  // The last end must land on the last byte; with no layers, no bytes may follow the count. For
  // example, header 2, 5, 12 followed by 12 bytes gives header_len 3 and layers at bytes [3,8) and
  // [8,15).
  if ((ends.empty() ? 0 : ends.back()) != data_len) {
    return detail::store_corrupted(fmt::format("skip index layers end at byte {} of {} bytes of layer data",
                                               ends.empty() ? 0 : ends.back(), data_len));
  }
  std::vector<SharedBytes> layers;
  layers.reserve(ends.size());
  uint64_t start = 0;
  for (const uint64_t end : ends) {
    layers.push_back(bytes.slice(header_len + start, header_len + end));
    start = end;
  }
  return SkipIndex(std::move(layers));
}

Result<Checkpoint> SkipIndex::check_layers() const {
  if (layers_.empty()) return Checkpoint{};
  Checkpoint first;
  Checkpoint last;
  for (size_t i = 0; i < layers_.size(); ++i) {
    const SharedBytes& layer = layers_[i];
    // The checkpoints of the layer above, one per block of this layer.
    LayerCursor above = i == 0 ? LayerCursor() : std::move(LayerCursor::open(layers_[i - 1], 0)).value();
    std::span<const uint8_t> cursor = layer.as_slice();
    detail::CheckpointBlock block;
    size_t num_blocks = 0;
    while (!cursor.empty()) {
      const uint64_t start = layer.len() - cursor.size();
      QUORLIN_TRY(block.deserialize(cursor));
      // The checkpoint the layer above must hold for this block: its doc range runs from the
      // block's first to last checkpoint, and its byte range lies within this layer.
      const Checkpoint covering{block.front().doc_start, block.back().doc_end, start, layer.len() - cursor.size()};
      if (i == 0) {
        if (!cursor.empty()) {
          return detail::store_corrupted(fmt::format(
              "top layer of the store skip index has bytes past its checkpoint block {}", fmt::streamed(covering)));
        }
      } else if (const std::optional<Checkpoint> expected = QUORLIN_TRY(above.next()); expected != covering) {
        return detail::store_corrupted(fmt::format("checkpoint block {} of store skip index layer {} is not {}",
                                                   fmt::streamed(covering), i,
                                                   fmt::streamed(expected.value_or(Checkpoint{}))));
      }
      for (size_t j = 0; j < block.len(); ++j) {
        const Checkpoint& checkpoint = block[j];
        // num_blocks + j is zero only for the layer's first checkpoint, which has nothing before
        // it to follow.
        if (checkpoint.doc_end == checkpoint.doc_start || (num_blocks + j > 0 && !checkpoint.follows(last))) {
          return detail::store_corrupted(fmt::format("store skip index layer {} checkpoint {} does not follow {}", i,
                                                     fmt::streamed(checkpoint), fmt::streamed(last)));
        }
        last = checkpoint;
      }
      if (num_blocks == 0) first = block.front();
      ++num_blocks;
    }
    // A checkpoint left over in the layer above points at a block this layer does not have.
    if (const std::optional<Checkpoint> extra = QUORLIN_TRY(above.next())) {
      return detail::store_corrupted(fmt::format("store skip index layer {} lacks the checkpoint block {}", i,
                                                 fmt::streamed(*extra)));
    }
  }
  // first and last are overwritten for each layer, so the result spans the bottom layer, the last
  // one checked.
  return Checkpoint{first.doc_start, last.doc_end, first.byte_start, last.byte_end};
}

Result<std::optional<Checkpoint>> SkipIndex::seek(uint32_t doc) const {
  if (layers_.empty()) return std::nullopt;
  // Walks spans rather than LayerCursors (no reference counts taken) and
  // stops decoding a block at the matching checkpoint. With the inline VInt
  // decoder this took a cached fetch in bench/store_bench.cpp from 287 ns to
  // 148 ns.
  uint64_t offset = 0;
  Checkpoint found;
  // Descends top to bottom: the checkpoint matched in one layer gives, through byte_start, where
  // the search starts in the layer below.
  for (const SharedBytes& layer : layers_) {
    if (offset > layer.len()) {
      return detail::store_corrupted(
          fmt::format("skip index checkpoint points at byte {} of a layer of {} bytes", offset, layer.len()));
    }
    std::span<const uint8_t> cursor = layer.as_slice().subspan(offset);
    std::optional<Checkpoint> matched;
    // find decodes one block at a time and matches the first checkpoint whose doc_end exceeds doc.
    // A block without one moves the search to the next block of the layer, and running out of
    // bytes means no checkpoint ends after doc.
    while (!matched) {
      if (cursor.empty()) return std::nullopt;
      matched = QUORLIN_TRY(detail::CheckpointBlock::find(cursor, doc));
    }
    found = *matched;
    offset = found.byte_start;
  }
  return found;
}

LayerCursor SkipIndex::checkpoints() const {
  // The bottom layer is last; opening it at offset 0 cannot fail.
  if (layers_.empty()) return LayerCursor();
  return std::move(LayerCursor::open(layers_.back(), 0)).value();
}

}  // namespace quorlin
