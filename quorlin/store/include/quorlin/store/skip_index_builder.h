// SkipIndexBuilder: builds the skip index of a document store while the
// store writer emits its blocks, then writes it just before the store
// footer. Byte layout of what it writes: skip_index.h.
//
// The bottom layer gets one checkpoint per store block; every 8 checkpoints
// of a layer are serialized as one checkpoint block, which is itself
// described by a checkpoint in the layer above.
// Used by the store's block compressor. Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <vector>

#include "quorlin/store/checkpoint.h"

namespace quorlin {

namespace detail {
class CheckpointBlock;
}

class SkipIndexBuilder {
 public:
  SkipIndexBuilder();
  ~SkipIndexBuilder();
  SkipIndexBuilder(SkipIndexBuilder&&) noexcept;
  SkipIndexBuilder& operator=(SkipIndexBuilder&&) noexcept;

  // Adds the checkpoint of the next block. Precondition: it follows the
  // previous one (a Panic otherwise); the first may start anywhere.
  void insert(const Checkpoint& checkpoint);

  // Finishes the layers and appends the serialized skip index to `output`.
  // Called once; the builder is spent afterwards.
  void write(std::vector<uint8_t>& output);

 private:
  struct LayerBuilder;
  std::vector<LayerBuilder> layers_;  // index 0: the bottom layer
};

}  // namespace quorlin
