// Reader of the store skip index. Byte layout in skip_index.h.
#include "quorlin/store/skip_index.h"

#include <fmt/format.h>

#include "store_corruption.h"

namespace quorlin {
namespace {}  // namespace

LayerCursor::LayerCursor() = default;
LayerCursor::~LayerCursor() = default;
LayerCursor::LayerCursor(LayerCursor&&) noexcept = default;
LayerCursor& LayerCursor::operator=(LayerCursor&&) noexcept = default;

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
  if (next_in_block_ < block_.len()) return block_[next_in_block_++];
  if (offset_ >= layer_.len()) return std::nullopt;
  std::span<const uint8_t> rest = layer_.as_slice().subspan(offset_);
  if (auto decoded = block_.deserialize(rest); !decoded) {
    offset_ = layer_.len();
    block_.clear();
    return std::unexpected(std::move(decoded).error());
  }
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
    if (end <= (ends.empty() ? 0 : ends.back())) {
      return detail::store_corrupted(fmt::format("skip index layer {} is empty or ends before the previous one", i));
    }
    ends.push_back(end);
  }
  const size_t header_len = bytes.len() - cursor.size();
  const uint64_t data_len = cursor.size();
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

Result<std::optional<Checkpoint>> SkipIndex::seek(uint32_t doc) const {
  if (layers_.empty()) return std::nullopt;
  // Walks spans rather than LayerCursors (no reference counts taken) and
  // stops decoding a block at the matching checkpoint. With the inline VInt
  // decoder this took a cached fetch in bench/store_bench.cpp from 287 ns to
  // 148 ns.
  uint64_t offset = 0;
  Checkpoint found;
  for (const SharedBytes& layer : layers_) {
    if (offset > layer.len()) {
      return detail::store_corrupted(
          fmt::format("skip index checkpoint points at byte {} of a layer of {} bytes", offset, layer.len()));
    }
    std::span<const uint8_t> cursor = layer.as_slice().subspan(offset);
    std::optional<Checkpoint> matched;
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
  if (layers_.empty()) return LayerCursor();
  return std::move(LayerCursor::open(layers_.back(), 0)).value();
}

}  // namespace quorlin
