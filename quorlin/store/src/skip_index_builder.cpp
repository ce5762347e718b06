// Writer of the store skip index. Byte layout in skip_index.h.
#include "quorlin/store/skip_index_builder.h"

#include <optional>

#include "quorlin/common/vint.h"
#include "quorlin/store/checkpoint_block.h"

namespace quorlin {

struct SkipIndexBuilder::LayerBuilder {
  std::vector<uint8_t> buffer;  // the layer's checkpoint blocks serialized so far
  detail::CheckpointBlock block;

  // Serializes the pending block; result: the checkpoint covering it in the
  // layer above, none when nothing was pending.
  std::optional<Checkpoint> flush_block() {
    if (block.empty()) return std::nullopt;
    const uint64_t start = buffer.size();
    block.serialize(buffer);
    const Checkpoint covering{block.front().doc_start, block.back().doc_end, start, buffer.size()};
    block.clear();
    return covering;
  }
};

SkipIndexBuilder::SkipIndexBuilder() = default;
SkipIndexBuilder::~SkipIndexBuilder() = default;
SkipIndexBuilder::SkipIndexBuilder(SkipIndexBuilder&&) noexcept = default;
SkipIndexBuilder& SkipIndexBuilder::operator=(SkipIndexBuilder&&) noexcept = default;

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  std::optional<Checkpoint> carried = checkpoint;
  for (size_t layer = 0; carried; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    LayerBuilder& builder = layers_[layer];
    builder.block.push(*carried);
    carried = builder.block.full() ? builder.flush_block() : std::nullopt;
  }
}

void SkipIndexBuilder::write(std::vector<uint8_t>& output) {
  std::optional<Checkpoint> pending;
  for (LayerBuilder& builder : layers_) {
    if (pending) builder.block.push(*pending);
    pending = builder.flush_block();
  }
  write_vint(layers_.size(), output);
  uint64_t layer_end = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    layer_end += it->buffer.size();
    write_vint(layer_end, output);
  }
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    output.insert(output.end(), it->buffer.begin(), it->buffer.end());
  }
  layers_.clear();
}

}  // namespace quorlin
